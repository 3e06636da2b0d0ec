// The captured 8-bit gray image a dialog shows in an image box: the byte
// array the client returned (a VARIANT), with its width and height.
//
// An image counts as present only when width and height are > 0, the
// VARIANT holds exactly a byte array (VT_ARRAY | VT_UI1), width × height
// does not overflow, and the array holds at least width × height bytes;
// anything else is drawn as absent, so drawing never reads past the array.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/com/automation.h"

namespace enroll_ui {

// A copy of a present image's pixels, rows top to bottom.
struct GrayPixels {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height
};

// Whether ReadGrayImage would give pixels, without copying them.
bool IsGrayImagePresent(const platform::com::VARIANT& image, platform::com::LONG width,
                        platform::com::LONG height);

std::optional<GrayPixels> ReadGrayImage(const platform::com::VARIANT& image,
                                        platform::com::LONG width, platform::com::LONG height);

// One image box's displayed image; owns its array.
class ImageBox {
 public:
  ImageBox();
  ~ImageBox();
  ImageBox(const ImageBox&) = delete;
  ImageBox& operator=(const ImageBox&) = delete;

  // Keeps a copy of the image's array (the caller still owns `image`).
  bool Set(const platform::com::VARIANT& image, platform::com::LONG width,
           platform::com::LONG height);
  void Clear();
  std::optional<GrayPixels> Pixels() const { return ReadGrayImage(image_, width_, height_); }
  const platform::com::VARIANT& image() const { return image_; }
  platform::com::LONG width() const { return width_; }
  platform::com::LONG height() const { return height_; }
  bool Present() const { return IsGrayImagePresent(image_, width_, height_); }

 private:
  platform::com::VARIANT image_;
  platform::com::LONG width_ = 0;
  platform::com::LONG height_ = 0;
};

}  // namespace enroll_ui

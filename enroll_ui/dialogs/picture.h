// A decoded picture file (JPEG) and the decoder that makes it. The dialogs
// only need the size in pixels; how it is drawn is the view's business, so
// the wx side derives its picture (holding a wxImage) from Picture.
//
// Thread-safety: a Picture is immutable once made and may be shared between
// threads; Decode may be called from any thread.
#pragma once

#include <memory>
#include <string_view>

namespace enroll_ui {

class Picture {
 public:
  virtual ~Picture() = default;
  virtual int Width() const = 0;   // pixels
  virtual int Height() const = 0;  // pixels
};

class PictureDecoder {
 public:
  virtual ~PictureDecoder() = default;
  // Null when the bytes are no picture.
  virtual std::shared_ptr<const Picture> Decode(std::string_view bytes) const = 0;
};

}  // namespace enroll_ui

// Placeholder pictures for the dialog tests: a picture file holds the text
// "PIC <width> <height>", so tests write pictures of known sizes without a
// JPEG codec.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include "enroll_ui/dialogs/picture.h"

namespace enroll_ui::testing {

class FakePicture final : public Picture {
 public:
  FakePicture(int width, int height) : width_(width), height_(height) {}
  int Width() const override { return width_; }
  int Height() const override { return height_; }

 private:
  int width_;
  int height_;
};

class FakePictureDecoder final : public PictureDecoder {
 public:
  std::shared_ptr<const Picture> Decode(std::string_view bytes) const override {
    std::istringstream in{std::string(bytes)};
    std::string tag;
    int width = 0;
    int height = 0;
    if (!(in >> tag >> width >> height) || tag != "PIC") return nullptr;
    return std::make_shared<FakePicture>(width, height);
  }
};

inline std::string FakePictureFile(int width, int height) {
  return "PIC " + std::to_string(width) + " " + std::to_string(height);
}

}  // namespace enroll_ui::testing

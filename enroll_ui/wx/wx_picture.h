// Pictures decoded by wx (JPEG, and whatever else wxImage reads), for the
// dialogs' picture slots.
//
// Thread-safety: Decode may run on a worker thread (wxImage is not tied to
// the GUI thread); the JPEG handler is registered once, on first use.
#pragma once

#include <wx/image.h>

#include "enroll_ui/dialogs/picture.h"

namespace enroll_ui {

class WxPicture final : public Picture {
 public:
  explicit WxPicture(wxImage image) : image_(std::move(image)) {}
  int Width() const override { return image_.GetWidth(); }
  int Height() const override { return image_.GetHeight(); }
  const wxImage& image() const { return image_; }

 private:
  wxImage image_;
};

class WxPictureDecoder final : public PictureDecoder {
 public:
  WxPictureDecoder();
  std::shared_ptr<const Picture> Decode(std::string_view bytes) const override;
};

}  // namespace enroll_ui

#include "enroll_ui/wx/wx_picture.h"

#include <wx/log.h>
#include <wx/mstream.h>

#include <mutex>

namespace enroll_ui {

WxPictureDecoder::WxPictureDecoder() {
  // wx's handler list owns the handler from here on and keeps it while wx
  // runs, which is the process's life once it has started.
  static std::once_flag registered;
  std::call_once(registered, [] {
    if (wxImage::FindHandler(wxBITMAP_TYPE_JPEG) == nullptr) wxImage::AddHandler(new wxJPEGHandler);
  });
}

std::shared_ptr<const Picture> WxPictureDecoder::Decode(std::string_view bytes) const {
  if (bytes.empty()) return nullptr;
  // A broken file is an absent picture, not a message box.
  wxLogNull quiet;
  wxMemoryInputStream stream(bytes.data(), bytes.size());
  wxImage image;
  if (!image.LoadFile(stream, wxBITMAP_TYPE_JPEG) || !image.IsOk()) return nullptr;
  return std::make_shared<WxPicture>(std::move(image));
}

}  // namespace enroll_ui

#include "enroll_ui/dialogs/client_capture.h"

#include <cstring>

#include "enroll_ui/dialogs/gray_image.h"
#include "enroll_ui/server/enroll_ui_server.h"

namespace enroll_ui {

namespace com = platform::com;

std::u16string CaptureFileName(const std::u16string& prefix, int scan) {
  if (prefix.empty()) return {};
  const std::u16string suffix =
      u"_" + std::u16string(1, static_cast<char16_t>(u'0' + scan)) + u".bmp";
  // A long prefix loses its end, not the suffix: the client still gets a
  // ".bmp" name per scan.
  return prefix.substr(0, kMaxCaptureFileName - suffix.size()) + suffix;
}

com::VARIANT MakeByteVariant(const void* bytes, size_t count) {
  com::VARIANT value;
  com::VariantInit(&value);
  value.vt = com::VT_ARRAY | com::VT_UI1;
  value.parray = com::SafeArrayCreateVector(com::VT_UI1, 0, static_cast<com::ULONG>(count));
  if (value.parray != nullptr && count > 0) std::memcpy(value.parray->pvData, bytes, count);
  return value;
}

bool CopyByteVariant(com::VARIANT& target, const com::VARIANT& source) {
  // VariantCopy would clear `target` again and fail on the same unknown
  // type, so it is emptied here first.
  if (com::FAILED(com::VariantClear(&target))) com::VariantInit(&target);
  if (com::SUCCEEDED(com::VariantCopy(&target, &source))) return true;
  com::VariantInit(&target);
  return false;
}

ClientCapture::ClientCapture() {
  for (com::VARIANT* value : {&image, &qv, &iso, &images}) com::VariantInit(value);
}

ClientCapture::~ClientCapture() { Clear(); }

void ClientCapture::Clear() {
  for (com::VARIANT* value : {&image, &qv, &iso, &images}) {
    // A value of a type the client should not have given is dropped, not
    // guessed at: VariantClear leaves it, so start it afresh.
    if (com::FAILED(com::VariantClear(value))) com::VariantInit(value);
  }
  width = height = 0;
  qv_size = qv_quality = 0;
  iso_size = iso_quality = 0;
  images_size = 0;
}

com::LONG ClientCapture::Start(CEnrollUIServer* server, const std::u16string& file_name) {
  Clear();
  if (server == nullptr) return kCaptureFailed;
  com::BSTR name = file_name.empty() ? nullptr : com::SysAllocString(file_name);
  const com::LONG result =
      server->CallStartCapture(&image, &width, &height, &qv, &qv_size, &qv_quality, &iso, &iso_size,
                               &images, &images_size, &iso_quality, name);
  com::SysFreeString(name);
  return result;
}

bool ClientCapture::HasImage() const { return IsGrayImagePresent(image, width, height); }

}  // namespace enroll_ui

// The outputs of one StartCapture (the image, the own-format and ISO
// templates with sizes and qualities, the image record) and the file name
// the client is given. The client hands its arrays over with the call, so a
// ClientCapture owns them and frees them when it is cleared or goes.
//
// Thread-safety: one ClientCapture belongs to one thread at a time.
#pragma once

#include <string>

#include "platform/com/automation.h"

namespace enroll_ui {

class CEnrollUIServer;

// The client's "the capture failed or timed out".
inline constexpr platform::com::LONG kCaptureFailed = 1;

// The longest capture file name the dialogs hand out, in characters.
inline constexpr size_t kMaxCaptureFileName = 124;

// "<prefix>_<scan>.bmp", the prefix cut so that the name keeps its end
// within kMaxCaptureFileName; empty when the prefix is empty (no file).
std::u16string CaptureFileName(const std::u16string& prefix, int scan);

// A byte-array VARIANT (VT_ARRAY | VT_UI1) that owns a copy of `bytes`.
platform::com::VARIANT MakeByteVariant(const void* bytes, size_t count);

// Puts a copy of `source`'s array into `target`, freeing what `target`
// held; a value of a type COM-lite does not know is dropped unfreed, as a
// caller's [out] value may be anything. An empty source leaves an empty
// target. False when the copy failed: `target` is then empty, and the
// caller must not report it as written.
[[nodiscard]] bool CopyByteVariant(platform::com::VARIANT& target,
                                   const platform::com::VARIANT& source);

class ClientCapture {
 public:
  ClientCapture();
  ~ClientCapture();
  ClientCapture(const ClientCapture&) = delete;
  ClientCapture& operator=(const ClientCapture&) = delete;

  // Frees every array and zeroes every size and quality.
  void Clear();
  // Clears, then asks the client for one capture; `file_name` empty hands
  // no name. Returns the client's result (kCaptureFailed without a server).
  platform::com::LONG Start(CEnrollUIServer* server, const std::u16string& file_name);
  // Width and height above 0 and a byte array of at least width × height.
  bool HasImage() const;

  platform::com::VARIANT image;
  platform::com::LONG width = 0;
  platform::com::LONG height = 0;
  platform::com::VARIANT qv;
  platform::com::LONG qv_size = 0;
  platform::com::LONG qv_quality = 0;
  platform::com::VARIANT iso;
  platform::com::LONG iso_size = 0;
  platform::com::LONG iso_quality = 0;
  platform::com::VARIANT images;
  platform::com::LONG images_size = 0;
};

}  // namespace enroll_ui

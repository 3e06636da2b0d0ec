// A client that captures through the kit's own scanner API, for the
// dialogs' end-to-end tests and the demo: QVS_Init on whatever bus the
// process has (a test plugs a test sensor or a virtual scanner before),
// the first scanner found. StartCapture takes one capture
// (QVS_CaptureSingleImage), extracts an own-format (2001) and an ISO (2002)
// template with QVS_ExtractEx, makes an ISO/IEC 19794-4 image record and,
// when a file name comes, saves the image as BMP there. StopCapture is
// QVS_AbortCapturing; SimilarityCheck asks QVM_Verify and writes 100 for a
// match, 0 otherwise.
//
// Thread-safety: the callbacks may come from any thread (the scanner API's
// functions may); construction and destruction on one thread, with no
// other QVS_Init user alive.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "enroll_ui/server/plexwin_server.h"

namespace enroll_ui::testing {

class ScannerClient final : public ICallbackEntry {
 public:
  ScannerClient();
  ~ScannerClient();
  ScannerClient(const ScannerClient&) = delete;
  ScannerClient& operator=(const ScannerClient&) = delete;

  // Whether QVS_Init found a scanner.
  bool Ready() const { return handle_ != nullptr; }
  int init_result() const { return init_result_; }
  // Runs before each capture with its number (0, 1, ...): a test places the
  // next finger on the scanner there.
  void SetBeforeCapture(std::function<void(int)> before);
  // The capture timeout of the scanner (QVS_PARAM_TIMEOUT).
  void SetCaptureTimeout(int timeout_ms);
  // Extraction results of the captures, in order: (2001 quality, 2002 quality).
  std::vector<std::pair<int, int>> Qualities() const;
  // The size of the last image captured.
  std::pair<int, int> LastImageSize() const;

  // IUnknown: counted, not freed (the owner keeps the object).
  HRESULT QueryInterface(const platform::com::IID& iid, void** object) override;
  platform::com::ULONG AddRef() override;
  platform::com::ULONG Release() override;

  // ICallbackEntry
  HRESULT StartCapture(VARIANT* pImage, LONG* pWidth, LONG* pHeight, VARIANT* buffer,
                       LONG* pQVBufSize, LONG* nQVQuality, VARIANT* pISOBuf, LONG* pISOBufSize,
                       VARIANT* pImagesBuf, LONG* pImagesBufSize, LONG* nISOQuality,
                       BSTR strImagePath) override;
  HRESULT StopCapture() override;
  HRESULT SimilarityCheck(VARIANT pBuf1, LONG pBuf1Size, LONG nQuality1, VARIANT pBuf2,
                          LONG pBuf2Size, LONG nQuality2, LONG* nSimilarity) override;

 private:
  // A template of `type` from the captured image; empty when extraction failed.
  std::vector<uint8_t> Extract(int type, int* quality);

  int init_result_ = -1;
  void* handle_ = nullptr;
  mutable std::mutex mutex_;  // one capture and its extraction at a time
  std::function<void(int)> before_capture_;
  int captures_ = 0;
  std::vector<std::pair<int, int>> qualities_;
  std::pair<int, int> last_size_{0, 0};
  std::atomic<platform::com::ULONG> references_{1};
};

}  // namespace enroll_ui::testing

// The class behind EnrollUIServer: holds the client's callback and runs the
// dialogs. Its three forwarders are how every dialog reaches the client;
// without a callback (none given, or SetStartCapture(nullptr) called) every
// request answers 1, the client's "failed", without calling anything.
//
// Dialog methods check their [out] pointers (E_POINTER before any dialog)
// and the calling thread (RPC_E_WRONG_THREAD off the dialog thread), then
// hand over to the module's DialogHost. Without a host, or when the host
// cannot show a dialog, nothing is written: CaptureSingleUI answers
// S_FALSE, the others S_OK.
//
// Thread-safety: the forwarders may be called from any thread (the dialogs'
// workers call them); the callback is fixed by the first SetStartCapture
// and the reference is let go when the object goes.
#pragma once

#include <atomic>
#include <mutex>

#include "enroll_ui/server/plexwin_module.h"
#include "enroll_ui/server/plexwin_server.h"
#include "platform/com/server_module.h"

namespace enroll_ui {

class CEnrollUIServer final : public PlexwinServer {
 public:
  explicit CEnrollUIServer(PlexwinModule& module);

  // IUnknown
  HRESULT QueryInterface(const platform::com::IID& iid, void** object) override;
  platform::com::ULONG AddRef() override;
  platform::com::ULONG Release() override;

  // PlexwinServer
  HRESULT StartUI(LONG nCaptureQuality, LONG nFPsNum, LONG nFPTemplatesNum, VARIANT* pQVBuf,
                  LONG* pQVBufSize, VARIANT* pISOBuf, LONG* pISOBufSize, VARIANT* pImagesBuf,
                  LONG* pImagesBufSize, BSTR strImagePath, BSTR strLanguage) override;
  HRESULT VerifyUI(LONG nCaptureQuality, LONG nFPTemplateType, VARIANT* pBuf, LONG* pBufSize,
                   BSTR strImageName, BSTR strLanguage, LONG* nFingerIndex) override;
  HRESULT CaptureSingleUI(LONG nCaptureQuality, VARIANT* pQVBuf, LONG* pQVBufWidth,
                          LONG* pQVBufHeight, BSTR strImagePath, BSTR strLanguage) override;
  HRESULT SetStartCapture(ICallbackEntry* pEntry) override;

  // The client bridge.
  LONG CallStartCapture(VARIANT* pImage, LONG* pWidth, LONG* pHeight, VARIANT* buffer,
                        LONG* pQVBufSize, LONG* nQVQuality, VARIANT* pISOBuf, LONG* pISOBufSize,
                        VARIANT* pImagesBuf, LONG* pImagesBufSize, LONG* nISOQuality,
                        BSTR strImagePath);
  LONG CallStopCapture();
  // The templates are lent to the client as plain copies of the VARIANTs
  // (the arrays are not duplicated).
  LONG CallSimilarityCheck(VARIANT* pBuf1, LONG nBuf1Size, LONG nQuality1, VARIANT* pBuf2,
                           LONG nBuf2Size, LONG nQuality2, LONG* nSimilarity);

 private:
  ~CEnrollUIServer();

  // The callback to use, or null when there is none.
  ICallbackEntry* Callback() const;
  // E_POINTER / RPC_E_WRONG_THREAD, or the host (null when none).
  HRESULT PrepareDialog(DialogHost** host);

  PlexwinModule& module_;
  platform::com::ModuleLockHolder module_lock_;
  platform::com::RefCount references_;
  std::mutex set_mutex_;
  std::atomic<ICallbackEntry*> m_pCallback{nullptr};
  std::atomic<int> m_bNoCallback{0};
};

}  // namespace enroll_ui

/*
 * Connects a client's capture callback with the dialogs that need it. The client registers the
 * callback through SetStartCapture, then asks for a dialog; each dialog method checks the output
 * pointers, enters the dialog thread through the module and hands its arguments to the installed
 * host. The dialogs come back through the Call functions, which forward to the callback or answer
 * "capture failed" when there is none. The callback pointer and the "no callback" flag are
 * atomics, since workers read them while another thread may set them. The object counts its
 * references and deletes itself with the last one.
 */
#include "enroll_ui/server/enroll_ui_server.h"

namespace enroll_ui {
namespace {

namespace com = platform::com;

// The client's "capture failed" answer, also given when there is no client.
constexpr LONG kNoCallbackResult = 1;

// The copy gives the dialog arguments a string of their own, independent of the caller's BSTR.
std::u16string Copy(BSTR text) { return std::u16string(com::BstrView(text)); }

}  // namespace

CEnrollUIServer::CEnrollUIServer(PlexwinModule& module) : module_(module), module_lock_(module) {}

CEnrollUIServer::~CEnrollUIServer() {
  // Gives back the one reference SetStartCapture took; the exchange leaves null behind.
  if (ICallbackEntry* callback = m_pCallback.exchange(nullptr); callback != nullptr) {
    callback->Release();
  }
}

HRESULT CEnrollUIServer::QueryInterface(const com::IID& iid, void** object) {
  if (object == nullptr) return com::E_POINTER;
  // Both interfaces are served by the same pointer, and the caller receives it with a reference of
  // its own to release. For any other interface the output is set to null.
  if (iid == com::IID_IUnknown || iid == kIidPlexwinServer) {
    *object = static_cast<PlexwinServer*>(this);
    AddRef();
    return com::S_OK;
  }
  *object = nullptr;
  return com::E_NOINTERFACE;
}

com::ULONG CEnrollUIServer::AddRef() { return references_.AddRef(); }

com::ULONG CEnrollUIServer::Release() {
  // The count is kept in a local because references_ is a member and is gone after the delete.
  const com::ULONG left = references_.Release();
  if (left == 0) delete this;
  return left;
}

// The first callback registered stays until the object dies; a second gets kCallbackAlreadySet. A
// null entry sets the "no callback" flag before that check, so it takes effect even when the call
// returns kCallbackAlreadySet.
HRESULT CEnrollUIServer::SetStartCapture(ICallbackEntry* pEntry) {
  // Makes the check and the store one step. Two callers that both saw null would each add a
  // reference, and one would be lost. Readers do not take this lock.
  std::lock_guard lock(set_mutex_);
  if (pEntry == nullptr) m_bNoCallback.store(1);
  if (m_pCallback.load() != nullptr) return kCallbackAlreadySet;
  if (pEntry != nullptr) {
    // The reference is taken before the pointer is published, so a reader never sees a callback
    // this object does not hold yet.
    pEntry->AddRef();
    m_pCallback.store(pEntry);
  }
  return com::S_OK;
}

// The pointer is borrowed, without a reference added. It stays valid as long as the server does,
// since a stored callback is never replaced.
ICallbackEntry* CEnrollUIServer::Callback() const {
  return m_bNoCallback.load() != 0 ? nullptr : m_pCallback.load();
}

LONG CEnrollUIServer::CallStartCapture(VARIANT* pImage, LONG* pWidth, LONG* pHeight,
                                       VARIANT* buffer, LONG* pQVBufSize, LONG* nQVQuality,
                                       VARIANT* pISOBuf, LONG* pISOBufSize, VARIANT* pImagesBuf,
                                       LONG* pImagesBufSize, LONG* nISOQuality, BSTR strImagePath) {
  ICallbackEntry* callback = Callback();
  if (callback == nullptr) return kNoCallbackResult;
  return callback->StartCapture(pImage, pWidth, pHeight, buffer, pQVBufSize, nQVQuality, pISOBuf,
                                pISOBufSize, pImagesBuf, pImagesBufSize, nISOQuality, strImagePath);
}

LONG CEnrollUIServer::CallStopCapture() {
  ICallbackEntry* callback = Callback();
  if (callback == nullptr) return kNoCallbackResult;
  return callback->StopCapture();
}

LONG CEnrollUIServer::CallSimilarityCheck(VARIANT* pBuf1, LONG nBuf1Size, LONG nQuality1,
                                          VARIANT* pBuf2, LONG nBuf2Size, LONG nQuality2,
                                          LONG* nSimilarity) {
  ICallbackEntry* callback = Callback();
  if (callback == nullptr) return kNoCallbackResult;
  VARIANT first;
  VARIANT second;
  // Start as empty variants, so a null buffer reaches the client as "no data".
  com::VariantInit(&first);
  com::VariantInit(&second);
  // This copies the structure, not the data behind it: both variants share the caller's buffers.
  // They must not be cleared here, or the caller's data would be freed under it.
  if (pBuf1 != nullptr) first = *pBuf1;
  if (pBuf2 != nullptr) second = *pBuf2;
  return callback->SimilarityCheck(first, nBuf1Size, nQuality1, second, nBuf2Size, nQuality2,
                                   nSimilarity);
}

// Sets *host only on success, and even then it may be null when no GUI is installed, so callers
// check both.
HRESULT CEnrollUIServer::PrepareDialog(DialogHost** host) {
  if (const HRESULT hr = module_.EnterDialogThread(); com::FAILED(hr)) return hr;
  *host = module_.Host();
  return com::S_OK;
}

HRESULT CEnrollUIServer::StartUI(LONG nCaptureQuality, LONG nFPsNum, LONG nFPTemplatesNum,
                                 VARIANT* pQVBuf, LONG* pQVBufSize, VARIANT* pISOBuf,
                                 LONG* pISOBufSize, VARIANT* pImagesBuf, LONG* pImagesBufSize,
                                 BSTR strImagePath, BSTR strLanguage) {
  // Checked before the dialog thread is entered, so a bad call has no side effect. The length of
  // the arrays cannot be checked here; the caller owes kEnrollSlots elements in each.
  if (pQVBuf == nullptr || pQVBufSize == nullptr || pISOBuf == nullptr || pISOBufSize == nullptr ||
      pImagesBuf == nullptr || pImagesBufSize == nullptr) {
    return com::E_POINTER;
  }
  DialogHost* host = nullptr;
  if (const HRESULT hr = PrepareDialog(&host); com::FAILED(hr)) return hr;
  if (host != nullptr) {
    (void)host->RunEnroll(
        *this, {nCaptureQuality, nFPsNum, nFPTemplatesNum, pQVBuf, pQVBufSize, pISOBuf, pISOBufSize,
                pImagesBuf, pImagesBufSize, Copy(strImagePath), Copy(strLanguage)});
  }
  // The outcome shows in the arrays, whatever happened in the dialog.
  return com::S_OK;
}

HRESULT CEnrollUIServer::VerifyUI(LONG nCaptureQuality, LONG nFPTemplateType, VARIANT* pBuf,
                                  LONG* pBufSize, BSTR strImageName, BSTR strLanguage,
                                  LONG* nFingerIndex) {
  if (pBuf == nullptr || pBufSize == nullptr || nFingerIndex == nullptr) return com::E_POINTER;
  DialogHost* host = nullptr;
  if (const HRESULT hr = PrepareDialog(&host); com::FAILED(hr)) return hr;
  // Without a host, *nFingerIndex keeps the caller's value and the call still returns S_OK.
  if (host != nullptr) {
    (void)host->RunVerify(*this, {nCaptureQuality, nFPTemplateType, pBuf, pBufSize,
                                  Copy(strImageName), Copy(strLanguage), nFingerIndex});
  }
  return com::S_OK;
}

HRESULT CEnrollUIServer::CaptureSingleUI(LONG nCaptureQuality, VARIANT* pQVBuf, LONG* pQVBufWidth,
                                         LONG* pQVBufHeight, BSTR strImagePath, BSTR strLanguage) {
  if (pQVBuf == nullptr || pQVBufWidth == nullptr || pQVBufHeight == nullptr) {
    return com::E_POINTER;
  }
  DialogHost* host = nullptr;
  if (const HRESULT hr = PrepareDialog(&host); com::FAILED(hr)) return hr;
  // A missing host counts as a dialog that could not be created.
  const int ended =
      host == nullptr
          ? kDialogNotCreated
          : host->RunCaptureSingle(*this, {nCaptureQuality, pQVBuf, pQVBufWidth, pQVBufHeight,
                                           Copy(strImagePath), Copy(strLanguage)});
  // Unlike the other two dialogs, the result is reported here. S_FALSE is still a success code, so
  // a client has to compare with S_OK to learn whether the image was written.
  return ended == kDialogOk ? com::S_OK : com::S_FALSE;
}

}  // namespace enroll_ui

// The public face of the enrollment-dialog server: the class a client
// creates (EnrollUIServer), its interface (PlexwinServer), the callback
// interface the client implements (ICallbackEntry), and their identifiers.
// A client needs only this header and COM-lite.
//
// Both interfaces are abstract classes whose functions are declared in the
// order of their function tables, so client and server agree on every call
// across the library boundary. Objects are counted, not owned: there is no
// virtual destructor.
//
// Buffers travel as VARIANTs holding a one-dimensional byte SAFEARRAY
// (VT_ARRAY | VT_UI1) with the byte count in a separate LONG. StartUI's
// arrays have 20 slots: slot = 2 * (finger - 1) + sample, finger 1..10 from
// left little to right little, sample 0 or 1.
#pragma once

#include "platform/com/automation.h"
#include "platform/com/com_types.h"
#include "platform/com/unknown.h"

namespace enroll_ui {

using platform::com::BSTR;
using platform::com::HRESULT;
using platform::com::LONG;
using platform::com::VARIANT;

// Type library PlexwinLib, version 1.0.
inline constexpr platform::com::Guid kLibidPlexwinLib{
    0xB0AD7B34, 0x78E3, 0x4FE7, {0xB6, 0x13, 0xAB, 0xC4, 0xFD, 0x0C, 0xCB, 0x3C}};
inline constexpr platform::com::CLSID kClsidEnrollUIServer{
    0xEB7F4A8B, 0x19E2, 0x4978, {0x8E, 0x69, 0x9E, 0xFC, 0x75, 0x64, 0xAA, 0x38}};
inline constexpr platform::com::IID kIidPlexwinServer{
    0xFB8608C2, 0xC92C, 0x4FA0, {0x81, 0xCE, 0x55, 0xA1, 0x60, 0xC2, 0x74, 0x4C}};
inline constexpr platform::com::IID kIidICallbackEntry{
    0x5B1AB098, 0x250F, 0x46EE, {0x89, 0xA9, 0x12, 0x37, 0x8D, 0x24, 0x97, 0x9A}};
inline constexpr platform::com::Guid kAppIdPlexwin{
    0x1195192E, 0x73BB, 0x4427, {0xAC, 0x51, 0x08, 0xD6, 0x5B, 0x37, 0x8D, 0x41}};

inline constexpr const char* kProgId = "Plexwin.EnrollUIServer.1";
inline constexpr const char* kVersionIndependentProgId = "Plexwin.EnrollUIServer";

// The server's library file (found by the class registry, or beside the
// host program).
inline constexpr const char* kPlexwinLibraryFile = "libplexwin.so";

// A second SetStartCapture while a callback is stored.
inline constexpr HRESULT kCallbackAlreadySet = static_cast<HRESULT>(0x80010047);
// A dialog method called on another thread than the one the dialogs run on.
inline constexpr HRESULT RPC_E_WRONG_THREAD = static_cast<HRESULT>(0x8001010E);

// Implemented by the client. StartCapture and SimilarityCheck are called
// from the dialogs' worker threads, StopCapture from the dialog's own
// thread. A StartCapture result of 1 means the capture failed.
class ICallbackEntry : public platform::com::IUnknown {
 public:
  virtual HRESULT StartCapture(VARIANT* pImage, LONG* pWidth, LONG* pHeight, VARIANT* buffer,
                               LONG* pQVBufSize, LONG* nQVQuality, VARIANT* pISOBuf,
                               LONG* pISOBufSize, VARIANT* pImagesBuf, LONG* pImagesBufSize,
                               LONG* nISOQuality, BSTR strImagePath) = 0;
  virtual HRESULT StopCapture() = 0;
  // The two VARIANTs are the server's own arrays, lent for the call: the
  // client neither frees nor changes them.
  virtual HRESULT SimilarityCheck(VARIANT pBuf1, LONG pBuf1Size, LONG nQuality1, VARIANT pBuf2,
                                  LONG pBuf2Size, LONG nQuality2, LONG* nSimilarity) = 0;

 protected:
  ~ICallbackEntry() = default;
};

// Implemented by EnrollUIServer. Each dialog method runs its dialog modally
// on the calling thread.
class PlexwinServer : public platform::com::IUnknown {
 public:
  virtual HRESULT StartUI(LONG nCaptureQuality, LONG nFPsNum, LONG nFPTemplatesNum, VARIANT* pQVBuf,
                          LONG* pQVBufSize, VARIANT* pISOBuf, LONG* pISOBufSize,
                          VARIANT* pImagesBuf, LONG* pImagesBufSize, BSTR strImagePath,
                          BSTR strLanguage) = 0;
  virtual HRESULT VerifyUI(LONG nCaptureQuality, LONG nFPTemplateType, VARIANT* pBuf,
                           LONG* pBufSize, BSTR strImageName, BSTR strLanguage,
                           LONG* nFingerIndex) = 0;
  virtual HRESULT CaptureSingleUI(LONG nCaptureQuality, VARIANT* pQVBuf, LONG* pQVBufWidth,
                                  LONG* pQVBufHeight, BSTR strImagePath, BSTR strLanguage) = 0;
  virtual HRESULT SetStartCapture(ICallbackEntry* pEntry) = 0;

 protected:
  ~PlexwinServer() = default;
};

}  // namespace enroll_ui

/*
 * Turns callback calls into scanner and matcher API calls. The constructor starts the scanner API
 * and takes the first scanner; without one, StartCapture fails at once. A capture fills in the
 * image, a template of each type and an image record, all read through the one scanner handle, so
 * the mutex is held from the hook to the saved file. StopCapture stays outside that mutex, and
 * SimilarityCheck works on its own copies of the bytes.
 */
#include "enroll_ui/testing/scanner_client.h"

#include <algorithm>

#include "engine/match/qvm_api.h"
#include "enroll_ui/dialogs/client_capture.h"
#include "enroll_ui/translate/unicode_text.h"
#include "scanner_api/core/qvs_api.h"

namespace enroll_ui::testing {
namespace {

namespace com = platform::com;

constexpr int kMaxTemplateBytes = 2048;
constexpr LONG kSimilar = 100;
constexpr size_t kRecordHeaderRoom = 1024;

std::vector<uint8_t> BytesOf(const VARIANT& value, LONG size) {
  com::SAFEARRAY* array = com::ByteArrayOf(value);
  if (array == nullptr || size <= 0) return {};
  // The smaller of the stated size and the real element count is copied: a size of 500 on an array
  // of 300 bytes gives 300, so the read never passes the end.
  const size_t count =
      std::min<size_t>(static_cast<size_t>(size), com::SafeArrayElementCount(array));
  const auto* data = static_cast<const uint8_t*>(array->pvData);
  return std::vector<uint8_t>(data, data + count);
}

// QVM_Verify's verdict with the matcher set to `iso` templates, or an error.
int Verify(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, bool iso) {
  // Each call has its own matcher, so the template setting of one comparison cannot reach another.
  // Verdict and error share the return value, and SimilarityCheck tells them apart by sign.
  void* matcher = nullptr;
  if (QVM_Create(&matcher) != QVM_OK) return QVM_ERROR;
  const int flag = iso ? 1 : 0;
  int verified = 0;
  int result = QVM_SetParameter(matcher, QVM_PARAM_ISO_TEMPLATE, &flag);
  if (result == QVM_OK) {
    result = QVM_Verify(matcher, a.data(), static_cast<int>(a.size()), b.data(),
                        static_cast<int>(b.size()), &verified);
  }
  QVM_Delete(matcher);
  return result == QVM_OK ? verified : result;
}

}  // namespace

ScannerClient::ScannerClient() {
  init_result_ = QVS_Init();
  int count = 0;
  // handle_ stays null when the start fails or no scanner is found; Ready() and the methods that
  // need a scanner test for that.
  if (init_result_ == QVS_OK && QVS_GetScannerNumber(&count) == QVS_OK && count > 0) {
    (void)QVS_GetScannerHandle(0, &handle_);
  }
}

ScannerClient::~ScannerClient() {
  // Only a successful QVS_Init is paired with QVS_Uninit.
  if (init_result_ == QVS_OK) (void)QVS_Uninit();
}

void ScannerClient::SetBeforeCapture(std::function<void(int)> before) {
  std::lock_guard lock(mutex_);
  before_capture_ = std::move(before);
}

void ScannerClient::SetCaptureTimeout(int timeout_ms) {
  if (handle_ != nullptr) (void)QVS_SetParameter(handle_, QVS_PARAM_TIMEOUT, &timeout_ms);
}

std::vector<std::pair<int, int>> ScannerClient::Qualities() const {
  std::lock_guard lock(mutex_);
  return qualities_;
}

std::pair<int, int> ScannerClient::LastImageSize() const {
  std::lock_guard lock(mutex_);
  return last_size_;
}

HRESULT ScannerClient::QueryInterface(const com::IID& iid, void** object) {
  if (object == nullptr) return com::E_POINTER;
  if (iid == com::IID_IUnknown || iid == kIidICallbackEntry) {
    *object = static_cast<ICallbackEntry*>(this);
    AddRef();
    return com::S_OK;
  }
  *object = nullptr;
  return com::E_NOINTERFACE;
}

com::ULONG ScannerClient::AddRef() { return ++references_; }
com::ULONG ScannerClient::Release() { return --references_; }

std::vector<uint8_t> ScannerClient::Extract(int type, int* quality) {
  std::vector<uint8_t> bytes(kMaxTemplateBytes);
  int size = 0;
  *quality = 0;
  // The type is a setting of the handle and has to be in place before QVS_ExtractEx runs.
  if (QVS_SetTemplateType(handle_, type) != QVS_OK) return {};
  const int result =
      QVS_ExtractEx(handle_, static_cast<int>(bytes.size()), bytes.data(), &size, quality);
  // Core-position hints come with a template all the same.
  if ((result != QVS_OK && result > -351) || result < -359 || size <= 0) {
    *quality = 0;
    return {};
  }
  bytes.resize(static_cast<size_t>(std::min<int>(size, kMaxTemplateBytes)));
  return bytes;
}

HRESULT ScannerClient::StartCapture(VARIANT* pImage, LONG* pWidth, LONG* pHeight, VARIANT* buffer,
                                    LONG* pQVBufSize, LONG* nQVQuality, VARIANT* pISOBuf,
                                    LONG* pISOBufSize, VARIANT* pImagesBuf, LONG* pImagesBufSize,
                                    LONG* nISOQuality, BSTR strImagePath) {
  if (handle_ == nullptr) return kCaptureFailed;
  std::lock_guard lock(mutex_);
  // The hook runs with mutex_ held, so it must not call SetBeforeCapture, Qualities or
  // LastImageSize, which would lock it again. The number counts attempts: a capture that fails
  // below has used up its number.
  if (before_capture_) before_capture_(captures_);
  ++captures_;
  if (QVS_CaptureSingleImage(handle_) != QVS_OK) return kCaptureFailed;

  int width = 0;
  int height = 0;
  int resolution = 0;
  if (QVS_GetCaptureImageBufferInfo(handle_, &width, &height, &resolution) != QVS_OK ||
      width <= 0 || height <= 0) {
    return kCaptureFailed;
  }
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  // This is the last step that can fail the call, and no output has been written yet, so a failed
  // capture leaves the caller no arrays to free. From here on a failed extraction or record only
  // yields an empty array, with S_OK as the result.
  if (QVS_GetCaptureImageBuffer(handle_, pixels.data()) != QVS_OK) return kCaptureFailed;
  *pImage = MakeByteVariant(pixels.data(), pixels.size());
  *pWidth = width;
  *pHeight = height;
  last_size_ = {width, height};

  int qv_quality = 0;
  int iso_quality = 0;
  const std::vector<uint8_t> iso = Extract(QVS_TEMPLATE_ISO, &iso_quality);
  const std::vector<uint8_t> qv = Extract(QVS_TEMPLATE_COMPACT, &qv_quality);
  // A failed extraction is recorded as quality 0, so each capture that delivers an image adds
  // exactly one pair.
  qualities_.emplace_back(qv_quality, iso_quality);
  *buffer = MakeByteVariant(qv.data(), qv.size());
  *pQVBufSize = static_cast<LONG>(qv.size());
  *nQVQuality = qv_quality;
  *pISOBuf = MakeByteVariant(iso.data(), iso.size());
  *pISOBufSize = static_cast<LONG>(iso.size());
  *nISOQuality = iso_quality;

  // An uncompressed record is the pixels and a header of a few dozen bytes.
  std::vector<uint8_t> record(pixels.size() + kRecordHeaderRoom);
  int record_size = 0;
  if (QVS_GetCaptureImageBufferTo19794_4ImageBuffer(handle_, record.data(),
                                                    static_cast<int>(record.size()), &record_size,
                                                    0, 0.0f) == QVS_OK) {
    // The reported size is held within the buffer, so the resize can shrink the record but never
    // pad it with extra bytes.
    record.resize(
        static_cast<size_t>(std::clamp<int>(record_size, 0, static_cast<int>(record.size()))));
  } else {
    record.clear();
  }
  *pImagesBuf = MakeByteVariant(record.data(), record.size());
  *pImagesBufSize = static_cast<LONG>(record.size());

  if (strImagePath != nullptr && com::SysStringLen(strImagePath) > 0) {
    const std::string path = Utf16ToUtf8(com::BstrView(strImagePath));
    (void)QVS_SaveCaptureImageBufferToBMP(handle_, path.c_str());
  }
  return com::S_OK;
}

HRESULT ScannerClient::StopCapture() {
  // Taking mutex_ here would make the abort wait for the very capture it should end, because
  // StartCapture holds it throughout.
  if (handle_ != nullptr) (void)QVS_AbortCapturing(handle_);
  return com::S_OK;
}

HRESULT ScannerClient::SimilarityCheck(VARIANT pBuf1, LONG pBuf1Size, LONG, VARIANT pBuf2,
                                       LONG pBuf2Size, LONG, LONG* nSimilarity) {
  if (nSimilarity == nullptr) return com::E_POINTER;
  const std::vector<uint8_t> first = BytesOf(pBuf1, pBuf1Size);
  const std::vector<uint8_t> second = BytesOf(pBuf2, pBuf2Size);
  if (first.empty() || second.empty()) {
    *nSimilarity = 0;
    return com::S_OK;
  }
  // The dialogs compare two templates of one type; which one the bytes
  // tell only the matcher, so the own format is tried first.
  int verified = Verify(first, second, false);
  // Only an error, which is negative, leads to the second try; a plain non-match of 0 is final.
  // When both tries fail, the similarity is 0 and the call still returns S_OK.
  if (verified < 0) verified = Verify(first, second, true);
  *nSimilarity = verified == 1 ? kSimilar : 0;
  return com::S_OK;
}

}  // namespace enroll_ui::testing

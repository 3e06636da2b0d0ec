// QVS_ functions that export the captured image (BMP, WSQ, re-framed WSQ,
// ISO/IEC 19794-4) and turn WSQ back into BMP. Each looks its scanner up,
// copies the image out of the record and encodes the copy, so no encoder
// runs under the record's image lock.
#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "imaging/gray_bmp_writer.h"
#include "platform/wsq/wsq_decoder.h"
#include "scanner_api/core/api_log.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/core/scanner_api_process.h"
#include "scanner_api/image_export/captured_image.h"
#include "scanner_api/image_export/finger_image_record.h"
#include "scanner_api/image_export/internal/whole_file.h"

namespace {

using scanner_api::CapturedImage;
using scanner_api::FileWrite;
using scanner_api::LogFailure;
using scanner_api::LogFailureCode;
using scanner_api::LogSuccess;
using scanner_api::RecordRef;

// Most the WSQ-to-BMP conversion in memory accepts on either side.
constexpr int kMaxDecodedSideInMemory = 1024;

// "Buffer is not initialized" is the usual no-image cause; the BMP exports
// have always logged their own wording, which log readers match on.
constexpr const char* kNoImage = "Buffer is not initialized";

int Fail(const char* function, int code) {
  LogFailureCode(function, code);
  return code;
}

int FailWith(const char* function, std::string_view cause, int code = QVS_ERROR) {
  LogFailure(function, cause);
  return code;
}

int Succeed(const char* function) {
  LogSuccess(function);
  return QVS_OK;
}

RecordRef Lookup(void* handle) {
  RecordRef record = scanner_api::ScannerApiProcess::Instance().table().RecordOf(handle);
  if (record && !record->sensor) record.reset();
  return record;
}

// A WSQ ratio is a bit rate: a finite value above the rule's cap of 7.5 is
// the cap, and a value of 0 or below leaves the encoder nothing to spend
// (an encoder failure). NaN and the infinities give no rate at all: NaN
// passes every clamp of the rule untouched and would reach the encoder as
// the image's own rate, up to 12 bits per pixel. Refused wherever the ratio
// would reach the encoder; a raw 19794-4 record (any compression but 2, or
// ratio 0) never uses it.
constexpr const char* kRatioNotFinite = "ratio is not a finite number";

bool RatioRefusedForRecord(int compression, float ratio) {
  return scanner_api::RecordUsesWsq(compression, ratio) && !std::isfinite(ratio);
}

bool ReframeSideValid(int side) {
  return side >= scanner_api::kMinReframeSide && side <= scanner_api::kMaxReframeSide;
}

// Hands `bytes` to a caller's buffer of `capacity` bytes. A null or too
// small buffer is refused with the size needed in *size and nothing
// written, instead of overrunning whatever the caller passed.
int Deliver(const char* function, std::span<const uint8_t> bytes, unsigned char* out, int capacity,
            int* size) {
  *size = static_cast<int>(bytes.size());
  if (out == nullptr || capacity < 0 || bytes.size() > static_cast<size_t>(capacity)) {
    return FailWith(function, "Output buffer size is too small", QVS_ERR_INVALID_PARAMETERS);
  }
  std::copy(bytes.begin(), bytes.end(), out);
  return Succeed(function);
}

// Writes a finished export file; the failure is logged with `cause`.
int SaveFile(const char* function, const char* path, std::span<const uint8_t> bytes,
             std::string_view cause) {
  if (scanner_api::WriteWholeFile(path, bytes) != FileWrite::kWritten) {
    return FailWith(function, cause);
  }
  return Succeed(function);
}

// The BMP of a decoded WSQ image, in the decoder's layout.
std::vector<uint8_t> DecodedBmp(const platform::wsq::WsqImage& image) {
  std::vector<uint8_t> bmp(scanner_api::GrayBmpSize(image.width, image.height));
  if (bmp.empty() || scanner_api::BuildBmpImage(image.pixels.data(), image.width, image.height,
                                                bmp.data(), static_cast<int>(bmp.size())) != 0) {
    bmp.clear();
  }
  return bmp;
}

// The WSQ export shared by the plain and re-framed forms, to a file.
int SaveWsq(const char* function, const CapturedImage& image, float ratio, const char* path,
            std::string_view encode_cause, std::string_view write_cause) {
  const auto wsq = scanner_api::EncodeImageWsq(image, ratio);
  if (!wsq) return FailWith(function, encode_cause);
  return SaveFile(function, path, *wsq, write_cause);
}

// ... and to a buffer.
int GetWsq(const char* function, const CapturedImage& image, float ratio, unsigned char* out,
           int capacity, int* size) {
  const auto wsq = scanner_api::EncodeImageWsq(image, ratio);
  if (!wsq) return FailWith(function, "WSQ encoding failed");
  return Deliver(function, *wsq, out, capacity, size);
}

}  // namespace

extern "C" {

int QVS_SaveCaptureImageBufferToBMP(void* handle, const char* path) {
  constexpr const char* kFunction = "QVS_SaveCaptureImageBufferToBMP";
  const RecordRef record = Lookup(handle);
  if (!record || path == nullptr) return Fail(kFunction, QVS_ERR_INVALID_PARAMETERS);
  const auto image = scanner_api::SnapshotCapturedImage(*record);
  if (!image) return FailWith(kFunction, "Buffer not initialized");
  const auto bmp = scanner_api::EncodeGrayBmp(image->pixels, image->width, image->height);
  if (bmp.empty()) return FailWith(kFunction, "QVS_ERROR");
  switch (scanner_api::WriteWholeFile(path, bmp)) {
    case FileWrite::kWritten:
      return Succeed(kFunction);
    case FileWrite::kCannotOpen:
      return FailWith(kFunction, std::string("Cannot open file ") + path);
    case FileWrite::kWriteFailed:
      break;
  }
  return FailWith(kFunction, std::string("Cannot write file ") + path);
}

int QVS_GetCaptureImageBufferToBMPImageBuffer(void* handle, unsigned char* bmp, int capacity,
                                              int* size) {
  constexpr const char* kFunction = "QVS_GetCaptureImageBufferToBMPImageBuffer";
  const RecordRef record = Lookup(handle);
  if (!record || size == nullptr) return Fail(kFunction, QVS_ERR_INVALID_PARAMETERS);
  const auto image = scanner_api::SnapshotCapturedImage(*record);
  if (!image) return FailWith(kFunction, "Buffer ins not initialized");
  const auto encoded = scanner_api::EncodeGrayBmp(image->pixels, image->width, image->height);
  if (encoded.empty()) return FailWith(kFunction, "QVS_ERROR");
  return Deliver(kFunction, encoded, bmp, capacity, size);
}

int QVS_SaveCaptureImageBufferToWSQ(void* handle, float ratio, const char* path) {
  constexpr const char* kFunction = "QVS_SaveCaptureImageBufferToWSQ";
  const RecordRef record = Lookup(handle);
  if (!record || path == nullptr) return Fail(kFunction, QVS_ERR_INVALID_PARAMETERS);
  if (!std::isfinite(ratio))
    return FailWith(kFunction, kRatioNotFinite, QVS_ERR_INVALID_PARAMETERS);
  const auto image = scanner_api::SnapshotCapturedImage(*record);
  if (!image) return FailWith(kFunction, kNoImage);
  return SaveWsq(kFunction, *image, ratio, path, "QVS_ERROR", "QVS_ERROR");
}

int QVS_GetCaptureImageBufferToWSQImageBuffer(void* handle, float ratio, unsigned char* wsq,
                                              int capacity, int* size) {
  constexpr const char* kFunction = "QVS_GetCaptureImageBufferToWSQImageBuffer";
  const RecordRef record = Lookup(handle);
  if (!record || size == nullptr) return Fail(kFunction, QVS_ERR_INVALID_PARAMETERS);
  if (!std::isfinite(ratio))
    return FailWith(kFunction, kRatioNotFinite, QVS_ERR_INVALID_PARAMETERS);
  const auto image = scanner_api::SnapshotCapturedImage(*record);
  if (!image) return FailWith(kFunction, kNoImage);
  return GetWsq(kFunction, *image, ratio, wsq, capacity, size);
}

int QVS_SaveCaptureImageBufferToWSQVar(void* handle, float ratio, const char* path, int width,
                                       int height) {
  constexpr const char* kFunction = "QVS_SaveCaptureImageBufferToWSQVar";
  const RecordRef record = Lookup(handle);
  if (record && !std::isfinite(ratio)) {
    return FailWith(kFunction, kRatioNotFinite, QVS_ERR_INVALID_PARAMETERS);
  }
  if (!record || path == nullptr || !ReframeSideValid(width) || !ReframeSideValid(height)) {
    return Fail(kFunction, QVS_ERR_INVALID_PARAMETERS);
  }
  const auto image = scanner_api::SnapshotCapturedImage(*record);
  if (!image) return FailWith(kFunction, kNoImage);
  return SaveWsq(kFunction, scanner_api::ReframeImage(*image, width, height), ratio, path,
                 "WSQ encoding failed", "WSQ file write failed");
}

int QVS_GetCaptureImageBufferToWSQImageBufferVar(void* handle, float ratio, unsigned char* wsq,
                                                 int capacity, int* size, int width, int height) {
  constexpr const char* kFunction = "QVS_GetCaptureImageBufferToWSQImageBufferVar";
  const RecordRef record = Lookup(handle);
  if (record && !std::isfinite(ratio)) {
    return FailWith(kFunction, kRatioNotFinite, QVS_ERR_INVALID_PARAMETERS);
  }
  if (!record || size == nullptr || !ReframeSideValid(width) || !ReframeSideValid(height)) {
    return Fail(kFunction, QVS_ERR_INVALID_PARAMETERS);
  }
  const auto image = scanner_api::SnapshotCapturedImage(*record);
  if (!image) return FailWith(kFunction, kNoImage);
  return GetWsq(kFunction, scanner_api::ReframeImage(*image, width, height), ratio, wsq, capacity,
                size);
}

int QVS_SaveCaptureImageBufferTo19794_4(void* handle, const char* path, int compression,
                                        float ratio) {
  constexpr const char* kFunction = "QVS_SaveCaptureImageBufferTo19794_4";
  const RecordRef record = Lookup(handle);
  if (!record || path == nullptr) return Fail(kFunction, QVS_ERR_INVALID_PARAMETERS);
  if (RatioRefusedForRecord(compression, ratio)) {
    return FailWith(kFunction, kRatioNotFinite, QVS_ERR_INVALID_PARAMETERS);
  }
  const auto image = scanner_api::SnapshotCapturedImage(*record);
  if (!image) return FailWith(kFunction, kNoImage);
  if (scanner_api::SaveFingerImageRecord(image->pixels.data(), image->width, image->height,
                                         compression, path, ratio) != 1) {
    return FailWith(kFunction, "failed to make ISO image file");
  }
  return Succeed(kFunction);
}

int QVS_GetCaptureImageBufferTo19794_4ImageBuffer(void* handle, unsigned char* record_out,
                                                  int capacity, int* size, int compression,
                                                  float ratio) {
  constexpr const char* kFunction = "QVS_GetCaptureImageBufferTo19794_4ImageBuffer";
  const RecordRef record = Lookup(handle);
  if (!record || size == nullptr) return Fail(kFunction, QVS_ERR_INVALID_PARAMETERS);
  if (RatioRefusedForRecord(compression, ratio)) {
    return FailWith(kFunction, kRatioNotFinite, QVS_ERR_INVALID_PARAMETERS);
  }
  const auto image = scanner_api::SnapshotCapturedImage(*record);
  if (!image) return FailWith(kFunction, kNoImage);
  const auto iso = scanner_api::MakeFingerImageRecord(image->pixels, image->width, image->height,
                                                      compression, ratio);
  if (!iso) return FailWith(kFunction, "failed to make ISO image");
  return Deliver(kFunction, *iso, record_out, capacity, size);
}

int QVS_DecompressWSQBMP(void* handle, const char* wsqPath, const char* bmpPath) {
  constexpr const char* kFunction = "QVS_DecompressWSQBMP";
  if (!Lookup(handle) || wsqPath == nullptr || bmpPath == nullptr) {
    return Fail(kFunction, QVS_ERR_INVALID_PARAMETERS);
  }
  const auto decoded = platform::wsq::WsqDecodeFile(wsqPath);
  if (decoded.status == platform::wsq::WsqStatus::kFileError) {
    return FailWith(kFunction, std::string("Cannot read file ") + wsqPath);
  }
  if (!decoded.ok()) return FailWith(kFunction, "failed to decode WSQ file");
  const auto bmp = DecodedBmp(decoded.image);
  if (bmp.empty()) return FailWith(kFunction, "failed to decode WSQ file");
  return SaveFile(kFunction, bmpPath, bmp, std::string("Cannot write file ") + bmpPath);
}

int QVS_DecompressWSQBMPMem(void* handle, const unsigned char* wsq, int wsqSize, unsigned char* bmp,
                            int capacity, int* bmpSize) {
  constexpr const char* kFunction = "QVS_DecompressWSQBMPMem";
  if (!Lookup(handle) || bmpSize == nullptr) return Fail(kFunction, QVS_ERR_INVALID_PARAMETERS);
  // A missing stream or a negative length is a stream that does not decode.
  const std::span<const uint8_t> stream =
      wsq == nullptr || wsqSize <= 0 ? std::span<const uint8_t>{}
                                     : std::span<const uint8_t>{wsq, static_cast<size_t>(wsqSize)};
  // The limits refuse a larger image before its pixels are allocated.
  platform::wsq::WsqDecodeLimits limits;
  limits.max_width = kMaxDecodedSideInMemory;
  limits.max_height = kMaxDecodedSideInMemory;
  const auto decoded = platform::wsq::WsqDecode(stream, limits);
  if (!decoded.ok()) return FailWith(kFunction, "failed to decode WSQ buffer");
  const auto converted = DecodedBmp(decoded.image);
  if (converted.empty()) return FailWith(kFunction, "failed to decode WSQ buffer");
  return Deliver(kFunction, converted, bmp, capacity, bmpSize);
}

}  // extern "C"

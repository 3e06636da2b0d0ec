// QVE_ functions that load images (BMP and WSQ, files and memory) and export
// them (BMP, ISO/IEC 19794-4, JPEG, JPEG 2000).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "image_api/bmp_reader.h"
#include "image_api/extractor_registry.h"
#include "image_api/gray_image.h"
#include "image_api/jp2_encoder.h"
#include "image_api/jpeg_encoder.h"
#include "image_api/qve_api.h"
#include "imaging/gray_bmp_writer.h"
#include "platform/wsq/wsq_decoder.h"
#include "scanner_api/image_export/finger_image_record.h"

namespace image_api {
namespace {

// WSQ files with a side larger than this are refused: the extractor's
// callers never hand over larger fingerprints.
constexpr int kMaxWsqFileSide = 1024;

// Widens each side before multiplying, because a product such as 70000 x 70000 does not fit an
// int. Sides must not be negative, as the cast would turn them into huge counts.
size_t PixelCount(int width, int height) {
  return static_cast<size_t>(width) * static_cast<size_t>(height);
}

// Copies a loaded image into the caller's buffer when it fits.
int DeliverImage(const GrayImage& image, unsigned char* out, int capacity, int* width,
                 int* height) {
  const size_t count = PixelCount(image.width, image.height);
  // The sign test comes first because a negative capacity cast to size_t would look enormous. On
  // refusal the buffer, width and height are all left as they were. The check counts width x
  // height while the copy takes the whole pixel vector, so the two sizes must agree.
  if (capacity < 0 || count > static_cast<size_t>(capacity)) return kQveError;
  std::copy(image.pixels.begin(), image.pixels.end(), out);
  *width = image.width;
  *height = image.height;
  return kQveOk;
}

// Every decode is bounded by the caller's buffer: a header claiming more
// pixels than the buffer holds is refused before the decoder allocates its
// planes, so a forged size costs nothing.
platform::wsq::WsqDecodeLimits WsqCapacityLimits(int capacity) {
  platform::wsq::WsqDecodeLimits limits;
  // A negative capacity counts as 0, and the decoder's own default cap still holds when the buffer
  // is larger. With a capacity of 100000, a header claiming 300 x 400 is refused, since it needs
  // 120000 pixels.
  limits.max_pixels = std::min<int64_t>(std::max(capacity, 0), limits.max_pixels);
  return limits;
}

// Both limits apply to files: a 1100 x 50 image fails on its width even when the buffer could hold
// its 55000 pixels.
platform::wsq::WsqDecodeLimits WsqFileLimits(int capacity) {
  platform::wsq::WsqDecodeLimits limits = WsqCapacityLimits(capacity);
  limits.max_width = kMaxWsqFileSide;
  limits.max_height = kMaxWsqFileSide;
  return limits;
}

int DeliverWsq(const platform::wsq::WsqDecodeResult& decoded, unsigned char* out, int capacity,
               int* width, int* height) {
  if (!decoded.ok()) {
    // Callers can tell two failures apart here: bad dimensions leave width and height untouched,
    // while other decode failures set them to 0. An image that decodes but does not fit is refused
    // in DeliverImage, which leaves them alone too.
    if (decoded.status != platform::wsq::WsqStatus::kBadDimensions) *width = *height = 0;
    return kQveError;
  }
  const auto& wsq = decoded.image;
  return DeliverImage({wsq.width, wsq.height, wsq.pixels}, out, capacity, width, height);
}

// The handle is only checked for being registered; the exports read no settings from it. Positive
// sides are required here because PixelCount relies on them. Capacity is not checked, so each
// export has to deal with a small or negative one itself.
bool ExportArgumentsValid(void* handle, const unsigned char* image, int width, int height,
                          const unsigned char* output, const int* length) {
  return ExtractorRegistry::Instance().Find(handle) != nullptr && image != nullptr &&
         output != nullptr && length != nullptr && width > 0 && height > 0;
}

// Copies an encoded image into the caller's buffer when it fits.
int DeliverEncoded(const std::optional<std::vector<uint8_t>>& encoded, unsigned char* output,
                   int capacity, int* length) {
  // The empty case is tested first, since the size can be read only from a present value. The
  // output and length are written only after all three tests pass.
  if (!encoded || capacity < 0 || encoded->size() > static_cast<size_t>(capacity)) {
    return kQveError;
  }
  std::copy(encoded->begin(), encoded->end(), output);
  *length = static_cast<int>(encoded->size());
  return kQveOk;
}

}  // namespace

// C-linkage definitions inside the namespace: they see its names and are the
// global functions of qve_api.h.

extern "C" int QVE_LoadImageFromBMPFile(const char* path, unsigned char* image, int capacity,
                                        int* width, int* height) {
  if (path == nullptr || image == nullptr || width == nullptr || height == nullptr) {
    return kQveInvalidParameters;
  }
  const BmpFileResult loaded = ReadGrayBmpFile(path, kBmpFileLimits);
  // A missing file counts as a bad argument, while a file that is there but cannot be loaded gives
  // the general error.
  if (loaded.status == BmpFileStatus::kMissing) return kQveInvalidParameters;
  if (loaded.status != BmpFileStatus::kLoaded) return kQveError;
  return DeliverImage(loaded.image, image, capacity, width, height);
}

extern "C" int QVE_LoadImageFromBMPBuffer(const unsigned char* bmp, int length,
                                          unsigned char* image, int capacity, int* width,
                                          int* height) {
  if (bmp == nullptr || length < 0 || image == nullptr || width == nullptr || height == nullptr) {
    return kQveInvalidParameters;
  }
  // The cast relies on the length < 0 test above; a negative length would otherwise become a huge
  // span.
  const auto loaded = ReadGrayBmp({bmp, static_cast<size_t>(length)}, kBmpMemoryLimits);
  if (!loaded) return kQveError;
  return DeliverImage(*loaded, image, capacity, width, height);
}

extern "C" int QVE_LoadImageFromWSQFile(const char* path, unsigned char* image, int capacity,
                                        int* width, int* height) {
  if (path == nullptr || image == nullptr || width == nullptr || height == nullptr) {
    return kQveInvalidParameters;
  }
  const auto decoded = platform::wsq::WsqDecodeFile(path, WsqFileLimits(capacity));
  // Has to come before DeliverWsq, which would return kQveError and zero the sizes. For a file
  // error, width and height stay untouched.
  if (decoded.status == platform::wsq::WsqStatus::kFileError) return kQveInvalidParameters;
  return DeliverWsq(decoded, image, capacity, width, height);
}

extern "C" int QVE_LoadImageFromWSQBuffer(const unsigned char* wsq, int length,
                                          unsigned char* image, int capacity, int* width,
                                          int* height) {
  if (wsq == nullptr || length < 0 || image == nullptr || width == nullptr || height == nullptr) {
    return kQveInvalidParameters;
  }
  // Unlike the file version, this sets no 1024-pixel side limit, so a long narrow image loads if
  // its pixel count fits the buffer.
  const auto decoded =
      platform::wsq::WsqDecode({wsq, static_cast<size_t>(length)}, WsqCapacityLimits(capacity));
  return DeliverWsq(decoded, image, capacity, width, height);
}

extern "C" int QVE_GetImageBufferToBMPImageBuffer(void* handle, const unsigned char* image,
                                                  int width, int height, unsigned char* output,
                                                  int capacity, int* length) {
  if (!ExportArgumentsValid(handle, image, width, height, output, length)) {
    return kQveInvalidParameters;
  }
  // The BMP is written straight into the caller's buffer, with no vector in between. A negative
  // capacity is turned into an empty span, and a result of 0 bytes means failure.
  const size_t written =
      scanner_api::WriteGrayBmp({image, PixelCount(width, height)}, width, height,
                                {output, static_cast<size_t>(std::max(capacity, 0))});
  if (written == 0) return kQveError;
  *length = static_cast<int>(written);
  return kQveOk;
}

extern "C" int QVE_GetImageBufferTo19794_4ImageBuffer(void* handle, const unsigned char* image,
                                                      int width, int height, unsigned char* output,
                                                      int capacity, int* length) {
  if (!ExportArgumentsValid(handle, image, width, height, output, length)) {
    return kQveInvalidParameters;
  }
  // The builder gets capacity and length directly and reports success as 1, which has to be mapped
  // to kQveOk, whose value is 0.
  const int built =
      scanner_api::BuildFingerImageRecord(image, width, height, 0, output, capacity, length, 0.0f);
  return built == 1 ? kQveOk : kQveError;
}

extern "C" int QVE_GetImageBufferToJPEGImageBuffer(void* handle, const unsigned char* image,
                                                   int width, int height, unsigned char* output,
                                                   int capacity, int* length) {
  if (!ExportArgumentsValid(handle, image, width, height, output, length)) {
    return kQveInvalidParameters;
  }
  // The span has exactly width x height bytes, so the encoder's check for short input passes. A
  // side above 65500 still comes back as nullopt and ends as kQveError.
  return DeliverEncoded(EncodeGrayJpeg({image, PixelCount(width, height)}, width, height), output,
                        capacity, length);
}

extern "C" int QVE_GetImageBufferToJP2ImageBuffer(void* handle, const unsigned char* image,
                                                  int width, int height, unsigned char* output,
                                                  int capacity, int* length) {
  if (!ExportArgumentsValid(handle, image, width, height, output, length)) {
    return kQveInvalidParameters;
  }
  // The image is encoded in full before its size is compared with capacity, so a buffer that is
  // too small still costs a whole encode. The 0.9 cap covers the codestream alone; the JP2 boxes
  // come on top, which matters when sizing buffers for tiny images.
  return DeliverEncoded(EncodeGrayJp2({image, PixelCount(width, height)}, width, height), output,
                        capacity, length);
}

}  // namespace image_api

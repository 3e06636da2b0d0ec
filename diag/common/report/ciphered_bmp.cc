/*
 * Encodes a raw gray frame as a BMP, seals it as an image envelope and writes it out; encoding and
 * sealing finish in memory before the target is touched, so a failure there leaves an existing
 * file as it was.
 */
#include "diag/common/report/ciphered_bmp.h"

#include <mutex>
#include <new>
#include <span>
#include <vector>

#include "diag/common/report/diagnosis_file.h"
#include "diag/common/trace_log.h"
#include "imaging/gray_bmp_writer.h"

namespace diag::report {

int WriteCipheredBmp(const unsigned char* image, int width, int height, const char* file_name) {
  std::lock_guard lock(LogLock());
  const size_t bmp_size = scanner_api::GrayBmpSize(width, height);
  if (image == nullptr || file_name == nullptr || bmp_size == 0) return kHeaderBlockUnavailable;
  std::vector<uint8_t> sealed;
  try {
    const std::vector<uint8_t> bmp = scanner_api::EncodeGrayBmp(
        std::span<const uint8_t>(image, static_cast<size_t>(width) * static_cast<size_t>(height)),
        width, height, scanner_api::GrayBmpLayout::kWsqDecode);
    if (bmp.size() != bmp_size) return kImageBlockUnavailable;
    sealed = SealEnvelope(DiagnosisFileKind::kImage, bmp);
  } catch (const std::bad_alloc&) {
    return kImageBlockUnavailable;
  }
  // An empty result means that the BMP was too long for the cipher or changed length in it.
  if (sealed.empty()) return kHeaderBlockUnavailable;
  return WriteOwnerOnlyFile(file_name, sealed);
}

}  // namespace diag::report

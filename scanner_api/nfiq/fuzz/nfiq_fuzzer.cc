// Rates small images of any content: the first two bytes choose the sides
// (16 to 47 pixels: below the stand-in's minimum of 32, to check the
// refusal, and above it up to a few 8-pixel blocks and the extractor's
// smallest image), the rest fills the pixels, repeated to size. Every run
// extracts minutiae, whose cost grows with the pixels: small sides keep the
// runs quick so the fuzzer tries many contents, and bytes beyond the
// largest image are refused, as they would only be ignored.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "scanner_api/nfiq/nfiq_estimator.h"

namespace {

constexpr int kLeastSide = 16;
constexpr int kSideChoices = 32;
constexpr size_t kMaxPixels =
    static_cast<size_t>(kLeastSide + kSideChoices - 1) * (kLeastSide + kSideChoices - 1);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 2 + kMaxPixels) return 0;
  const int width = kLeastSide + data[0] % kSideChoices;
  const int height = kLeastSide + data[1] % kSideChoices;
  std::vector<uint8_t> image(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < image.size(); ++i) image[i] = data[2 + i % (size - 2)];
  const scanner_api::nfiq::NfiqResult result =
      scanner_api::nfiq::RunNfiq(image.data(), width, height);
  if (result.nfiqClass < 1 || result.nfiqClass > 5) std::abort();
  if (result.blockMap.size() != static_cast<size_t>(result.mapWidth) * result.mapHeight) {
    std::abort();
  }
  for (const uint8_t level : result.blockMap) {
    if (level > 4) std::abort();
  }
  for (const double r : result.reliability) {
    if (r < 0.0 || r > 1.0) std::abort();
  }
  return 0;
}

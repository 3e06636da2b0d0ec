// Rates small images of any content: the first two bytes choose the sides
// (the stand-in's minimum up to 95 pixels, plus sides below the minimum to
// check the refusal), the rest fills the pixels, repeated to size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/nfiq/nfiq_estimator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int width = 16 + data[0] % 80;
  const int height = 16 + data[1] % 80;
  std::vector<uint8_t> image(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < image.size(); ++i) image[i] = data[2 + i % (size - 2)];
  const platform::nfiq::NfiqResult result = platform::nfiq::RunNfiq(image.data(), width, height);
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

// Feeds arbitrary bytes to both BMP readers (memory limits and file limits):
// every input must be refused or decoded without reading outside the data.
#include <cstddef>
#include <cstdint>

#include "image_api/bmp_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  for (const auto limits : {image_api::kBmpMemoryLimits, image_api::kBmpFileLimits}) {
    if (const auto image = image_api::ReadGrayBmp(bytes, limits)) {
      if (image->pixels.size() != static_cast<size_t>(image->width) * image->height)
        __builtin_trap();
    }
  }
  return 0;
}

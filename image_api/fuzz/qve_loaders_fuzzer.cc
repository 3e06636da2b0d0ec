// Feeds arbitrary bytes through the extraction API's memory loaders and
// template counting, as a Java caller would hand them over: BMP and WSQ
// images into a buffer of limited capacity, and templates of each type.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image_api/qve_api.h"

namespace {

// The loaders decode only images that fit the caller's buffer, so a small
// buffer bounds the work of one run: a short WSQ stream may declare a
// megapixel image of empty blocks, which would take the fuzzer's time on
// decoding nothing. Larger images still reach the refusal of what does not
// fit. Inputs are bounded too: a template or image header is far shorter.
constexpr int kImageCapacity = 128 * 128;
constexpr size_t kMaxInput = 64 * 1024;

void* Extractor() {
  static void* handle = [] {
    void* made = nullptr;
    QVE_Create(&made);
    return made;
  }();
  return handle;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > kMaxInput) return 0;
  const auto* bytes = data + 1;
  const int length = static_cast<int>(size - 1);
  static std::vector<uint8_t> image(kImageCapacity);
  int width = 0, height = 0, count = 0;
  switch (data[0] % 5) {
    case 0:
      QVE_LoadImageFromBMPBuffer(bytes, length, image.data(), kImageCapacity, &width, &height);
      break;
    case 1:
      QVE_LoadImageFromWSQBuffer(bytes, length, image.data(), kImageCapacity, &width, &height);
      break;
    default:
      QVE_SetTemplateType(Extractor(), 2001 + data[0] % 5 - 2);
      QVE_GetFeatureNumber(Extractor(), bytes, length, &count);
      break;
  }
  if (static_cast<int64_t>(width) * height > kImageCapacity) __builtin_trap();
  return 0;
}

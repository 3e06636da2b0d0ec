// Feeds small random images with random settings through the whole
// extraction: any size, scale, variant, crop mode and size limit must give a
// result without crashing or reading outside the image.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/core/row_image.h"
#include "engine/extract/extract_features.h"

namespace {

constexpr int kMaxSide = 48;
// Settings and sizes come first, then at most one byte per pixel; longer
// inputs would only be ignored.
constexpr size_t kSettingBytes = 11;
constexpr size_t kMaxInput = kSettingBytes + kMaxSide * kMaxSide;

struct Reader {
  const uint8_t* data;
  size_t size;
  uint8_t Next() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  Reader in{data, size};
  engine::ExtractorContext ctx;
  engine::InitExtractorContext(&ctx);
  const uint8_t flags = in.Next();
  ctx.cropMode = flags & 7;
  ctx.equaliseHistogram = (flags >> 3) & 1;
  ctx.adaptiveBinarisation = (flags >> 4) & 1;
  ctx.keepInputCopy = (flags >> 5) & 1;
  ctx.fitMode = (flags >> 6) & 1;
  ctx.workResolution = (flags & 0x80) ? 550 : 500;
  ctx.enhanceLevel = static_cast<int8_t>(in.Next()) % 5;
  ctx.passBase = in.Next() % 9;
  ctx.passSteps = in.Next() % 9;
  ctx.weaknessCap = in.Next();
  ctx.weaknessFloor = in.Next();
  engine::NormalizeExtractorContext(&ctx);
  // Small images keep each run to a few milliseconds even under the
  // sanitizers, so the fuzzer tries many settings instead of a few large
  // images: every stage's cost grows with the pixels. 48 pixels (96 at
  // scale 50) still crosses the 34-pixel minimum and holds a few 16-pixel
  // blocks and a crop.
  const int width = in.Next() % kMaxSide + 1;
  const int height = in.Next() % kMaxSide + 1;
  const int scale = (in.Next() & 1) ? 50 : 100;
  const int variant = in.Next() % 4;
  const int limit = in.Next() * 4;
  engine::RowImage image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image[y][x] = in.Next();
  }
  std::unique_ptr<engine::MinutiaSet> set;
  std::unique_ptr<engine::ExtractionInfo> info;
  engine::CreateMinutiaSet(&set, &info);
  engine::ExtractFeatures(&ctx, width, height, image.rows(), scale, set.get(), info.get(), limit,
                          variant);
  return 0;
}

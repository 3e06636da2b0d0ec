// Pins the complete result of whole extractions (minutiae, block map, key
// byte, quality, singular points and the processed image) to fingerprints
// recorded from a reviewed build, so that speed work on the stages can prove
// it changes nothing. A changed fingerprint means a changed result: find out
// why before recording a new value.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/extract/extract_features.h"
#include "engine/extract/tests/test_images.h"
#include "scanner_api/presets/extraction_presets.h"

namespace engine {
namespace {

// FNV-1a over everything an extraction hands back.
class Fingerprint {
 public:
  void Add(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) hash_ = (hash_ ^ bytes[i]) * 0x100000001B3ull;
  }
  template <typename T>
  void AddValue(T value) {
    Add(&value, sizeof value);
  }
  uint64_t value() const { return hash_; }

 private:
  uint64_t hash_ = 0xCBF29CE484222325ull;
};

void AddSet(const MinutiaSet& set, Fingerprint& f) {
  f.AddValue(set.count);
  for (int i = 0; i < set.count; ++i) {
    f.AddValue(set.x[i]);
    f.AddValue(set.y[i]);
    f.AddValue(set.angle[i]);
    f.AddValue(set.quality[i]);
    f.AddValue(set.type[i]);
  }
  f.AddValue(set.blockWidth);
  f.AddValue(set.blockHeight);
  for (int y = 0; y < set.blockHeight; ++y) f.Add(set.blockMap[y].data(), set.blockWidth);
}

void AddInfo(const ExtractionInfo& info, Fingerprint& f) {
  f.AddValue(info.keyByte);
  f.AddValue(info.quality);
  f.AddValue(info.singularCount);
  for (int i = 0; i < info.singularCount && i < kMaxSingularPoints; ++i) {
    f.AddValue(info.singularX[i]);
    f.AddValue(info.singularY[i]);
    f.AddValue(info.singularDirection[i]);
    f.AddValue(info.singularType[i]);
  }
}

void AddImage(const RowImage& image, Fingerprint& f) {
  for (int y = 0; y < image.height(); ++y) f.Add(image.rows()[y], image.width());
}

// Integer-only synthetic prints, so every build and platform draws the same
// pixels: a triangle-wave ridge profile over a distance field, with a little
// fixed pseudo-random noise.
int RidgeLevel(int distance_x16, int period) {
  const int phase = (distance_x16 % (16 * period)) * 512 / (16 * period);  // 0..511
  const int tri = phase < 256 ? phase : 511 - phase;
  return 28 + tri * 200 / 255;
}

int PixelNoise(int x, int y) {
  uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
  h ^= h >> 13;
  h *= 0x5BD1E995u;
  h ^= h >> 15;
  return static_cast<int>(h % 21) - 10;
}

int Clamp(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

int IntSqrt(int64_t v) {
  int64_t r = 0;
  while ((r + 1) * (r + 1) <= v) ++r;
  return static_cast<int>(r);
}

// Concentric rings around an off-centre core, period 9 pixels.
RowImage Whorl() {
  return testing::MakeImage(240, 300, [](int x, int y) {
    const int64_t dx = x - 110, dy = y - 160;
    return Clamp(RidgeLevel(IntSqrt((dx * dx + dy * dy) * 256), 9) + PixelNoise(x, y));
  });
}

// Arches bending over a centre line, period 10 pixels, inside an oval of
// ink on a white background.
RowImage ArchInOval() {
  return testing::MakeImage(280, 320, [](int x, int y) {
    const int dx = x - 140, dy = y - 160;
    if (dx * dx * 16 + dy * dy * 10 > 120 * 120 * 16) return 250;
    const int distance_x16 = y * 16 + dx * dx * 16 / 90 + 4000;
    return Clamp(RidgeLevel(distance_x16, 10) + PixelNoise(x, y));
  });
}

enum class Picture { kFixture, kWhorl, kArch };

RowImage Draw(Picture picture) {
  switch (picture) {
    case Picture::kFixture:
      return testing::FingerprintFixture();
    case Picture::kWhorl:
      return Whorl();
    case Picture::kArch:
      return ArchInOval();
  }
  return {};
}

struct GoldenCase {
  const char* name;
  Picture picture;
  int kind;
  int variant;
  int scale;
  int size_limit;
  bool export_mask;
  uint64_t expected;
};

uint64_t ExtractAndFingerprint(const GoldenCase& c) {
  RowImage image = Draw(c.picture);
  ExtractorContext ctx;
  scanner_api::ApplyExtractionDefaults(c.kind, &ctx);
  RowImage mask;
  if (c.export_mask) {
    ctx.exportMask = 1;
    ctx.cropMode = 0;
    mask = RowImage(image.width(), image.height());
    ctx.maskRows = mask.rows();
  }
  std::unique_ptr<MinutiaSet> set;
  std::unique_ptr<ExtractionInfo> info;
  CreateMinutiaSet(&set, &info);
  const int ok = ExtractFeatures(&ctx, image.width(), image.height(), image.rows(), c.scale,
                                 set.get(), info.get(), c.size_limit, c.variant);
  Fingerprint f;
  f.AddValue(ok);
  AddSet(*set, f);
  AddInfo(*info, f);
  AddImage(image, f);
  if (c.export_mask) AddImage(mask, f);
  return f.value();
}

TEST(ExtractionGolden, ResultsMatchTheRecordedExtractions) {
  // Each row drives a different path through the stages.
  const GoldenCase cases[] = {
      {"fixture, file preset, grid pipeline", Picture::kFixture, 128, 3, 100, 0, false,
       0x0fe18630b286cc89ull},
      {"fixture, file preset, block pipeline", Picture::kFixture, 128, 0, 100, 0, false,
       0x565337b536ec0fd1ull},
      {"fixture, scanner preset (local-mean binarisation, 550 dpi), size limit", Picture::kFixture,
       5, 3, 100, 384, false, 0xbaa67d30601f7727ull},
      {"fixture taken as half resolution: doubled before the stages", Picture::kFixture, 128, 3, 50,
       0, false, 0x531bb2355868a730ull},
      {"fixture, grid pipeline with the exported mask", Picture::kFixture, 128, 2, 100, 0, true,
       0x7f3398587d78a067ull},
      {"fixture, block pipeline with the exported mask", Picture::kFixture, 128, 0, 100, 0, true,
       0xea83f0be100f1900ull},
      {"whorl: core, rings all directions, grid pipeline", Picture::kWhorl, 128, 3, 100, 0, false,
       0xda9990c1160cfc41ull},
      {"whorl, block pipeline", Picture::kWhorl, 128, 0, 100, 0, false, 0x77f9450c35af4648ull},
      {"arch in an oval on white: segmentation and crop", Picture::kArch, 128, 3, 100, 0, false,
       0xef2edeb81e018fedull},
      {"arch, scanner preset", Picture::kArch, 3, 3, 100, 0, false, 0x6eb8c7baf0144c1bull},
  };
  for (const GoldenCase& c : cases) {
    const uint64_t got = ExtractAndFingerprint(c);
    EXPECT_EQ(got, c.expected) << c.name << ": got 0x" << std::hex << got;
  }
}

}  // namespace
}  // namespace engine

// Capture conditions and presets, measured on the rendered images.
//
// Each effect is switched on alone on an impression placed exactly on its
// master (no pose, no noise), so every image pixel can be classed as ridge
// or valley from the master's ridge field; the measures below look only at
// gray levels and their shapes, not at how the renderer makes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "sim/fingerprint/fingerprint_generator.h"
#include "sim/fingerprint/impression_preset.h"

namespace sim::fingerprint {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 384;
// Gray level between ink and paper.
constexpr int kMid = 128;

const FingerprintGenerator& Generator() {
  static const FingerprintGenerator generator = [] {
    GeneratorSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    return FingerprintGenerator::Create(settings).value();
  }();
  return generator;
}

const MasterPrint& Master() {
  static const MasterPrint master = Generator().Master(21, FingerClass::kLeftLoop);
  return master;
}

Impression Take(const MasterPrint& master, const ImpressionParams& params, uint64_t seed = 1) {
  return Generator().Impress(master, params, seed).value();
}

// The middle of the print: well inside the finger on every impression here.
bool Central(int x, int y) {
  return std::abs(x - kWidth / 2) < kWidth / 5 && std::abs(y - kHeight / 2) < kHeight / 5;
}

bool Ridge(const MasterPrint& m, int x, int y) { return m.ridges.at(x, y) > 0.6f; }
bool Valley(const MasterPrint& m, int x, int y) { return m.ridges.at(x, y) < -0.6f; }

// Mean valley gray minus mean ridge gray in the middle of the print.
double RidgeContrast(const MasterPrint& m, const GrayImage& image) {
  double ridge = 0, valley = 0;
  int nr = 0, nv = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (!Central(x, y)) continue;
      if (Ridge(m, x, y)) ridge += image.at(x, y), ++nr;
      if (Valley(m, x, y)) valley += image.at(x, y), ++nv;
    }
  }
  return valley / nv - ridge / nr;
}

// Sizes of the 4-connected regions of pixels for which `in` holds.
std::vector<int> RegionSizes(const std::function<bool(int, int)>& in) {
  std::vector<uint8_t> seen(static_cast<size_t>(kWidth) * kHeight, 0);
  std::vector<int> sizes;
  std::vector<std::array<int, 2>> stack;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (seen[static_cast<size_t>(y) * kWidth + x] || !in(x, y)) continue;
      int size = 0;
      stack.push_back({x, y});
      seen[static_cast<size_t>(y) * kWidth + x] = 1;
      while (!stack.empty()) {
        const auto [px, py] = stack.back();
        stack.pop_back();
        ++size;
        constexpr std::array<std::array<int, 2>, 4> kSteps = {{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}};
        for (const auto [dx, dy] : kSteps) {
          const int nx = px + dx, ny = py + dy;
          if (nx < 0 || ny < 0 || nx >= kWidth || ny >= kHeight) continue;
          uint8_t& s = seen[static_cast<size_t>(ny) * kWidth + nx];
          if (s || !in(nx, ny)) continue;
          s = 1;
          stack.push_back({nx, ny});
        }
      }
      sizes.push_back(size);
    }
  }
  return sizes;
}

// Pieces of ridge ink in the middle of the print: broken ridges make more.
double RidgePieces(const MasterPrint&, const GrayImage& image) {
  return static_cast<double>(
      RegionSizes([&](int x, int y) { return Central(x, y) && image.at(x, y) < kMid; }).size());
}

double Share(const std::function<bool(int, int)>& among, const std::function<bool(int, int)>& is) {
  int n = 0, hits = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (!among(x, y)) continue;
      ++n;
      hits += is(x, y);
    }
  }
  return n ? static_cast<double>(hits) / n : 0.0;
}

// Share of valley pixels in the middle of the print that print dark.
double DarkValleys(const MasterPrint& m, const GrayImage& image) {
  return Share([&](int x, int y) { return Central(x, y) && Valley(m, x, y); },
               [&](int x, int y) { return image.at(x, y) < kMid; });
}

// Share of ridge pixels in the middle of the print that print light.
double LightRidges(const MasterPrint& m, const GrayImage& image) {
  return Share([&](int x, int y) { return Central(x, y) && Ridge(m, x, y); },
               [&](int x, int y) { return image.at(x, y) > kMid; });
}

// Standard deviation of the gray level of pixels far from any contact.
double BackgroundSpread(const Impression& plain, const GrayImage& image) {
  double sum = 0, sum2 = 0;
  int n = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      bool near = false;
      for (int d = -12; d <= 12 && !near; d += 4) {
        near = plain.contact.Get(x + d, y, 0) || plain.contact.Get(x, y + d, 0);
      }
      if (near) continue;
      sum += image.at(x, y);
      sum2 += image.at(x, y) * image.at(x, y);
      ++n;
    }
  }
  const double mean = sum / n;
  return std::sqrt(std::max(0.0, sum2 / n - mean * mean));
}

// Ridge contrast (gray range) of 16 x 16 blocks inside the print, as
// coefficient of variation across the blocks.
double BlockContrastSpread(const Impression& plain, const GrayImage& image) {
  std::vector<double> ranges;
  for (int by = 0; by + 16 <= kHeight; by += 16) {
    for (int bx = 0; bx + 16 <= kWidth; bx += 16) {
      int lo = 255, hi = 0;
      bool inside = true;
      for (int y = by; y < by + 16 && inside; ++y) {
        for (int x = bx; x < bx + 16; ++x) {
          inside = inside && plain.contact.at(x, y);
          lo = std::min<int>(lo, image.at(x, y));
          hi = std::max<int>(hi, image.at(x, y));
        }
      }
      if (inside) ranges.push_back(hi - lo);
    }
  }
  double mean = 0, var = 0;
  for (double r : ranges) mean += r;
  mean /= static_cast<double>(ranges.size());
  for (double r : ranges) var += (r - mean) * (r - mean);
  return std::sqrt(var / static_cast<double>(ranges.size())) / mean;
}

ImpressionParams Plain() {
  ImpressionParams params;  // no pose, full contact, no noise
  return params;
}

TEST(CaptureConditionsTest, EachEffectShowsOnItsOwn) {
  const MasterPrint& m = Master();
  const Impression plain = Take(m, Plain());
  using Measure = std::function<double(const GrayImage&)>;
  const Measure contrast = [&](const GrayImage& i) { return RidgeContrast(m, i); };
  const Measure pieces = [&](const GrayImage& i) { return RidgePieces(m, i); };
  const Measure dark_valleys = [&](const GrayImage& i) { return DarkValleys(m, i); };
  const Measure light_ridges = [&](const GrayImage& i) { return LightRidges(m, i); };
  const Measure background = [&](const GrayImage& i) { return BackgroundSpread(plain, i); };
  const Measure block_spread = [&](const GrayImage& i) { return BlockContrastSpread(plain, i); };
  enum Change { kRises, kFalls, kKeeps };
  struct Case {
    const char* effect;
    double CaptureConditions::*field;
    const Measure* measure;
    // kRises: after >= before * scale + margin; kFalls: after <= before *
    // scale - margin; kKeeps: after within margin of before.
    Change change;
    double scale;
    double margin;
  };
  const Case cases[] = {
      {"dry skin lowers ridge contrast", &CaptureConditions::dryness, &contrast, kFalls, 0.75, 0},
      {"dry skin breaks ridges into pieces", &CaptureConditions::dryness, &pieces, kRises, 2, 0},
      {"wet skin darkens valleys", &CaptureConditions::wetness, &dark_valleys, kRises, 1, 0.1},
      {"wet skin keeps ridges dark", &CaptureConditions::wetness, &light_ridges, kKeeps, 1, 0.02},
      {"pores open light dots in ridges", &CaptureConditions::pores, &light_ridges, kRises, 1,
       0.004},
      {"pores leave valleys light", &CaptureConditions::pores, &dark_valleys, kKeeps, 1, 0.005},
      {"pores leave the platen alone", &CaptureConditions::pores, &background, kKeeps, 1, 0.5},
      {"background texture mottles the platen", &CaptureConditions::background, &background, kRises,
       1, 1.5},
      {"smudges darken parts of the platen", &CaptureConditions::smudges, &background, kRises, 1,
       1.0},
      {"contrast wanders across the print", &CaptureConditions::contrast_variation, &block_spread,
       kRises, 1.5, 0.05},
  };
  for (const Case& c : cases) {
    ImpressionParams params = Plain();
    params.conditions.*c.field = 0.9;
    const Impression affected = Take(m, params);
    const double before = (*c.measure)(plain.image);
    const double after = (*c.measure)(affected.image);
    switch (c.change) {
      case kRises:
        EXPECT_GE(after, before * c.scale + c.margin)
            << c.effect << ": " << before << " -> " << after;
        break;
      case kFalls:
        EXPECT_LE(after, before * c.scale - c.margin)
            << c.effect << ": " << before << " -> " << after;
        break;
      case kKeeps:
        EXPECT_NEAR(after, before, c.margin) << c.effect;
        break;
    }
  }
}

TEST(CaptureConditionsTest, WetSkinDarkensValleysInBlobsNotEverywhere) {
  const MasterPrint& m = Master();
  ImpressionParams params = Plain();
  params.conditions.wetness = 0.8;
  const Impression wet = Take(m, params);
  // Share of dark valley pixels per 32 x 32 block of the middle.
  std::vector<double> shares;
  for (int by = kHeight / 2 - 64; by < kHeight / 2 + 64; by += 32) {
    for (int bx = kWidth / 2 - 64; bx < kWidth / 2 + 64; bx += 32) {
      shares.push_back(Share(
          [&](int x, int y) {
            return x >= bx && x < bx + 32 && y >= by && y < by + 32 && Valley(m, x, y);
          },
          [&](int x, int y) { return wet.image.at(x, y) < kMid; }));
    }
  }
  std::sort(shares.begin(), shares.end());
  EXPECT_GT(shares.back(), 0.4) << "some blocks sit in a blob";
  EXPECT_LT(shares.front(), 0.25) << "others do not";
}

TEST(CaptureConditionsTest, PoresAreSmallDotsOnTheRidges) {
  const MasterPrint& m = Master();
  ImpressionParams params = Plain();
  params.conditions.pores = 1;
  const Impression pored = Take(m, params);
  const std::vector<int> dots = RegionSizes(
      [&](int x, int y) { return Central(x, y) && Ridge(m, x, y) && pored.image.at(x, y) > kMid; });
  ASSERT_GT(dots.size(), 20u);
  int small = 0;
  for (int size : dots) small += size <= 12;
  EXPECT_GT(small, 0.9 * static_cast<double>(dots.size())) << "pores, not gaps";
}

// Pixels a mark lightened by more than 40 gray levels, as a point cloud:
// its spread along and across its main axis (standard deviations).
struct Spread {
  int pixels = 0;
  double along = 0;
  double across = 0;
};

Spread LightenedSpread(const GrayImage& before, const GrayImage& after) {
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  Spread s;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (after.at(x, y) - before.at(x, y) <= 40) continue;
      ++s.pixels;
      sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y;
    }
  }
  if (s.pixels < 2) return s;
  const double n = s.pixels;
  const double cxx = sxx / n - (sx / n) * (sx / n);
  const double cyy = syy / n - (sy / n) * (sy / n);
  const double cxy = sxy / n - (sx / n) * (sy / n);
  const double mid = (cxx + cyy) / 2;
  const double root = std::sqrt(std::max(0.0, mid * mid - (cxx * cyy - cxy * cxy)));
  s.along = std::sqrt(mid + root);
  s.across = std::sqrt(std::max(0.0, mid - root));
  return s;
}

// A copy of the shared master whose skin carries the first marks drawn that
// satisfy `wanted`.
MasterPrint WithMarks(const std::function<bool(const SkinMarks&)>& wanted) {
  MasterPrint master = Master();
  for (uint64_t seed = 1;; ++seed) {
    Random random(seed);
    SkinMarks marks = SkinMarks::Draw(master.shape, random);
    if (wanted(marks)) {
      master.marks = marks;
      return master;
    }
  }
}

TEST(CaptureConditionsTest, CreasesCutRidgesAlongALineAndScarsAlongABand) {
  const MasterPrint creased =
      WithMarks([](const SkinMarks& s) { return s.crease_count() == 1 && s.scar_count() == 0; });
  const MasterPrint scarred =
      WithMarks([](const SkinMarks& s) { return s.crease_count() == 0 && s.scar_count() == 1; });
  ImpressionParams params = Plain();
  params.conditions.marks = 1;
  const Spread crease = LightenedSpread(Take(creased, Plain()).image, Take(creased, params).image);
  const Spread scar = LightenedSpread(Take(scarred, Plain()).image, Take(scarred, params).image);
  ASSERT_GT(crease.pixels, 40) << "the crease cuts ridges";
  ASSERT_GT(scar.pixels, 40) << "the scar cuts ridges";
  // A crease is a thin line: long along, a pixel or two across.
  EXPECT_GT(crease.along, 6 * crease.across) << crease.along << " x " << crease.across;
  EXPECT_LT(crease.across, 3.0);
  // A scar is a wider band.
  EXPECT_GT(scar.across, crease.across);
  EXPECT_GT(scar.along, 2 * scar.across) << scar.along << " x " << scar.across;
  // Without the condition the marks stay invisible.
  EXPECT_EQ(Take(creased, Plain()).image, Take(Master(), Plain()).image);
}

// Number of 8 x 8 blocks holding ink (some pixel darker than the middle gray).
int InkedBlocks(const GrayImage& image) {
  int blocks = 0;
  for (int by = 0; by + 8 <= kHeight; by += 8) {
    for (int bx = 0; bx + 8 <= kWidth; bx += 8) {
      bool ink = false;
      for (int y = by; y < by + 8 && !ink; ++y) {
        for (int x = bx; x < bx + 8 && !ink; ++x) ink = image.at(x, y) < kMid;
      }
      blocks += ink;
    }
  }
  return blocks;
}

TEST(CaptureConditionsTest, SoftOutlineContactGrowsWithPressure) {
  const MasterPrint& m = Master();
  auto inked = [&](double soft, double pressure) {
    ImpressionParams params = Plain();
    params.conditions.soft_outline = soft;
    params.pressure = pressure;
    return InkedBlocks(Take(m, params).image);
  };
  const int light = inked(1, -0.3);
  const int normal = inked(1, 0);
  const int heavy = inked(1, 0.3);
  EXPECT_LT(light, 0.92 * normal);
  EXPECT_GT(heavy, 1.05 * normal);
  // The hard outline shows the whole finger at any pressure.
  EXPECT_NEAR(inked(0, -0.3), inked(0, 0.3), 0.03 * inked(0, 0));
}

TEST(CaptureConditionsTest, SoftOutlineFadesTowardsTheEdge) {
  const MasterPrint& m = Master();
  // Ridge contrast (valley minus ridge gray) in rings by distance from the
  // finger's centre, as a share of the contrast near the centre.
  auto edge_contrast = [&](double soft) {
    ImpressionParams params = Plain();
    params.conditions.soft_outline = soft;
    const Impression im = Take(m, params);
    const FingerShape& shape = m.shape;
    double ridge[2] = {0, 0}, valley[2] = {0, 0};
    int nr[2] = {0, 0}, nv[2] = {0, 0};
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        // Along rays from the centre, scaled so the outline lies near 1 (the
        // outline is not an ellipse below the centre; stay above it).
        const double u = (x + 0.5 - shape.centre().x) / shape.half_width();
        const double v = (y + 0.5 - shape.centre().y) / shape.top_height();
        if (y + 0.5 > shape.centre().y) continue;
        const double r = std::hypot(u, v);
        const int ring = r < 0.5 ? 0 : (r > 0.88 && r < 0.96 ? 1 : -1);
        if (ring < 0) continue;
        if (Ridge(m, x, y)) ridge[ring] += im.image.at(x, y), ++nr[ring];
        if (Valley(m, x, y)) valley[ring] += im.image.at(x, y), ++nv[ring];
      }
    }
    const double centre = valley[0] / nv[0] - ridge[0] / nr[0];
    const double edge = valley[1] / nv[1] - ridge[1] / nr[1];
    return edge / centre;
  };
  const double hard = edge_contrast(0);
  const double soft = edge_contrast(1);
  EXPECT_GT(hard, 0.8) << "a hard outline prints fully up to its edge";
  EXPECT_LT(soft, hard - 0.3) << "a soft one fades";
}

TEST(CaptureConditionsTest, ConditionsOutsideTheirRangeAreRefused) {
  ImpressionParams params = Plain();
  params.conditions.dryness = 1.5;
  EXPECT_FALSE(Generator().Impress(Master(), params, 1).ok());
  params.conditions.dryness = 0;
  params.conditions.smudges = -0.1;
  EXPECT_FALSE(Generator().Impress(Master(), params, 1).ok());
  params.conditions.smudges = std::nan("");
  EXPECT_FALSE(Generator().Impress(Master(), params, 1).ok());
}

Impression PresetImpression(ImpressionPreset preset, uint64_t seed) {
  Random random(seed);
  const auto params = Generator().RandomImpressionParams(Master(), 1.0, random, preset).value();
  return Generator().Impress(Master(), params, seed).value();
}

TEST(ImpressionPresetTest, EveryPresetIsDeterministicAndVariesWithTheSeed) {
  for (ImpressionPreset preset : kImpressionPresets) {
    const std::string name(ImpressionPresetName(preset));
    const Impression a = PresetImpression(preset, 8);
    const Impression b = PresetImpression(preset, 8);
    EXPECT_EQ(a.image, b.image) << name;
    EXPECT_EQ(a.minutiae, b.minutiae) << name;
    EXPECT_EQ(a.contact, b.contact) << name;
    EXPECT_NE(a.image, PresetImpression(preset, 9).image) << name;
  }
}

TEST(ImpressionPresetTest, CleanIsTheDefaultAndPristineHasNoNoise) {
  Random plain_random(4);
  Random clean_random(4);
  Random pristine_random(4);
  const auto plain = Generator().RandomImpressionParams(Master(), 1.0, plain_random).value();
  const auto clean =
      Generator()
          .RandomImpressionParams(Master(), 1.0, clean_random, ImpressionPreset::kClean)
          .value();
  const auto pristine =
      Generator()
          .RandomImpressionParams(Master(), 1.0, pristine_random, ImpressionPreset::kPristine)
          .value();
  EXPECT_EQ(Take(Master(), plain, 4).image, Take(Master(), clean, 4).image);
  EXPECT_FALSE(clean.conditions.Any());
  EXPECT_GT(clean.noise, 0);
  EXPECT_EQ(pristine.noise, 0);
  EXPECT_FALSE(pristine.conditions.Any());
  EXPECT_EQ(pristine.pose.rotation, clean.pose.rotation) << "the preset leaves the placement";
}

TEST(ImpressionPresetTest, EveryPresetRendersOnSmallAndOddSizes) {
  // Patch fields, smudges and marks reach past small images; they must stay
  // inside them (the sanitizer builds check the memory accesses).
  for (const auto [width, height] : {std::array{96, 96}, std::array{101, 203}}) {
    GeneratorSettings settings;
    settings.width = width;
    settings.height = height;
    const FingerprintGenerator generator = FingerprintGenerator::Create(settings).value();
    const MasterPrint master = generator.Master(5, std::nullopt);
    for (ImpressionPreset preset : kImpressionPresets) {
      Random random(3);
      const auto params = generator.RandomImpressionParams(master, 1.0, random, preset).value();
      const auto impression = generator.Impress(master, params, 3);
      ASSERT_TRUE(impression.ok()) << ImpressionPresetName(preset);
      EXPECT_EQ(impression.value().image.width(), width);
      EXPECT_EQ(impression.value().image.height(), height);
    }
  }
}

TEST(ImpressionPresetTest, NamesRoundTrip) {
  for (ImpressionPreset preset : kImpressionPresets) {
    EXPECT_EQ(ParseImpressionPreset(ImpressionPresetName(preset)), preset);
  }
  EXPECT_FALSE(ParseImpressionPreset("Realistic").has_value());
  EXPECT_FALSE(ParseImpressionPreset("").has_value());
}

}  // namespace
}  // namespace sim::fingerprint

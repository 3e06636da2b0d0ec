// PressedOnPlaten: a print file's grays as a finger pressed on a platen shows
// them. Prints already at full ink on white stay exactly as they are (every
// generated preset among them); light and faint ones are stretched so their
// darkest ridges are ink and their ground white, the ridge pattern kept.
#include "sim/fingerprint/pressed_print.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "sim/fingerprint/fingerprint_generator.h"
#include "sim/fingerprint/impression_preset.h"
#include "sim/fingerprint/random.h"

// A namespace of its own: the test program compiles its sources in batches.
namespace sim::fingerprint::pressed_print_test {
namespace {

constexpr int kWidth = 256;
constexpr int kHeight = 320;

const FingerprintGenerator& Generator() {
  static const FingerprintGenerator generator = [] {
    GeneratorSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    return FingerprintGenerator::Create(settings).value();
  }();
  return generator;
}

Impression Generated(ImpressionPreset preset, uint64_t seed) {
  const MasterPrint master = Generator().Master(seed, std::nullopt);
  ImpressionParams params;
  Random random(seed);
  ApplyImpressionPreset(preset, master.shape, 0.5, random, params);
  return Generator().Impress(master, params, seed).value();
}

// `print` with its grays carried linearly onto [ink, ground].
GrayImage Lightened(const GrayImage& image, int ink, int ground) {
  GrayImage out = image;
  for (uint8_t& gray : out.cells())
    gray = static_cast<uint8_t>(ink + std::lround(gray * (ground - ink) / 255.0));
  return out;
}

// The grays at the 1st percentile where the skin touches and at the 99th
// overall, and the correlation of two images' grays.
int TouchingInk(const Impression& print) {
  std::vector<uint8_t> grays;
  for (size_t i = 0; i < print.image.cells().size(); ++i)
    if (print.contact.cells()[i]) grays.push_back(print.image.cells()[i]);
  std::sort(grays.begin(), grays.end());
  return grays[grays.size() / 100];
}

int Ground(const GrayImage& image) {
  std::vector<uint8_t> grays = image.cells();
  std::sort(grays.begin(), grays.end());
  return grays[grays.size() * 99 / 100];
}

double Correlation(const GrayImage& a, const GrayImage& b) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  const double n = static_cast<double>(a.cells().size());
  for (size_t i = 0; i < a.cells().size(); ++i) {
    const double x = a.cells()[i], y = b.cells()[i];
    sa += x, sb += y, saa += x * x, sbb += y * y, sab += x * y;
  }
  const double va = saa / n - sa * sa / n / n, vb = sbb / n - sb * sb / n / n;
  return (sab / n - sa * sb / n / n) / std::sqrt(va * vb);
}

TEST(PressedOnPlaten, PrintsAtFullInkOnWhiteStayAsTheyAre) {
  // The virtual scanners' own prints and the demonstration's: pristine and
  // clean impressions.
  for (ImpressionPreset preset : {ImpressionPreset::kPristine, ImpressionPreset::kClean}) {
    for (uint64_t seed : {3u, 8u}) {
      SCOPED_TRACE(std::string(ImpressionPresetName(preset)) + ", seed " + std::to_string(seed));
      const Impression print = Generated(preset, seed);
      const Impression pressed = PressedOnPlaten(print);
      EXPECT_EQ(pressed.image, print.image);
      EXPECT_EQ(pressed.contact, print.contact);
      EXPECT_EQ(pressed.minutiae.size(), print.minutiae.size());
    }
  }
  // The prints the virtual scanners make for themselves, at each one's size.
  struct Size {
    int width, height;
  };
  for (const Size size : {Size{280, 320}, Size{288, 320}, Size{260, 340}, Size{320, 480},
                          Size{315, 354}, Size{364, 464}}) {
    GeneratorSettings settings;
    settings.width = size.width;
    settings.height = size.height;
    const auto generator = FingerprintGenerator::Create(settings).value();
    for (uint64_t seed : {1u, 44u}) {
      SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) + ", seed " +
                   std::to_string(seed));
      const Impression print =
          generator.Impress(generator.Master(seed, std::nullopt), ImpressionParams{}, seed).value();
      EXPECT_EQ(PressedOnPlaten(print).image, print.image);
    }
  }
  // Two grays only: black ridges on white.
  GrayImage stripes(40, 40, 255);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; x += 8) stripes.at(x, y) = 0;
  EXPECT_EQ(PressedOnPlaten(stripes), stripes);
}

TEST(PressedOnPlaten, LightAndFaintPrintsComeBackAtFullInk) {
  struct Case {
    const char* what;
    Impression print;
  };
  const Impression clean = Generated(ImpressionPreset::kClean, 5);
  const auto lightened = [&](int ink, int ground) {
    Impression light = clean;
    light.image = Lightened(clean.image, ink, ground);
    return light;
  };
  const Case cases[] = {
      {"a light scan: ridges from 110 on 250", lightened(110, 250)},
      {"a faint print: ridges from 150 on 245", lightened(150, 245)},
      {"dark ridges on a gray ground: 20 on 200", lightened(20, 200)},
      {"a dry finger's faint ridges", Generated(ImpressionPreset::kDry, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(TouchingInk(c.print) > kPressedInkLevel || Ground(c.print.image) < kBarePlatenLevel)
        << "the case is lighter than a pressed finger";
    const Impression pressed = PressedOnPlaten(c.print);
    EXPECT_EQ(pressed.contact, c.print.contact);
    EXPECT_LE(TouchingInk(pressed), 2) << "the darkest ridges: full ink";
    EXPECT_GE(Ground(pressed.image), 253) << "the ground: white";
    EXPECT_GT(Correlation(pressed.image, c.print.image), 0.99) << "the same ridges";
  }
}

TEST(PressedOnPlaten, InkIsMeasuredWhereTheSkinTouches) {
  // A light print whose only dark pixels lie outside the touching area (a
  // smudge on the platen) is stretched by the grays of the finger.
  Impression print;
  print.image = GrayImage(60, 60, 250);
  print.contact = Grid<uint8_t>(60, 60, 0);
  for (int y = 10; y < 50; ++y)
    for (int x = 10; x < 50; ++x) {
      print.contact.at(x, y) = 1;
      print.image.at(x, y) = x % 6 < 3 ? 120 : 230;
    }
  for (int x = 0; x < 60; ++x) print.image.at(x, 2) = 0;  // outside the contact
  const Impression pressed = PressedOnPlaten(print);
  EXPECT_EQ(pressed.image.at(12, 30), 0) << "a ridge: full ink";
  EXPECT_EQ(pressed.image.at(57, 57), 255) << "the ground: white";
  EXPECT_GT(pressed.image.at(15, 30), 200) << "a valley stays light";
  // Without a contact grid every pixel counts: the smudge is the ink, and the
  // print already reaches it.
  EXPECT_EQ(PressedOnPlaten(print.image), print.image);
}

TEST(PressedOnPlaten, BlankAndEmptyImagesStayAsTheyAre) {
  for (uint8_t level : {uint8_t{0}, uint8_t{128}, uint8_t{255}}) {
    const GrayImage flat(30, 20, level);
    EXPECT_EQ(PressedOnPlaten(flat), flat) << int{level};
  }
  EXPECT_EQ(PressedOnPlaten(GrayImage()), GrayImage());
  // Grain on a blank page: no ridges to darken.
  GrayImage grain(30, 20, 250);
  for (int x = 0; x < 30; x += 3) grain.at(x, 10) = 240;
  EXPECT_EQ(PressedOnPlaten(grain), grain);
}

}  // namespace
}  // namespace sim::fingerprint::pressed_print_test

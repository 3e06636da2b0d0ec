/*
 * Tests the way from a gray image to a fingerprint template, first in single steps and then
 * through the C API. PlanScaling turns the caller's size and resolution into a working size, and
 * CoreHint uses the same plan backwards to judge where the core lies in the caller's image. The
 * API tests set mode, template type or template size on a handle before QVE_Extract, then read the
 * result back with QVE_GetFeatureNumber on that handle, which reads a template according to the
 * type set there. Encryption is tested separately on plain bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/compact_template.h"
#include "engine/core/extractor_context.h"
#include "engine/core/minutia_set.h"
#include "image_api/extraction_steps.h"
#include "image_api/extractor_registry.h"
#include "image_api/qve_api.h"
#include "image_api/tests/qve_test_support.h"
#include "image_api/tests/test_decoders.h"

namespace image_api {
namespace {

using testing::Extractor;

TEST(ExtractionStepsTest, ScalingToTheWorkingResolution) {
  struct Case {
    int resolution;
    int working;
    bool scale_108;
    int width;
    int height;
    const char* why;
  };
  // Each size is scaled and cut down to a whole number. For 108 percent on top of 550, 300 * 550 /
  // 500 = 330 and 330 * 108 / 100 = 356.4, giving 356. For 333 dpi, 300 * 500 / 333 = 450.45,
  // giving 450.
  const Case cases[] = {
      {500, 500, false, 300, 400, "same resolution keeps the size"},
      {500, 550, false, 330, 440, "working resolution 550"},
      {500, 550, true, 356, 475, "108 percent on top of 550"},
      {1000, 500, false, 150, 200, "1000 dpi card halves"},
      {333, 500, false, 450, 600, "integer division throughout"},
  };
  for (const auto& c : cases) {
    const auto plan = PlanScaling(300, 400, c.resolution, c.working, c.scale_108);
    ASSERT_TRUE(plan) << c.why;
    EXPECT_EQ(plan->width, c.width) << c.why;
    EXPECT_EQ(plan->height, c.height) << c.why;
    // Compares target / source with the wanted ratio by cross-multiplying, so no rounding enters,
    // and in 64 bits, so the products cannot overflow. With 500 to 550 dpi and 108 percent the
    // ratio must be exactly 59400 / 50000. Width and height may be rounded down, but the
    // resolutions must not lose anything, since core positions are scaled back with them.
    EXPECT_EQ(int64_t{plan->target_resolution} * c.resolution * (c.scale_108 ? 100 : 1),
              int64_t{plan->source_resolution} * c.working * (c.scale_108 ? 108 : 1))
        << c.why << ": the ratio is kept";
  }
  // At 1 dpi the image would grow 500 times to 150000 x 200000 pixels, so no plan is returned.
  // Callers have to test the plan before using it.
  EXPECT_FALSE(PlanScaling(300, 400, 1, 500, false)) << "a tiny resolution would explode";
  // 1 * 500 / 5000 is 0 in integer division, and an image without pixels cannot be worked on.
  EXPECT_FALSE(PlanScaling(1, 1, 5000, 500, false)) << "scaled to nothing";
  // The resolution is the divisor, so zero has to be refused before any scaling.
  EXPECT_FALSE(PlanScaling(300, 400, 0, 500, false));
}

// Builds an image as runs of equal pixels from pairs of gray level and pixel count. The total of
// the counts is the image size, which matters for cases that test a share of the pixels.
std::vector<uint8_t> Levels(std::initializer_list<std::pair<uint8_t, int>> counts) {
  std::vector<uint8_t> pixels;
  for (const auto& [level, n] : counts) pixels.insert(pixels.end(), static_cast<size_t>(n), level);
  return pixels;
}

TEST(ExtractionStepsTest, GrayLevelTest) {
  struct Case {
    std::vector<uint8_t> pixels;
    bool passes;
    const char* why;
  };
  // Two rules are probed on both sides of their limits: at least five levels must have more than
  // 10 pixels each, and no level may cover more than 80 percent. In the first pair no level passes
  // 25 percent, so only the count of levels decides. In the second pair both images have 1000
  // pixels, where 801 is too many and 800 is still accepted.
  const Case cases[] = {
      {std::vector<uint8_t>(1000, 128), false, "a single gray value"},
      {Levels({{10, 100}, {20, 100}, {30, 100}, {40, 100}, {50, 10}}), false,
       "four levels above 10 pixels, the fifth has exactly 10"},
      {Levels({{10, 100}, {20, 100}, {30, 100}, {40, 100}, {50, 11}}), true,
       "five levels above 10 pixels"},
      {Levels({{10, 801}, {20, 50}, {30, 50}, {40, 50}, {50, 49}}), false,
       "one level above 80 percent"},
      {Levels({{10, 800}, {20, 50}, {30, 50}, {40, 50}, {50, 50}}), true,
       "one level at exactly 80 percent"},
  };
  for (const auto& c : cases) EXPECT_EQ(PassesGrayLevelTest(c.pixels), c.passes) << c.why;
}

TEST(ExtractionStepsTest, CoreHints) {
  struct Case {
    // Type 1 marks a core and 255 a delta, as the cases below use them.
    std::vector<std::array<int, 3>> points;  // x, y, type
    int expected;
    const char* why;
  };
  // A 400 x 400 image, quarters at 100 and 300.
  const Case cases[] = {
      {{}, kQveCoreNotDetected, "no singular point"},
      {{{200, 200, 255}}, kQveCoreNotDetected, "only a delta"},
      {{{200, 200, 1}}, kQveOk, "core in the middle"},
      {{{50, 50, 1}}, kQveMoveRightBottom, "upper left"},
      {{{50, 200, 1}}, kQveMoveRight, "left"},
      {{{50, 350, 1}}, kQveMoveRightTop, "lower left"},
      {{{200, 50, 1}}, kQveMoveBottom, "top"},
      {{{200, 350, 1}}, kQveMoveTop, "bottom"},
      {{{350, 50, 1}}, kQveMoveLeftBottom, "upper right"},
      {{{350, 200, 1}}, kQveMoveLeft, "right"},
      {{{350, 350, 1}}, kQveMoveLeftTop, "lower right"},
      {{{100, 300, 1}}, kQveOk, "exactly on the quarters counts as the middle"},
      {{{99, 200, 1}}, kQveMoveRight, "just inside the left quarter"},
      {{{0, 0, 1}, {400, 400, 1}, {50, 50, 255}}, kQveOk, "mean of the cores, deltas ignored"},
  };
  // Equal resolutions and an unchanged size make the plan an identity, so the coordinates in the
  // table are directly those of the caller's image.
  const ScalePlan same{400, 400, 500, 500};
  const engine::ExtractorContext settings;  // 500 dpi throughout, no crop
  for (const auto& c : cases) {
    // Zeroed for each case, so no points are carried over from the row before.
    engine::ExtractionInfo info{};
    info.singularCount = static_cast<int>(c.points.size());
    for (size_t i = 0; i < c.points.size(); ++i) {
      info.singularX[i] = static_cast<int16_t>(c.points[i][0]);
      info.singularY[i] = static_cast<int16_t>(c.points[i][1]);
      info.singularType[i] = static_cast<uint8_t>(c.points[i][2]);
    }
    EXPECT_EQ(CoreHint(info, settings, same, 400, 400), c.expected) << c.why;
  }
}

TEST(ExtractionStepsTest, CoreHintAddsTheCropAndScalesBack) {
  engine::ExtractionInfo info{};
  info.singularCount = 1;
  info.singularType[0] = 1;
  info.singularX[0] = 20;
  info.singularY[0] = 100;
  // Crop origin (80, 0) puts the core at (100, 100) of a 200 x 200 working
  // image: the middle. The caller's 1000 dpi image is 400 x 400.
  const ScalePlan halved{200, 200, 1000, 500};
  engine::ExtractorContext settings;
  // 20 + 80 = 100 in the working image, which is 200 of the caller's 400 pixels. The crop has to
  // be added before scaling, as it is measured in working pixels.
  settings.cropX = 80;
  EXPECT_EQ(CoreHint(info, settings, halved, 400, 400), kQveOk);
  // Now x 20 becomes 40, left of the quarter line at 100, while y stays at 200. That is why the
  // hint is purely horizontal.
  settings.cropX = 0;
  EXPECT_EQ(CoreHint(info, settings, halved, 400, 400), kQveMoveRight)
      << "without the crop the core lies in the left quarter";
  settings.cropX = 80;
  // The count may exceed the size of the arrays, so it has to be limited before the loop over the
  // points. The one real core sits in the first slot and must still be found; the other slots were
  // zeroed and their type 0 is not a core.
  info.singularCount = 200;  // corrupt count: only the real capacity is read
  EXPECT_NE(CoreHint(info, settings, halved, 400, 400), kQveCoreNotDetected);
}

// The extractor reports the core at its output resolution (500 dpi); every
// mode's settings and scaling bring it back to the caller's pixels. In the
// 550 dpi modes the 500 dpi position of a 500 dpi caller is its own pixel
// position; in mode 1002 the 108 percent magnification is undone as well.
TEST(ExtractionStepsTest, CoreHintInEveryMode) {
  struct Case {
    int mode;
    int resolution;  // of the caller's image
    int size;        // width and height of the caller's image
    int core_x;      // as the extractor reports it, at 500 dpi
    int expected;
    const char* why;
  };
  // The rows place x close to the quarter lines, so a missing or doubled conversion changes the
  // hint. In mode 1002, 326 / 1.08 is 301.8 and falls beyond 300, while 310 / 1.08 is 287 and
  // stays in the middle half. At 1000 dpi the quarter lines lie at 200 and 600, and x 105 doubles
  // to 210.
  const Case cases[] = {
      {1001, 500, 400, 105, kQveOk, "550 dpi: x 105 is inside the middle half"},
      {1001, 500, 400, 310, kQveMoveLeft, "550 dpi: x 310 is in the right quarter"},
      {1001, 500, 400, 99, kQveMoveRight, "550 dpi: x 99 is in the left quarter"},
      {1002, 500, 400, 105, kQveMoveRight, "108 percent: x 105 is the caller's 97"},
      {1002, 500, 400, 310, kQveOk, "108 percent: x 310 is the caller's 287"},
      {1002, 500, 400, 326, kQveMoveLeft, "108 percent: x 326 is the caller's 301"},
      {1003, 500, 400, 105, kQveOk, "550 dpi: x 105 is inside the middle half"},
      {1003, 500, 400, 310, kQveMoveLeft, "550 dpi: x 310 is in the right quarter"},
      {1004, 500, 400, 105, kQveOk, "550 dpi"},
      {1004, 500, 400, 310, kQveMoveLeft, "550 dpi"},
      {1005, 500, 400, 105, kQveOk, "550 dpi"},
      {1005, 500, 400, 310, kQveMoveLeft, "550 dpi"},
      {1006, 500, 400, 105, kQveOk, "550 dpi"},
      {1006, 500, 400, 310, kQveMoveLeft, "550 dpi"},
      {1007, 500, 400, 105, kQveOk, "500 dpi: nothing converted"},
      {1007, 500, 400, 310, kQveMoveLeft, "500 dpi: nothing converted"},
      {1008, 500, 400, 105, kQveOk, "500 dpi: nothing converted"},
      {1008, 500, 400, 310, kQveMoveLeft, "500 dpi: nothing converted"},
      {1007, 1000, 800, 105, kQveOk, "1000 dpi caller: x 105 is the caller's 210 of 800"},
      {1007, 1000, 800, 95, kQveMoveRight, "1000 dpi caller: x 95 is the caller's 190 of 800"},
      {1003, 1000, 800, 105, kQveOk, "1000 dpi caller, 550 dpi working resolution"},
      {1003, 1000, 800, 310, kQveMoveLeft, "1000 dpi caller, 550 dpi working resolution"},
  };
  for (const auto& c : cases) {
    Extractor e;
    ASSERT_EQ(QVE_SetMode(e.get(), c.mode), kQveOk);
    // The settings are taken from the handle after QVE_SetMode, so the test covers what each mode
    // really sets up and not a copy of those values.
    const engine::ExtractorContext& settings =
        ExtractorRegistry::Instance().Find(e.get())->settings;
    // The 108 percent step is not part of the working resolution and is passed separately, derived
    // from the mode.
    const auto plan = PlanScaling(c.size, c.size, c.resolution, settings.workResolution,
                                  c.mode == kQveModeScaled108);
    ASSERT_TRUE(plan) << c.why;
    engine::ExtractionInfo info{};
    info.singularCount = 1;
    info.singularType[0] = 1;
    info.singularX[0] = static_cast<int16_t>(c.core_x);
    // Half the image height expressed at 500 dpi, which is 200 for both image sizes used here.
    // Even after mode 1002 divides it by 1.08 it is about 185 and still in the middle half, so
    // only x decides the hint.
    info.singularY[0] = static_cast<int16_t>(c.size * 500 / c.resolution / 2);
    EXPECT_EQ(CoreHint(info, settings, *plan, c.size, c.size), c.expected)
        << "mode " << c.mode << ": " << c.why;
  }
}

TEST(QveExtractTest, ArgumentChecks) {
  Extractor e;
  const auto image = testing::RidgeImage(300, 400);
  std::vector<uint8_t> buffer(1024);
  int length = 0, quality = 0;
  // Each row spoils one argument. The template type is part of the row because the need for a
  // length output is tested for the two standard formats.
  struct Case {
    const unsigned char* image;
    int resolution;
    unsigned char* buffer;
    int* length;
    int* quality;
    int template_type;
    int expected;
    const char* why;
  };
  // A null image gives kQveError, unlike the other bad arguments, which give
  // kQveInvalidParameters. Callers that tell the two codes apart depend on this.
  const Case cases[] = {
      {nullptr, 500, buffer.data(), &length, &quality, 2001, kQveError, "null image"},
      {image.data(), 0, buffer.data(), &length, &quality, 2001, kQveInvalidParameters,
       "resolution 0"},
      {image.data(), -500, buffer.data(), &length, &quality, 2001, kQveInvalidParameters,
       "negative resolution"},
      {image.data(), 500, nullptr, &length, &quality, 2001, kQveInvalidParameters,
       "null template buffer"},
      {image.data(), 500, buffer.data(), &length, nullptr, 2001, kQveInvalidParameters,
       "null quality"},
      {image.data(), 500, buffer.data(), nullptr, &quality, 2002, kQveInvalidParameters,
       "ISO needs a length output"},
      {image.data(), 500, buffer.data(), nullptr, &quality, 2003, kQveInvalidParameters,
       "ANSI needs a length output"},
  };
  for (const auto& c : cases) {
    // The type is set again for every row, since the handle is shared and would otherwise keep the
    // type of the row before.
    ASSERT_EQ(QVE_SetTemplateType(e.get(), c.template_type), kQveOk);
    EXPECT_EQ(
        QVE_Extract(e.get(), c.image, 300, 400, c.resolution, c.buffer, 1024, c.length, c.quality),
        c.expected)
        << c.why;
  }
}

TEST(QveExtractTest, FlatImagesAreRejectedBeforeExtraction) {
  Extractor e;
  // One gray value fails the gray level test. Size and resolution are ordinary, so nothing else
  // can cause the refusal.
  std::vector<uint8_t> flat(300 * 400, 200);
  std::vector<uint8_t> buffer(1024);
  // Starting at -1 shows whether the extractor ran, because a real quality lies between 0 and 100.
  int length = 0, quality = -1;
  EXPECT_EQ(
      QVE_Extract(e.get(), flat.data(), 300, 400, 500, buffer.data(), 1024, &length, &quality),
      kQveExtractionFailed);
  EXPECT_EQ(quality, -1) << "the extractor never ran";
}

// A compact template of `count` minutiae made by the engine's writer.
std::vector<uint8_t> CompactTemplate(int count) {
  std::unique_ptr<engine::MinutiaSet> set;
  std::unique_ptr<engine::ExtractionInfo> info;
  engine::CreateMinutiaSet(&set, &info);
  set->blockWidth = 20;
  set->blockHeight = 20;
  for (auto& row : set->blockMap) row.fill(10);
  set->count = count;
  for (int i = 0; i < count; ++i) {
    // Steps of 11 and 7 pixels give every minutia its own position. For 17 minutiae the last one
    // is at (196, 142) with angle 208.
    set->x[i] = static_cast<int16_t>(20 + 11 * i);
    set->y[i] = static_cast<int16_t>(30 + 7 * i);
    set->angle[i] = static_cast<int16_t>(i * 13 % 360);
  }
  engine::ExtractorContext settings;
  engine::InitExtractorContext(&settings);
  // The writer gets a buffer of the largest template size, since the final length is known only
  // after writing. It is then read from the template itself and the vector is cut to it.
  std::vector<uint8_t> bytes(kQveMaxTemplateSize);
  engine::WriteCompactTemplate(&settings, set.get(), 0x42, bytes.data(), 384);
  bytes.resize(static_cast<size_t>(engine::CompactTemplateSize(bytes.data())));
  return bytes;
}

TEST(QveTemplateTest, FeatureNumberOfCompactTemplates) {
  Extractor e;
  const auto bytes = CompactTemplate(17);
  int count = -1;
  ASSERT_EQ(QVE_GetFeatureNumber(e.get(), bytes.data(), static_cast<int>(bytes.size()), &count),
            kQveOk);
  EXPECT_EQ(count, 17);
  // A template the check refuses still gives result 0; the count is what a
  // read bounded by the given length finds: the whole records present.
  auto bad_layout = bytes;
  bad_layout[0] = 0x46;
  struct Case {
    const std::vector<uint8_t>* bytes;
    size_t length;
    int expected_count;
    const char* why;
  };
  // Records of 5 bytes follow an 8-byte header, so 17 of them end at byte 93 and the map comes
  // after them. With 8 + 3 * 5 + 2 = 25 bytes, (25 - 8) / 5 leaves three whole records, and the
  // fourth is not counted. Fewer than 8 bytes hold no header, so nothing can be counted.
  const Case cases[] = {
      {&bytes, bytes.size() - 1, 17, "map cut short: every record is still there"},
      {&bytes, 8 + 3 * 5 + 2, 3, "cut inside the fourth record"},
      {&bytes, 8, 0, "the header alone"},
      {&bytes, 4, 0, "not even a header"},
      {&bad_layout, bad_layout.size(), 0, "6-byte records: none can be read"},
  };
  for (const auto& c : cases) {
    // Copied to exactly `length` bytes, so a read past them is caught.
    const std::vector<uint8_t> given(c.bytes->begin(),
                                     c.bytes->begin() + static_cast<std::ptrdiff_t>(c.length));
    // Reset so that an expected 0 has to be written by the call and cannot be left from an earlier
    // row.
    count = -1;
    EXPECT_EQ(QVE_GetFeatureNumber(e.get(), given.data(), static_cast<int>(given.size()), &count),
              kQveOk)
        << c.why;
    EXPECT_EQ(count, c.expected_count) << c.why;
  }
  // Only bad arguments change the result code: a null pointer or a negative length. Damaged
  // template data, as in the rows above, shows in the count alone.
  EXPECT_EQ(QVE_GetFeatureNumber(e.get(), nullptr, 10, &count), kQveInvalidParameters);
  EXPECT_EQ(QVE_GetFeatureNumber(e.get(), bytes.data(), 10, nullptr), kQveInvalidParameters);
  EXPECT_EQ(QVE_GetFeatureNumber(e.get(), bytes.data(), -1, &count), kQveInvalidParameters);
}

TEST(QveTemplateTest, EncryptionNeedsRoomForThePaddedLength) {
  Extractor e;
  const std::vector<uint8_t> input(33, 7);
  struct Case {
    int capacity;
    bool fits;
    const char* why;
  };
  // 33 bytes need 64, not the 48 that rounding up to 16-byte blocks would give. The rows also
  // cover zero and negative capacities, which must not pass as large unsigned sizes.
  for (const Case c : {Case{63, false, "33 bytes pad to 64"}, Case{0, false, "no room"},
                       Case{-1, false, "negative capacity"}, Case{64, true, "exact"}}) {
    std::vector<uint8_t> output(64, 0xEE);
    // The length works both ways: it brings in the capacity and, on success, takes back the padded
    // length. A refusal leaves it as it was. Both calls share the variable, which works because
    // encryption leaves 64 in it, enough room for the decryption that follows.
    int length = c.capacity;
    const int encrypted = QVE_EncryptTemplate(e.get(), input.data(), 33, output.data(), &length);
    // The same 33 plain bytes are used as input here, as only the length rules matter for this
    // test: decryption pads and checks room just as encryption does.
    const int decrypted = QVE_DecryptTemplate(e.get(), input.data(), 33, output.data(), &length);
    if (c.fits) {
      EXPECT_EQ(encrypted, kQveOk) << c.why;
      EXPECT_EQ(decrypted, kQveOk) << c.why;
      EXPECT_EQ(length, 64) << c.why;
    } else {
      EXPECT_EQ(encrypted, kQveError) << c.why;
      EXPECT_EQ(decrypted, kQveError) << c.why;
      EXPECT_EQ(length, c.capacity) << c.why;
      EXPECT_EQ(output, std::vector<uint8_t>(64, 0xEE)) << c.why;
    }
  }
  int length = 64;
  std::vector<uint8_t> output(64);
  EXPECT_EQ(QVE_EncryptTemplate(e.get(), nullptr, 33, output.data(), &length),
            kQveInvalidParameters);
  EXPECT_EQ(QVE_EncryptTemplate(e.get(), input.data(), 33, nullptr, &length),
            kQveInvalidParameters);
  EXPECT_EQ(QVE_EncryptTemplate(e.get(), input.data(), 33, output.data(), nullptr),
            kQveInvalidParameters);
  EXPECT_EQ(QVE_EncryptTemplate(e.get(), input.data(), -1, output.data(), &length),
            kQveInvalidParameters);
}

std::vector<uint8_t> Encrypt(void* handle, const std::vector<uint8_t>& input) {
  std::vector<uint8_t> output(1024);
  // Must be set to the capacity before the call, because the function reads it before it writes
  // the result length.
  int length = static_cast<int>(output.size());
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be used
  // in a function that returns a vector.
  EXPECT_EQ(QVE_EncryptTemplate(handle, input.data(), static_cast<int>(input.size()), output.data(),
                                &length),
            kQveOk);
  output.resize(static_cast<size_t>(length));
  return output;
}

TEST(QveTemplateTest, EncryptionRoundTripAndKeys) {
  Extractor e, other;
  std::vector<uint8_t> input(33);
  // The values run from 1 to 161 and none is zero, so the data can be told from the zero padding
  // after decryption.
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 5 + 1);
  const auto sealed = Encrypt(e.get(), input);
  ASSERT_EQ(sealed.size(), 64u);
  // Equal output also shows that encryption adds nothing random: the same key and input give the
  // same bytes, and the comparison after the key change builds on that.
  EXPECT_EQ(Encrypt(other.get(), input), sealed) << "every new handle holds the same default key";
  std::vector<uint8_t> opened(64);
  int length = 64;
  ASSERT_EQ(QVE_DecryptTemplate(e.get(), sealed.data(), 64, opened.data(), &length), kQveOk);
  // The original length of 33 is not restored. A caller who needs it has to store it or read it
  // from the template.
  EXPECT_EQ(length, 64);
  EXPECT_TRUE(std::equal(input.begin(), input.end(), opened.begin()));
  EXPECT_TRUE(std::all_of(opened.begin() + 33, opened.end(), [](uint8_t b) { return b == 0; }))
      << "the zero padding stays";
  std::array<uint8_t, 32> key{};
  key[0] = 1;
  // The key belongs to the handle. Only the second handle changes, so data sealed by the first one
  // no longer opens with it.
  ASSERT_EQ(QVE_SetEncryptionKey(other.get(), key.data()), kQveOk);
  EXPECT_NE(Encrypt(other.get(), input), sealed);
  // A wrong key is not reported: the result is still kQveOk and only the content differs.
  EXPECT_EQ(QVE_DecryptTemplate(other.get(), sealed.data(), 64, opened.data(), &length), kQveOk);
  EXPECT_FALSE(std::equal(input.begin(), input.end(), opened.begin())) << "wrong key";
}

// A fingerprint card scanned at 1000 dpi.
std::vector<uint8_t> LoadCard(int* width, int* height) {
  // Room for 2550 x 2550 pixels, far more than the 743 x 775 card needs. The loader reports the
  // real size, and the vector is then cut to it.
  std::vector<uint8_t> image(2550 * 2550);
  EXPECT_EQ(QVE_LoadImageFromBMPFile(KIT_SOURCE_DIR "/image_api/tests/data/card0003_05.bmp",
                                     image.data(), static_cast<int>(image.size()), width, height),
            kQveOk);
  image.resize(static_cast<size_t>(*width) * static_cast<size_t>(*height));
  return image;
}

TEST(QveExtractTest, CompactTemplatesFromAFingerprintCard) {
  int width = 0, height = 0;
  const auto card = LoadCard(&width, &height);
  struct Case {
    int mode;
    int template_size;
    const char* why;
  };
  // The card is 743 x 775 at 1000 dpi, so a working resolution of 500 gives 371 x 387 pixels and
  // 550 gives 408 x 426. The rows vary scaling and template size together, from the smallest to
  // the largest template.
  const Case cases[] = {
      {1007, 384, "defaults"},
      {1007, 256, "smallest template size"},
      {1002, 1024, "108 percent scaling, largest template"},
      {1003, 384, "working resolution 550"},
  };
  for (const auto& c : cases) {
    // A new handle for each row keeps the mode and template size of one row from reaching the
    // next.
    Extractor e;
    ASSERT_EQ(QVE_SetMode(e.get(), c.mode), kQveOk) << c.why;
    ASSERT_EQ(QVE_SetParameter(e.get(), kQveParameterTemplateSize, &c.template_size), kQveOk);
    std::vector<uint8_t> buffer(1024, 0xEE);
    int length = 0, quality = -1;
    ASSERT_EQ(QVE_Extract(e.get(), card.data(), width, height, 1000, buffer.data(), 1024, &length,
                          &quality),
              kQveOk)
        << c.why;
    EXPECT_GT(length, engine::kCompactHeaderSize) << c.why;
    EXPECT_LE(length, c.template_size) << c.why;
    // The length the call reports must agree with the length the template states about itself,
    // because later readers may have only the template to go by.
    EXPECT_EQ(length, engine::CompactTemplateSize(buffer.data())) << c.why;
    EXPECT_EQ(buffer[static_cast<size_t>(length)], 0xEE) << c.why << ": wrote past the template";
    EXPECT_GE(quality, 0);
    EXPECT_LE(quality, 100);
    int count = 0;
    ASSERT_EQ(QVE_GetFeatureNumber(e.get(), buffer.data(), length, &count), kQveOk) << c.why;
    EXPECT_GT(count, 9) << c.why;
  }
}

TEST(QveExtractTest, TemplateLargerThanTheCapacityIsRefused) {
  int width = 0, height = 0;
  const auto card = LoadCard(&width, &height);
  Extractor e;
  // The real buffer is much larger than the 16 bytes claimed, so a template written in spite of
  // the refusal would show up in the first byte.
  std::vector<uint8_t> buffer(1024, 0xEE);
  int length = -1, quality = -1;
  EXPECT_EQ(
      QVE_Extract(e.get(), card.data(), width, height, 1000, buffer.data(), 16, &length, &quality),
      kQveError);
  // A refused template leaves the length alone, so a caller must look at the result code before
  // using it.
  EXPECT_EQ(length, -1);
  EXPECT_EQ(buffer[0], 0xEE);
}

TEST(QveExtractTest, DetectCoreStillWritesTheTemplate) {
  int width = 0, height = 0;
  const auto card = LoadCard(&width, &height);
  Extractor e;
  const int on = 1;
  ASSERT_EQ(QVE_SetParameter(e.get(), kQveParameterDetectCore, &on), kQveOk);
  std::vector<uint8_t> buffer(1024);
  int length = 0, quality = 0;
  const int result = QVE_Extract(e.get(), card.data(), width, height, 1000, buffer.data(), 1024,
                                 &length, &quality);
  // With core detection on, the result may be a hint instead of kQveOk. The hint codes form one
  // descending range from kQveCoreNotDetected to kQveMoveLeftBottom, which this check relies on; a
  // new code has to fit into it.
  EXPECT_TRUE(result == kQveOk || (result <= kQveCoreNotDetected && result >= kQveMoveLeftBottom))
      << result;
  // A hint is not a failure: template and length are written as usual, so callers must not throw
  // the template away just because the result is not kQveOk.
  EXPECT_EQ(length, engine::CompactTemplateSize(buffer.data()));
  EXPECT_GT(length, engine::kCompactHeaderSize);
}

// A missing file yields an empty vector, so the caller checks for that before it uses the bytes.
std::vector<uint8_t> ReadData(const char* name) {
  std::ifstream in(std::string(KIT_SOURCE_DIR "/image_api/tests/data/") + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(QveTemplateTest, FeatureNumberOfStandardRecords) {
  struct Case {
    const char* file;
    int type;
    int count;
    const char* why;
  };
  const Case cases[] = {
      {"ansi378-2004-annexB2.bin", 2003, 27, "ANSI example: the first view's 27 minutiae"},
      {"iso19794-2-2005-annexC2.bin", 2002, 27, "ISO example: the first view's 27 minutiae"},
  };
  for (const auto& c : cases) {
    Extractor e;
    // The type has to match the record, as the handle decides which format the bytes are read as.
    ASSERT_EQ(QVE_SetTemplateType(e.get(), c.type), kQveOk);
    const auto bytes = ReadData(c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    int count = -1;
    ASSERT_EQ(QVE_GetFeatureNumber(e.get(), bytes.data(), static_cast<int>(bytes.size()), &count),
              kQveOk)
        << c.why;
    EXPECT_EQ(count, c.count) << c.why;
    // Reset, so the 0 expected below must come from the second call and not from the 27 found
    // before.
    count = -1;
    EXPECT_EQ(QVE_GetFeatureNumber(e.get(), bytes.data(), 20, &count), kQveOk)
        << c.why << ": cut inside the header";
    EXPECT_EQ(count, 0) << c.why << ": a refused record yields no minutiae, not the last count";
  }
}

TEST(QveExtractTest, StandardTemplatesFromAFingerprintCard) {
  int width = 0, height = 0;
  const auto card = LoadCard(&width, &height);
  struct Case {
    int type;
    // The rest of the record grows by 6 bytes per minutia. Within 384 bytes an ISO record has room
    // for (384 - 35) / 6 = 58 minutiae, and an ANSI record for 57.
    int fixed_bytes;  // record bytes besides 6 per minutia
    const char* why;
  };
  const Case cases[] = {
      {2002, 35, "ISO/IEC 19794-2"},
      {2003, 37, "ANSI INCITS 378"},
  };
  for (const auto& c : cases) {
    Extractor e;
    ASSERT_EQ(QVE_SetTemplateType(e.get(), c.type), kQveOk);
    std::vector<uint8_t> buffer(1024);
    int length = 0, quality = 0;
    ASSERT_EQ(QVE_Extract(e.get(), card.data(), width, height, 1000, buffer.data(), 1024, &length,
                          &quality),
              kQveOk)
        << c.why;
    ASSERT_GT(length, c.fixed_bytes) << c.why;
    // No template size is set here, so the default of 384 applies although the buffer holds 1024.
    // The limit covers the standard formats as well as the compact one.
    EXPECT_LE(length, 384) << c.why << ": held to the template size";
    const std::string magic(buffer.begin(), buffer.begin() + 8);
    // The length 8 is given explicitly because the text contains zero bytes; without it the string
    // would end after FMR. Both formats begin with the same 8 bytes, so this check alone does not
    // tell them apart.
    EXPECT_EQ(magic, std::string("FMR\0 20\0", 8)) << c.why;
    int count = 0;
    ASSERT_EQ(QVE_GetFeatureNumber(e.get(), buffer.data(), length, &count), kQveOk) << c.why;
    EXPECT_GT(count, 9) << c.why;
  }
}

TEST(QveExtractTest, UnofferedTemplateTypesWriteCompactTemplates) {
  int width = 0, height = 0;
  const auto card = LoadCard(&width, &height);
  Extractor e;
  // The type is accepted when it is set, and extraction then falls back to the compact format
  // instead of failing. Callers get no hint of this from the result codes.
  ASSERT_EQ(QVE_SetTemplateType(e.get(), 2005), kQveOk);
  std::vector<uint8_t> buffer(1024);
  int length = 0, quality = 0;
  ASSERT_EQ(QVE_Extract(e.get(), card.data(), width, height, 1000, buffer.data(), 1024, &length,
                        &quality),
            kQveOk);
  EXPECT_EQ(length, engine::CompactTemplateSize(buffer.data()));
  // A result of 1 means that the engine accepts the bytes as a well-formed compact template, which
  // goes further than the length comparison above.
  EXPECT_EQ(engine::CheckCompactTemplate(buffer.data(), length), 1);
}

}  // namespace
}  // namespace image_api

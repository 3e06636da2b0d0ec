/*
 * Runs the whole extraction on blank images and a fingerprint fixture, then checks its helper
 * steps on small hand-computed inputs. ExtractFeatures writes into the image and the records, so
 * the runs build new ones instead of reusing them. A newly created set has its count at
 * kMaxMinutiae; the refusal tests use this to tell a call that stopped at once from one that ran
 * and found nothing, since both return 0. Later tests cover rescaling, block map resampling,
 * crowding, cropping and the quality score.
 */
#include "engine/extract/extract_features.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "engine/extract/crop_to_finger.h"
#include "engine/extract/extraction_quality.h"
#include "engine/extract/tests/test_images.h"
#include "scanner_api/presets/extraction_presets.h"

namespace engine {
namespace {

// Owns one set and one info record, both filled by CreateMinutiaSet, and frees them at the end of
// the scope.
struct Records {
  std::unique_ptr<MinutiaSet> set;
  std::unique_ptr<ExtractionInfo> info;
  Records() { CreateMinutiaSet(&set, &info); }
};

// Starts from a default context and lays the defaults for image files over it.
ExtractorContext FileImageSettings() {
  ExtractorContext ctx;
  scanner_api::ApplyExtractionDefaults(scanner_api::kImageExtractionKind, &ctx);
  return ctx;
}

TEST(ExtractFeatures, BadArgumentsReturnZeroWithoutTouchingTheRecords) {
  RowImage image = testing::Blank(64, 64, 128);
  struct Case {
    bool null_ctx, null_rows, null_set, null_info;
    int width, height, scale;
    const char* reason;
  };
  // Each row spoils a single argument, so a failure points at the check that is missing.
  const Case cases[] = {
      {true, false, false, false, 64, 64, 100, "no settings"},
      {false, true, false, false, 64, 64, 100, "no image"},
      {false, false, true, false, 64, 64, 100, "no set"},
      {false, false, false, true, 64, 64, 100, "no info"},
      {false, false, false, false, 0, 64, 100, "zero width"},
      {false, false, false, false, 64, -3, 100, "negative height"},
      {false, false, false, false, 64, 64, 0, "zero scale"},
      {false, false, false, false, 64, 64, -50, "negative scale"},
      {false, false, false, false, 100000, 64, 100, "absurd width"},
  };
  for (const Case& c : cases) {
    ExtractorContext ctx;
    Records r;
    // A marker value: if it survives, the call returned before writing to the info record.
    r.info->quality = 77;
    const int ok = ExtractFeatures(
        c.null_ctx ? nullptr : &ctx, c.width, c.height, c.null_rows ? nullptr : image.rows(),
        c.scale, c.null_set ? nullptr : r.set.get(), c.null_info ? nullptr : r.info.get(), 0, 3);
    EXPECT_EQ(ok, 0) << c.reason;
    // Still the count a new set starts with, so the set was not touched.
    EXPECT_EQ(r.set->count, kMaxMinutiae) << c.reason;
    EXPECT_EQ(r.info->quality, 77) << c.reason;
  }
}

// Resolutions outside the supported range would overflow coordinates, the
// key byte and the resampling sizes: they are refused before anything runs.
TEST(ExtractFeatures, ResolutionsOutsideTheirRangeAreRefusedUpFront) {
  struct Case {
    int work, output, scale;
    bool accepted;
    const char* reason;
  };
  // Both ends of the range are accepted and the values one step beyond are refused, which fixes
  // the limits exactly. The 1 << 30 rows would no longer fit 32 bits once multiplied by a
  // resolution.
  const Case cases[] = {
      {500, 500, 100, true, "defaults"},
      {550, 500, 100, true, "scanner presets"},
      {kMinResolution, kMaxResolution, 100, true, "both ends of the range"},
      {kMaxResolution, kMinResolution, 100, true, "both ends of the range, swapped"},
      {kMinResolution - 1, 500, 100, false, "working resolution below the range"},
      {kMaxResolution + 1, 500, 100, false, "working resolution above the range"},
      {0, 500, 100, false, "working resolution 0"},
      {-550, 500, 100, false, "negative working resolution"},
      {550, kMinResolution - 1, 100, false, "output resolution below the range"},
      {550, kMaxResolution + 1, 100, false, "output resolution above the range"},
      {550, 0, 100, false, "output resolution 0"},
      {550, 1 << 30, 100, false, "output resolution that overflows the products"},
      {500, 500, 1 << 30, false, "scale whose source resolution overflows"},
  };
  for (const Case& c : cases) {
    ExtractorContext ctx;  // cropMode 0
    ctx.workResolution = c.work;
    ctx.outputResolution = c.output;
    // A flat image makes accepted runs return 0 as well, so the return value alone cannot separate
    // the two outcomes.
    RowImage image = testing::Blank(64, 64, 200);
    Records r;
    r.info->quality = 77;
    EXPECT_EQ(ExtractFeatures(&ctx, 64, 64, image.rows(), c.scale, r.set.get(), r.info.get(), 0, 3),
              0)
        << c.reason;
    // Refused up front: the records keep their state. An accepted flat image
    // runs and ends with no minutiae.
    EXPECT_EQ(r.set->count != kMaxMinutiae, c.accepted) << c.reason;
    if (!c.accepted) {
      EXPECT_EQ(r.info->quality, 77) << c.reason;
    }
  }
}

TEST(ExtractFeatures, SizeLimitsAtTheWorkingResolution) {
  struct Case {
    int width, height, scale;
    bool accepted;
    const char* reason;
  };
  // The limits 34 and 1024 are inclusive and apply after scaling: at scale 50, a width of 512
  // becomes 1024 and passes, while 513 becomes 1026 and fails.
  const Case cases[] = {
      {33, 40, 100, false, "narrower than 34"},
      {34, 40, 100, true, "34 is enough"},
      {40, 33, 100, false, "lower than 34"},
      {1024, 40, 100, true, "1024 at the working resolution"},
      {1025, 40, 100, false, "wider than 1024"},
      {512, 40, 50, true, "half resolution doubles to 1024"},
      {513, 40, 50, false, "doubles to 1026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    ExtractorContext ctx;  // cropMode 0
    RowImage image = testing::Blank(c.width, c.height, 200);
    Records r;
    EXPECT_EQ(ExtractFeatures(&ctx, c.width, c.height, image.rows(), c.scale, r.set.get(),
                              r.info.get(), 0, 3),
              0);
    // A rejected image leaves the set alone; an accepted flat one ends
    // with no minutiae.
    EXPECT_EQ(r.set->count != kMaxMinutiae, c.accepted);
  }
}

// Success needs 10 minutiae with minMinutiaeMode 0, 12 with 1 and 15 with
// any other mode. The size limit trims the fingerprint fixture's set to a
// known count on each side of the thresholds.
TEST(ExtractFeatures, MinimumMinutiaeByMode) {
  struct Case {
    int mode, limit;
    int count;  // minutiae the limit leaves
    bool ok;
  };
  // Counts 9 and 12 lie on either side of the threshold 10, and 14 and 17 on either side of 15.
  // Count 12 meets the threshold of mode 1 exactly. Modes 7 and -1 must behave like 2.
  const Case cases[] = {
      {0, 60, 9, false},  {0, 80, 12, true},    {1, 60, 9, false},  {1, 80, 12, true},
      {1, 100, 14, true}, {2, 100, 14, false},  {2, 115, 17, true}, {7, 100, 14, false},
      {7, 115, 17, true}, {-1, 100, 14, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << ", limit " << c.limit);
    RowImage image = testing::FingerprintFixture();
    ExtractorContext ctx;
    ctx.minMinutiaeMode = c.mode;
    Records r;
    const int ok = ExtractFeatures(&ctx, image.width(), image.height(), image.rows(), 100,
                                   r.set.get(), r.info.get(), c.limit, 3);
    // Asserted first, so a change in the trimming is reported as such and not as a wrong
    // threshold.
    ASSERT_EQ(r.set->count, c.count) << "the limit no longer trims to the intended count";
    EXPECT_EQ(ok, c.ok ? 1 : 0);
  }
  // Checks the exact thresholds directly, since the fixture's counts only fall around 10 and 15.
  const std::pair<int, int> thresholds[] = {{0, 10}, {1, 12}, {2, 15}, {3, 15}, {-1, 15}};
  for (const auto& [mode, needed] : thresholds) {
    ExtractorContext ctx;
    ctx.minMinutiaeMode = mode;
    EXPECT_EQ(MinimumMinutiae(ctx), needed) << "mode " << mode;
  }
}

TEST(ExtractFeatures, FlatAndNoiseImagesFailCleanly) {
  // A uniform image must give 0 for all 20 pairs of crop mode and variant, with new settings for
  // each run because the crop writes into them.
  for (int cropMode : {0, 1, 2, 3, 5}) {
    for (int variant : {0, 1, 2, 3}) {
      ExtractorContext ctx = FileImageSettings();
      ctx.cropMode = cropMode;
      RowImage flat = testing::Blank(120, 100, 0);
      Records r;
      EXPECT_EQ(ExtractFeatures(&ctx, 120, 100, flat.rows(), 100, r.set.get(), r.info.get(), 384,
                                variant),
                0);
    }
  }
}

TEST(ExtractFeatures, FingerprintGivesAUsableSetWithEitherPipeline) {
  for (int variant : {0, 3}) {
    SCOPED_TRACE(variant);
    ExtractorContext ctx = FileImageSettings();
    RowImage image = testing::FingerprintFixture();
    Records r;
    EXPECT_EQ(ExtractFeatures(&ctx, image.width(), image.height(), image.rows(), 100, r.set.get(),
                              r.info.get(), 0, variant),
              1);
    EXPECT_GE(r.set->count, 20);
    // Integer division drops the partial block at the right and bottom: 257 / 16 is 16 and 363 /
    // 16 is 22.
    EXPECT_EQ(r.set->blockWidth, 257 / 16);
    EXPECT_EQ(r.set->blockHeight, 363 / 16);
    EXPECT_GT(r.info->quality, 0);
    EXPECT_GT(r.info->keyByte, 0);
    for (int i = 0; i < r.set->count; ++i) {
      EXPECT_GE(r.set->x[i], 7);
      // The largest x allowed is 250, and 250 >> 4 = 15 is the last of the 16 block columns, so
      // the map lookup below stays inside the map.
      EXPECT_LT(r.set->x[i], 257 - 6);
      EXPECT_GE(r.set->angle[i], 0);
      EXPECT_LT(r.set->angle[i], 360);
      // Blocks are 16 pixels wide, hence the shift by 4, and the map is indexed row first.
      EXPECT_FALSE(IsUnusableBlock(r.set->blockMap[r.set->y[i] >> 4][r.set->x[i] >> 4]));
    }
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        ASSERT_TRUE(image[y][x] == 0 || image[y][x] == 255) << "the image is returned binarised";
      }
    }
  }
}

TEST(ExtractFeatures, IsDeterministic) {
  Records a, b;
  // Settings, image and records are new for both runs, so a difference could only come from state
  // kept elsewhere.
  for (Records* r : {&a, &b}) {
    ExtractorContext ctx = FileImageSettings();
    RowImage image = testing::FingerprintFixture();
    ExtractFeatures(&ctx, image.width(), image.height(), image.rows(), 100, r->set.get(),
                    r->info.get(), 0, 3);
  }
  // Must hold before the loop, which uses one count to index both sets.
  ASSERT_EQ(a.set->count, b.set->count);
  for (int i = 0; i < a.set->count; ++i) {
    EXPECT_EQ(a.set->x[i], b.set->x[i]);
    EXPECT_EQ(a.set->angle[i], b.set->angle[i]);
  }
  EXPECT_EQ(a.info->keyByte, b.info->keyByte);
}

TEST(ExtractFeatures, ScannerPresetWorksAt550DpiWithCropAndFit) {
  ExtractorContext ctx;
  // Asserted because the checks below mean nothing if the preset was not applied.
  ASSERT_EQ(scanner_api::ApplyExtractionDefaults(5, &ctx), 1);
  RowImage image = testing::FingerprintFixture();
  Records r;
  EXPECT_EQ(ExtractFeatures(&ctx, image.width(), image.height(), image.rows(), 100, r.set.get(),
                            r.info.get(), 384, 3),
            1);
  // Results are at 500 dpi and the template fits 384 bytes.
  const int blocks = r.set->blockWidth * r.set->blockHeight;
  // A packed map holds two blocks per byte, rounded up, so 15 blocks need 8 bytes; an unpacked one
  // needs a byte per block.
  const int map_bytes = ctx.packedBlockMap ? (blocks + 1) / 2 : blocks;
  // Eight fixed bytes, the minutiae and the block map must fit the limit together.
  EXPECT_LE(8 + r.set->count * ctx.bytesPerMinutia + map_bytes, 384);
  for (int i = 0; i < r.set->count; ++i) {
    // Coordinates and map are both converted to the output resolution, so a minutia must still
    // fall on an existing block.
    EXPECT_LT(r.set->x[i] >> 4, r.set->blockWidth);
    EXPECT_LT(r.set->y[i] >> 4, r.set->blockHeight);
  }
}

TEST(ExtractFeatures, ExportsTheForegroundMask) {
  for (int variant : {0, 3}) {
    SCOPED_TRACE(variant);
    ExtractorContext ctx = FileImageSettings();
    RowImage image = testing::FingerprintFixture();
    // Filled with 77, which is neither mask value, so a pixel the export skips fails the check
    // below.
    RowImage mask = testing::Blank(image.width(), image.height(), 77);
    ctx.exportMask = 1;
    // The context only borrows these rows; the mask image has to outlive the call.
    ctx.maskRows = mask.rows();
    Records r;
    ExtractFeatures(&ctx, image.width(), image.height(), image.rows(), 100, r.set.get(),
                    r.info.get(), 0, variant);
    int foreground = 0;
    for (int y = 0; y < mask.height(); ++y) {
      for (int x = 0; x < mask.width(); ++x) {
        // In the exported mask 0 is foreground and 255 background.
        ASSERT_TRUE(mask[y][x] == 0 || mask[y][x] == 255);
        foreground += mask[y][x] == 0;
        if (mask[y][x] == 255) {
          ASSERT_EQ(image[y][x], 255) << "background is white in the image";
        }
      }
    }
    EXPECT_EQ(mask[180][128], 0) << "the finger's centre is foreground";
    // Guards against a mask that is formally valid but nearly empty.
    EXPECT_GT(foreground, mask.width() * mask.height() / 3);
  }
  // Without mask rows the switch is ignored rather than written through null.
  ExtractorContext ctx = FileImageSettings();
  ctx.exportMask = 1;
  RowImage image = testing::FingerprintFixture();
  Records r;
  EXPECT_EQ(ExtractFeatures(&ctx, image.width(), image.height(), image.rows(), 100, r.set.get(),
                            r.info.get(), 0, 0),
            1);
}

TEST(ExtractFeatures, BottomFitCapsTheLimitAt384) {
  Records capped, large;
  // The two runs differ in the limit alone. With fitMode 1, a limit of 1000 must give the same
  // result as 384.
  for (auto [r, limit] : {std::pair{&capped, 384}, std::pair{&large, 1000}}) {
    ExtractorContext ctx = FileImageSettings();
    ctx.fitMode = 1;
    RowImage image = testing::FingerprintFixture();
    ExtractFeatures(&ctx, image.width(), image.height(), image.rows(), 100, r->set.get(),
                    r->info.get(), limit, 3);
  }
  EXPECT_EQ(capped.set->count, large.set->count);
  // The map height is compared too, so that both runs must agree on its rows as well as on the
  // minutiae.
  EXPECT_EQ(capped.set->blockHeight, large.set->blockHeight);
}

TEST(ConvertToOutputResolution, ScalesCoordinatesDownAndTheKeyUp) {
  ExtractorContext ctx;
  ctx.workResolution = 550;
  ctx.outputResolution = 500;
  ctx.cropX = 110;
  Records r;
  r.set->count = 2;
  r.set->x[0] = 550;
  r.set->y[0] = 11;
  r.set->x[1] = 0;
  r.set->blockWidth = 22;
  r.set->blockHeight = 11;
  r.info->keyByte = 100;
  r.info->singularCount = 1;
  r.info->singularX[0] = 220;
  // Lengths shrink by 500 / 550, so 550 becomes 500, 11 becomes 10 and a map of 22 blocks becomes
  // 20. The key byte goes the other way, by 550 / 500, from 100 to 110. The crop offset in the
  // context is converted as well.
  ConvertToOutputResolution(&ctx, r.set.get(), r.info.get());
  EXPECT_EQ(r.set->x[0], 500);
  EXPECT_EQ(r.set->y[0], 10);
  // Zero must stay zero and not be moved by rounding.
  EXPECT_EQ(r.set->x[1], 0);
  EXPECT_EQ(r.set->blockWidth, 20);
  EXPECT_EQ(r.set->blockHeight, 10);
  EXPECT_EQ(r.info->singularX[0], 200);
  EXPECT_EQ(ctx.cropX, 100);
  EXPECT_EQ(r.info->keyByte, 110);
}

TEST(ResampleBlockMap, PicksTheNearestOldBlock) {
  BlockMap map{};
  for (int y = 0; y < 11; ++y) {
    // Each cell holds its own index, so a value read back names the block it came from; the
    // largest, 10 * 11 + 10 = 120, fits a byte.
    for (int x = 0; x < 11; ++x) map[y][x] = static_cast<uint8_t>(y * 11 + x);
  }
  // For j = 5 the source is (55 + 5) / 10 = 6, so old block 5 is the one that drops out.
  ResampleBlockMap(11, 11, map, 10, 10);
  // new j reads old (j * 11 + 5) / 10: 0, 1, 2, 3, 4, 6, 7, 8, 9, 10.
  const int expected[10] = {0, 1, 2, 3, 4, 6, 7, 8, 9, 10};
  for (int j = 0; j < 10; ++j) {
    EXPECT_EQ(map[0][j], expected[j]);
    // Old row r starts with the value r * 11, which checks the rows by the same rule as the
    // columns.
    EXPECT_EQ(map[j][0], expected[j] * 11);
  }
}

TEST(UpsampleImage2x, InterpolatesAndDownsamplingRestores) {
  RowImage small = testing::MakeImage(3, 2, [](int x, int y) { return 10 * x + 100 * y; });
  RowImage doubled(6, 4);
  UpsampleImage2x(3, 2, small.rows(), doubled.rows());
  // The source row is 0, 10, 20. New pixels in between are averages, and the last one has no right
  // neighbour, so it repeats 20.
  const uint8_t row0[6] = {0, 5, 10, 15, 20, 20};
  // Halfway between the source rows 0 and 100, hence 50 more than the row above.
  const uint8_t row1[6] = {50, 55, 60, 65, 70, 70};
  for (int x = 0; x < 6; ++x) {
    EXPECT_EQ(doubled[0][x], row0[x]);
    EXPECT_EQ(doubled[1][x], row1[x]);
    EXPECT_EQ(doubled[3][x], doubled[2][x]) << "last odd row copies the last even row";
  }
  RowImage back(3, 2);
  // The original pixels sit at the even positions of the doubled image, so the way back must be
  // exact.
  DownsampleImage2x(6, 4, doubled.rows(), back.rows());
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(back[y][x], small[y][x]);
  }
}

TEST(KeepIsolatedMinutiae, DropsCrowdedAndUnusableMinutiae) {
  auto raw = std::make_unique<RawFeatures>();
  raw->blockWidth = 4;
  raw->blockHeight = 4;
  for (auto& row : raw->blockMap) row.fill(10);
  // Block (3, 3) covers pixels 48 to 63 both ways, which contains the point (55, 55).
  raw->blockMap[3][3] = kBackgroundBlock;
  // The first three points lie within 4 to 6 pixels of each other and must all go, while a pair is
  // still tolerated. Column 70 falls in block 4 of a map with blocks 0 to 3.
  const int points[][2] = {{20, 20}, {24, 20}, {20, 24},  // each has two neighbours
                           {40, 40}, {44, 40},            // a pair: kept
                           {55, 55},                      // background block
                           {70, 10},                      // outside the map
                           {30, 50}};                     // alone
  for (const auto& p : points) {
    const int i = raw->count++;
    raw->x[i] = static_cast<int16_t>(p[0]);
    raw->y[i] = static_cast<int16_t>(p[1]);
    raw->angle[i] = static_cast<int16_t>(i);
  }
  Records r;
  KeepIsolatedMinutiae(r.set.get(), raw.get());
  // Three remain, in their input order; asserted because the next lines index them.
  ASSERT_EQ(r.set->count, 3);
  EXPECT_EQ(r.set->x[0], 40);
  EXPECT_EQ(r.set->x[1], 44);
  EXPECT_EQ(r.set->x[2], 30);
  // The second call refills the set from the same raw features rather than adding to it.
  KeepIsolatedMinutiae(r.set.get(), raw.get(), 42, 64);
  EXPECT_EQ(r.set->count, 2) << "x = 44 lies outside width 42; 40 loses its neighbour";
}

TEST(CropToFinger, FindsTheTexturedArea) {
  RowImage image = testing::MakeImage(300, 260, [](int x, int y) {
    const bool inside = x >= 80 && x < 200 && y >= 64 && y < 184;
    // Stripes 4 pixels wide inside the box, a flat 200 outside. Column 80 belongs to a bright
    // stripe (80 / 4 = 20 is even), which is why the cropped corner must read 220.
    return inside ? ((x / 4) % 2 ? 30 : 220) : 200;
  });
  ExtractorContext ctx;
  ctx.cropMode = 1;
  int width = 300, height = 260;
  CropToFinger(&ctx, &width, &height, image.rows(), 8);
  // The box edges are multiples of the block size 8, so the expected crop is exact.
  EXPECT_EQ(ctx.cropX, 80);
  EXPECT_EQ(ctx.cropY, 64);
  EXPECT_EQ(width, 120);
  EXPECT_EQ(height, 120);
  EXPECT_EQ(ctx.cropWidth, 120);
  EXPECT_EQ(image[0][0], 220) << "the crop moved to the top-left";

  ExtractorContext none;
  // With cropping off, the size must stay the same while an offset left from an earlier run is
  // reset to 0.
  none.cropX = 9;
  int w = 300, h = 260;
  CropToFinger(&none, &w, &h, image.rows(), 8);
  EXPECT_EQ(w, 300);
  EXPECT_EQ(none.cropX, 0);
}

// Texture by 8 x 8 block: strong (variance level far above 100), weak
// (between 15 and 100) or none. `strong` and `weak` are block boxes
// {left, top, right, bottom}, inclusive; the strong box lies inside the weak.
RowImage BlockTexture(int blocks_across, int blocks_down, std::array<int, 4> weak,
                      std::array<int, 4> strong) {
  auto inside = [](const std::array<int, 4>& box, int bx, int by) {
    return bx >= box[0] && bx <= box[2] && by >= box[1] && by <= box[3];
  };
  return testing::MakeImage(8 * blocks_across, 8 * blocks_down, [&](int x, int y) {
    // The sign flips from pixel to pixel like a chessboard, so a textured block keeps the mean 128
    // and differs from the plain ones in variance alone.
    const int sign = (x + y) % 2 ? 1 : -1;
    // Tested before the weak box, which contains the strong one.
    if (inside(strong, x / 8, y / 8)) return 128 + 20 * sign;  // level 255
    if (inside(weak, x / 8, y / 8)) return 128 + 8 * sign;     // level 51
    return 128;
  });
}

// The finger crop of every mode on one drawn image (40 x 40 blocks): weak
// texture in block columns 2..37 over all rows gives the coarse box; strong
// texture in columns 4..35, rows 1..38 is the finger the refinement finds.
// The height limit allows 1600 x P / 100 / 32 blocks: 37 (P = 75), 25 (50)
// and 16 (33), cutting evenly from the refined 38 rows.
TEST(CropToFinger, EveryModeOnADrawnFinger) {
  struct Case {
    int mode;
    std::array<int, 4> strong;  // block box
    int x, y, width, height;    // expected crop in pixels
    const char* reason;
  };
  const std::array<int, 4> kFinger{4, 1, 35, 38};
  // Expected values are block positions times 8. Columns 2 to 37 are 36 blocks, so 288 pixels from
  // x = 16. In mode 4, 25 of 38 rows stay: 6 go from the top and 7 from the bottom, giving y = 7 *
  // 8 = 56 and height 200. In mode 5, 22 rows go, 11 from each end, giving y = 96 and height 128.
  const Case cases[] = {
      {1, kFinger, 16, 0, 288, 320, "coarse box: textured columns 2..37, every row"},
      {2, kFinger, 32, 8, 256, 304, "refined to the strong texture"},
      {3, kFinger, 32, 8, 256, 296, "P = 75: 38 rows cut to 37, the odd row from the bottom"},
      {4, kFinger, 32, 56, 256, 200, "P = 50: 25 rows from row 1 + 6"},
      {5, kFinger, 32, 96, 256, 128, "P = 33: 16 rows from row 1 + 11"},
      {9, kFinger, 32, 96, 256, 128, "higher modes limit as mode 5"},
      {2, {16, 1, 24, 38}, 128, 8, 72, 304, "a refined box 72 pixels wide is kept"},
      {2, {16, 1, 23, 38}, 16, 0, 288, 320, "one 64 pixels wide falls back to the coarse box"},
  };
  const std::array<int, 4> weak{2, 0, 37, 39};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    RowImage image = BlockTexture(40, 40, weak, c.strong);
    // A second copy is needed because the crop overwrites the first one in place.
    const RowImage original = BlockTexture(40, 40, weak, c.strong);
    ExtractorContext ctx;
    ctx.cropMode = c.mode;
    int width = 320, height = 320;
    EXPECT_EQ(CropToFinger(&ctx, &width, &height, image.rows(), 8), 1);
    EXPECT_EQ(ctx.cropX, c.x);
    EXPECT_EQ(ctx.cropY, c.y);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    EXPECT_EQ(ctx.cropWidth, c.width);
    EXPECT_EQ(ctx.cropHeight, c.height);
    // Compares the last pixel of the crop with its source position, so both the offset and the
    // size have to be right.
    EXPECT_EQ(image[c.height - 1][c.width - 1], original[c.y + c.height - 1][c.x + c.width - 1])
        << "the crop moved to the top-left";
  }
}

TEST(Quality, RampAndCombinedScore) {
  struct RampCase {
    int v, lo, hi, expected;
  };
  // The ramp is 0 up to lo, then v - lo, and stays at hi - lo from hi on: 29 gives 19, while 30
  // and 99 both give 20.
  for (const RampCase& c :
       {RampCase{5, 10, 30, 0}, RampCase{10, 10, 30, 0}, RampCase{20, 10, 30, 10},
        RampCase{29, 10, 30, 19}, RampCase{30, 10, 30, 20}, RampCase{99, 10, 30, 20}}) {
    EXPECT_EQ(QualityRamp(c.v, c.lo, c.hi), c.expected) << c.v;
  }
  struct MapCase {
    int c, expected;
  };
  // The values around 50 check the change of slope there, and 250 checks that the score stops at
  // 100.
  for (const MapCase& m :
       {MapCase{0, 0}, MapCase{49, 78}, MapCase{50, 80}, MapCase{51, 81}, MapCase{75, 91},
        MapCase{99, 100}, MapCase{100, 100}, MapCase{250, 100}}) {
    EXPECT_EQ(MapCombinedScore(m.c), m.expected) << m.c;
  }
}

TEST(Quality, FewMinutiaeForceZeroOnlyInSomeFormulas) {
  MinutiaSet set;
  InitMinutiaSet(&set, 10);
  // Seven minutiae on an otherwise usable map, so the low count is what forces the zero.
  set.count = 7;
  set.blockWidth = set.blockHeight = 10;
  for (auto& row : set.blockMap) row.fill(20);
  ExtractionInfo info;
  // The fourth argument selects the formula: 1 and 3 give 0 for so few minutiae, 0 still gives a
  // positive score, and 9 returns the last argument unchanged.
  EXPECT_EQ(ExtractionQuality(set, info, 30, 1, 55), 0);
  EXPECT_EQ(ExtractionQuality(set, info, 30, 3, 55), 0);
  EXPECT_GT(ExtractionQuality(set, info, 30, 0, 55), 0);
  EXPECT_EQ(ExtractionQuality(set, info, 30, 9, 55), 55) << "other variants keep the value";
}

}  // namespace
}  // namespace engine

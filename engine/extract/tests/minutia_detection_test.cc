/*
 * Checks how endings and bifurcations are found on a drawn skeleton, given a direction, and then
 * thinned out. The small direction functions are called on single points, DetectMinutiae on whole
 * images, and the filter on hand-written candidate lists. Deletion is shown by a negative angle:
 * detection and filtering leave such entries in place, and RemoveDeletedMinutiae later closes the
 * gaps. Direction images carry a code in the low seven bits and mark background with bit 7, so a
 * fill value of 0 means foreground throughout.
 */
#include "engine/extract/minutia_detection.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/extract/skeleton.h"
#include "engine/extract/tests/test_images.h"

namespace engine {
namespace {

using testing::Blank;

// Both end points are drawn, which the pixel counts in the tests rely on: x from 10 to 28 gives 19
// pixels.
void DrawRidge(RowImage& image, int x0, int y0, int x1, int y1) {
  DrawLine(x0, y0, x1, y1, image.rows());
}

// Entries keep their list order, so index i in a test's expectations is entry i here. The count
// starts at zero because make_unique value-initialises the struct. Nothing checks the list against
// the array capacity, so keep the lists short.
std::unique_ptr<RawFeatures> Candidates(
    std::initializer_list<std::array<int, 4>> entries) {  // x, y, angle, type
  auto raw = std::make_unique<RawFeatures>();
  for (const auto& e : entries) {
    const int i = raw->count++;
    raw->x[i] = static_cast<int16_t>(e[0]);
    raw->y[i] = static_cast<int16_t>(e[1]);
    raw->angle[i] = static_cast<int16_t>(e[2]);
    raw->type[i] = static_cast<uint8_t>(e[3]);
  }
  return raw;
}

// The ending tested is the left one, at (10, 20). Its ridge runs to the right, so pointing away
// from the ridge means pointing left, 180 degrees. The 18 steps fall between the two minimums, so
// one ridge gives both outcomes.
TEST(EndingDirection, NeedsTheMinimumRidgeLength) {
  RowImage image = Blank(60, 40);
  DrawRidge(image, 10, 20, 28, 20);  // 19 pixels: 18 steps from either end
  struct Case {
    int min_length;
    int expected;
    const char* reason;
  };
  const Case cases[] = {
      {20, kRidgeTooShort, "block pipeline minimum"},
      {15, 180, "grid pipeline minimum: points away from its ridge"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EndingDirection(60, 40, image.rows(), 20, 10, 20, c.min_length), c.expected)
        << c.reason;
  }
  // Both cases trace the same image, so the second would already go wrong if the first call left
  // the ridge erased.
  EXPECT_EQ(image[20][15], kRidge) << "the traced ridge is restored";
}

// A branch's angle points from its far end back to the junction, and angles grow counter-clockwise
// on screen although y grows downwards. The lower arm therefore has 90, not 270. Right/down and
// down/left both differ by 90, hence the tie.
TEST(BifurcationDirection, TeeTakesTheMeanOfTheClosestPair) {
  RowImage image = Blank(80, 60);
  DrawRidge(image, 5, 20, 75, 20);
  DrawRidge(image, 40, 21, 40, 55);
  // Branches: right (angle 180), down (90), left (0); the pair down/left is
  // chosen on the tie and its circular mean is 45.
  EXPECT_EQ(BifurcationDirection(80, 60, image.rows(), 20, 40, 20, 10), 45);
  EXPECT_EQ(image[20][50], kRidge);
}

// The lower arm has 5 pixels, rows 21 to 25, against a minimum of 10, while both horizontal arms
// are long enough. One short arm is enough to reject the point.
TEST(BifurcationDirection, ShortBranchIsRejected) {
  RowImage image = Blank(80, 60);
  DrawRidge(image, 5, 20, 75, 20);
  DrawRidge(image, 40, 21, 40, 25);
  EXPECT_EQ(BifurcationDirection(80, 60, image.rows(), 20, 40, 20, 10), kBranchTooShort);
}

// Bifurcations that are deleted for their shape, on drawn skeletons.
TEST(BifurcationDirection, DeletesNarrowForksAndRungsBetweenRidges) {
  struct Segment {
    int x0, y0, x1, y1;
  };
  struct Case {
    std::vector<Segment> skeleton;
    int expected;  // -1: a direction
    const char* reason;
  };
  // In the second skeleton the two slanted arms cover 11 pixels each before they meet the ridges
  // at rows 18 and 42, well inside the 20 steps. In the last one the arms leave at about 0, 150
  // and 240 degrees, so even the closest pair is 90 degrees apart.
  const Case cases[] = {
      {{{30, 30, 55, 30}, {30, 29, 30, 27}, {31, 26, 55, 10}, {30, 31, 30, 33}, {31, 34, 55, 50}},
       kRidgeTooShort,
       "all three branches leave within 90 degrees of each other"},
      {{{5, 18, 75, 18}, {5, 42, 75, 42}, {30, 30, 5, 30}, {31, 29, 41, 19}, {31, 31, 41, 41}},
       kShortJunctionPair,
       "the closest pair both run into neighbouring ridges within 20 steps"},
      {{{30, 30, 55, 30}, {30, 30, 4, 15}, {30, 30, 15, 56}}, -1, "a wide wye is kept"},
  };
  for (const Case& c : cases) {
    RowImage image = Blank(80, 60);
    for (const Segment& s : c.skeleton) DrawRidge(image, s.x0, s.y0, s.x1, s.y1);
    const int angle = BifurcationDirection(80, 60, image.rows(), 30, 30, 20, 10);
    // The sentinel accepts any non-negative angle without pinning its value. It works only as long
    // as no rejection code listed in the table equals -1 itself.
    if (c.expected == -1) {
      EXPECT_GE(angle, 0) << c.reason;
    } else {
      EXPECT_EQ(angle, c.expected) << c.reason;
    }
  }
}

TEST(DetectMinutiae, RecordsEndingsAwayFromTheImageEdge) {
  struct Case {
    int start_x;
    bool recorded;
    const char* reason;
  };
  const Case cases[] = {
      {6, false, "x = 6 is too close to the edge"},
      {7, true, "x = 7 is the first recorded column"},
  };
  for (const Case& c : cases) {
    RowImage image = Blank(60, 40);
    DrawRidge(image, c.start_x, 20, c.start_x + 30, 20);
    RowImage d = testing::Directions(60, 40, 0);
    auto raw = std::make_unique<RawFeatures>();
    DetectMinutiae(60, 40, image.rows(), d.rows(), *raw, 20, 20, 10, 10);
    // The ridge's right end, at x = 36 or 37, is an ending well inside the image, so a non-zero
    // count alone proves nothing. Comparing the first entry's x tells the two ends apart, and
    // relies on the left end being recorded first.
    const bool found = raw->count > 0 && raw->x[0] == c.start_x;
    EXPECT_EQ(found, c.recorded) << c.reason;
  }
}

TEST(DetectMinutiae, SkipsBackgroundAndStopsAtOneThousand) {
  // Many short vertical ridges: two endings each, far more than 1000.
  RowImage image = Blank(400, 80);
  // Rows start at 8, 14, ... 62 (10 values) and columns at 8, 11, ... 389 (128 values), which
  // makes 1280 ridges and 2560 endings. Each ridge has 4 pixels, with two blank rows or columns to
  // its neighbours, so they never merge into longer ones.
  for (int y = 8; y + 4 < 72; y += 6) {
    for (int x = 8; x < 392; x += 3) DrawRidge(image, x, y, x, y + 3);
  }
  RowImage d = testing::Directions(400, 80, 0);
  auto raw = std::make_unique<RawFeatures>();
  DetectMinutiae(400, 80, image.rows(), d.rows(), *raw, 20, 20, 10, 10);
  EXPECT_EQ(raw->count, kMaxMinutiae);
  EXPECT_LT(raw->angle[0], 0) << "too-short ridges are kept as deleted candidates";

  // The list is reused while still full from the first call, so a count of 0 also shows that
  // detection starts the list afresh.
  RowImage background = testing::Directions(400, 80, 0x80);
  DetectMinutiae(400, 80, image.rows(), background.rows(), *raw, 20, 20, 10, 10);
  EXPECT_EQ(raw->count, 0);
}

TEST(FilterMinutiae, DeletesFacingPairsClustersAndBorderCandidates) {
  struct Case {
    // The list refers to a backing array that lives as long as the braced table it is written in.
    // A Case copied out of that table would not keep the array alive.
    std::initializer_list<std::array<int, 4>> entries;
    std::vector<bool> kept;
    const char* reason;
  };
  // In the first seven-point case each point has exactly six others in range. All seven must go,
  // so points already marked as deleted still count as neighbours; otherwise the second point
  // would see only five and stay. In the last case the offset (9, 12) gives 81 + 144 = 225,
  // exactly 15 squared, so the comparison must be strict. For width 100 the right-hand limit is
  // 93.
  const Case cases[] = {
      {{{50, 50, 0, 0}, {52, 50, 180, 0}},
       {false, false},
       "endings 2 apart pointing at each other"},
      {{{50, 50, 0, 1}, {55, 50, 180, 1}}, {false, false}, "bifurcations 5 apart, opposite"},
      {{{50, 50, 0, 0}, {55, 50, 180, 0}}, {true, true}, "endings 5 apart are kept"},
      {{{50, 50, 0, 1}, {55, 50, 150, 1}}, {true, true}, "30 degrees from opposite"},
      {{{4, 50, 0, 0}, {5, 70, 0, 0}, {93, 50, 0, 0}, {94, 50, 0, 0}},
       {false, true, true, false},
       "x < 5 or x > width - 7"},
      {{{40, 40, 0, 0},
        {44, 40, 90, 0},
        {40, 44, 90, 0},
        {44, 44, 90, 0},
        {48, 40, 90, 0},
        {40, 48, 90, 0},
        {48, 48, 90, 0}},
       {false, false, false, false, false, false, false},
       "seven candidates within 15 pixels of each other"},
      // Cluster boundary: the centre is deleted with more than five others
      // closer than 15 pixels; its neighbours have fewer and stay.
      {{{50, 50, 0, 0},
        {64, 50, 0, 0},
        {36, 50, 0, 0},
        {50, 64, 0, 0},
        {50, 36, 0, 0},
        {60, 59, 0, 0},
        {40, 41, 0, 0}},
       {false, true, true, true, true, true, true},
       "six others closer than 15 pixels"},
      {{{50, 50, 0, 0},
        {64, 50, 0, 0},
        {36, 50, 0, 0},
        {50, 64, 0, 0},
        {50, 36, 0, 0},
        {60, 59, 0, 0}},
       {true, true, true, true, true, true},
       "five others are not a cluster"},
      {{{50, 50, 0, 0},
        {65, 50, 0, 0},
        {35, 50, 0, 0},
        {50, 65, 0, 0},
        {50, 35, 0, 0},
        {59, 62, 0, 0},
        {41, 38, 0, 0}},
       {true, true, true, true, true, true, true},
       "six others exactly 15 pixels away are not closer than 15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    auto raw = Candidates(c.entries);
    RowImage d = testing::Directions(100, 100, 0);
    // A null input copy turns the contrast test off and the direction image has no background, so
    // the deletions here come from position, angle and type alone.
    FilterMinutiae({true, nullptr}, 100, 100, d.rows(), *raw, 50);
    for (size_t i = 0; i < c.kept.size(); ++i) EXPECT_EQ(raw->angle[i] >= 0, c.kept[i]) << i;
  }
}

// The pair is the one deleted in the first case of the previous test; only the switch in the
// settings differs.
TEST(FilterMinutiae, OpposedPairsStayWhenSwitchedOff) {
  auto raw = Candidates({{50, 50, 0, 0}, {52, 50, 180, 0}});
  RowImage d = testing::Directions(100, 100, 0);
  FilterMinutiae({false, nullptr}, 100, 100, d.rows(), *raw, 50);
  EXPECT_GE(raw->angle[0], 0);
  EXPECT_GE(raw->angle[1], 0);
}

TEST(FilterMinutiae, BackgroundDistanceDependsOnTheType) {
  struct Case {
    int type;
    int distance;
    bool kept;
  };
  // A bifurcation is dropped with background 3 pixels away and an ending with background 5 pixels
  // away; one pixel more and each is kept. Type 1 is the bifurcation, type 0 the ending.
  for (const Case& c : {Case{1, 3, false}, Case{1, 4, true}, Case{0, 5, false}, Case{0, 6, true}}) {
    auto raw = Candidates({{50, 50, 0, c.type}});
    RowImage d = testing::Directions(100, 100, 0);
    d[50][50 + c.distance] |= 0x80;
    FilterMinutiae({true, nullptr}, 100, 100, d.rows(), *raw, 50);
    EXPECT_EQ(raw->angle[0] >= 0, c.kept) << "type " << c.type << " distance " << c.distance;
  }
}

TEST(FilterMinutiae, ContrastTestNeedsTheInputCopyAndAClearImage) {
  RowImage flat = Blank(100, 100, 128);
  struct Case {
    bool with_copy;
    int mean_weakness;
    bool kept;
    const char* reason;
  };
  const Case cases[] = {
      {true, 50, false, "flat surroundings fail"},
      {false, 50, true, "no copy: no contrast test"},
      {true, 96, true, "weak image: no contrast test"},
  };
  for (const Case& c : cases) {
    auto raw = Candidates({{50, 50, 30, 0}});
    RowImage d = testing::Directions(100, 100, 0);
    FilterMinutiae({true, c.with_copy ? flat.rows() : nullptr}, 100, 100, d.rows(), *raw,
                   c.mean_weakness);
    EXPECT_EQ(raw->angle[0] >= 0, c.kept) << c.reason;
  }
  // Ridges across the minutia's direction pass.
  RowImage ridges = testing::Grating(100, 100, 0, 8);
  auto raw = Candidates({{50, 50, 0, 0}});
  RowImage d = testing::Directions(100, 100, 0);
  FilterMinutiae({true, ridges.rows()}, 100, 100, d.rows(), *raw, 50);
  EXPECT_GE(raw->angle[0], 0);
}

TEST(HasNoContrast, FlatPatchFailsStripedPatchPasses) {
  uint8_t flat[kPatchSize * kPatchSize];
  uint8_t stripes[kPatchSize * kPatchSize];
  for (int i = 0; i < kPatchSize * kPatchSize; ++i) {
    flat[i] = 90;
    // i / kPatchSize is the row, so the stripes are bands of three rows: 200 in rows 0 to 2, 40 in
    // rows 3 to 5, and so on.
    stripes[i] = (i / kPatchSize / 3) % 2 ? 40 : 200;
  }
  // Work space for the function, passed in uninitialised and reused by the second call, so it must
  // be written before it is read.
  int d[kPatchSize * kPatchSize];
  EXPECT_TRUE(HasNoContrast(flat, d, kPatchSize));
  EXPECT_FALSE(HasNoContrast(stripes, d, kPatchSize));
}

TEST(Mean3x3Replicate, SmoothsInsideAndCopiesTheEdges) {
  uint8_t patch[5 * 5], scratch[5 * 5];
  // Index 12 is the centre, (2, 2). Each of the nine inner pixels has it in its 3x3 window, so
  // each becomes 90 / 9 = 10, provided the means are taken from unsmoothed values.
  for (int i = 0; i < 25; ++i) patch[i] = i == 12 ? 90 : 0;
  Mean3x3Replicate(patch, scratch, 5, 5);
  EXPECT_EQ(patch[1 * 5 + 1], 10);
  EXPECT_EQ(patch[2 * 5 + 2], 10);
  EXPECT_EQ(patch[0 * 5 + 2], patch[1 * 5 + 2]) << "first row copies the second";
  EXPECT_EQ(patch[2 * 5 + 0], patch[2 * 5 + 1]) << "first column copies the second";
}

TEST(RemoveDeletedMinutiae, KeepsOrderOfTheSurvivors) {
  // An angle of 0 is a valid direction and must survive; -1 is already deleted. The final type
  // check shows that the parallel arrays move together.
  auto raw = Candidates({{1, 1, 10, 0}, {2, 2, -15, 0}, {3, 3, 0, 1}, {4, 4, -1, 0}});
  RemoveDeletedMinutiae(*raw);
  ASSERT_EQ(raw->count, 2);
  EXPECT_EQ(raw->x[0], 1);
  EXPECT_EQ(raw->x[1], 3);
  EXPECT_EQ(raw->type[1], 1);
}

TEST(DirectionDisorder, ScalesTheFoldedDifferences) {
  RowImage uniform = testing::Directions(21, 21, 30);
  EXPECT_EQ(DirectionDisorder(21, 21, uniform.rows(), 10, 10, 10), 0);
  // The window of radius 10 covers the whole 21 x 21 image and its centre, x = 10, lies in the
  // half with code 30. With 120 codes to a half turn, 60 is the largest folded difference, so 441
  // * 60 is the largest sum and the result stays within 0 to 255.
  RowImage half = testing::MakeImage(21, 21, [](int x, int) { return x < 10 ? 90 : 30; });
  // 210 of 441 pixels differ by 60: 210 * 60 * 255 / (441 * 60) = 121.
  EXPECT_EQ(DirectionDisorder(21, 21, half.rows(), 10, 10, 10), 121);
  RowImage none = testing::Directions(21, 21, 127);
  EXPECT_EQ(DirectionDisorder(21, 21, none.rows(), 10, 10, 10), 0);
}

}  // namespace
}  // namespace engine

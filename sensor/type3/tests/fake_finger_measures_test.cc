/*
 * Checks the fake-finger image measures on synthetic pictures whose results can be worked out by
 * hand. The inputs are built with Image, which turns a per-pixel function into the row-pointer
 * form the measures take, and the returned number is compared with an exact value or a range.
 * Finger masks use 0 for finger and 255 for background, binarised prints use 0 for ridge and 255
 * for valley, and finished images are grey. Where a measure writes to an image, pixels are read
 * back as well, because callers see those changes too.
 */
#include "sensor/type3/fake_finger_measures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace sensor::type3 {
namespace {

// A row-pointer image over its own pixels.
class Image {
 public:
  // rows_ holds pointers into pixels_, so an Image is handed on by reference or pointer: a copy
  // would keep pointing at the pixels of its source. Without a pixel function the image stays all
  // 0, which is how output images are made.
  Image(int w, int h, std::function<uint8_t(int, int)> pixel = nullptr)
      : w_(w), h_(h), pixels_(static_cast<size_t>(w) * h), rows_(h) {
    for (int y = 0; y < h; ++y) {
      rows_[y] = pixels_.data() + static_cast<size_t>(y) * w;
      // Testing pixel in the loop condition skips the fill when no function was given; calling an
      // empty std::function would throw.
      for (int x = 0; x < w && pixel; ++x) rows_[y][x] = pixel(x, y);
    }
  }
  // The callee may write the pixels but cannot repoint a row.
  uint8_t* const* rows() { return rows_.data(); }
  uint8_t at(int x, int y) const { return rows_[y][x]; }
  int count(uint8_t v) const {
    return static_cast<int>(std::count(pixels_.begin(), pixels_.end(), v));
  }

 private:
  int w_, h_;
  std::vector<uint8_t> pixels_;
  std::vector<uint8_t*> rows_;
};

// The uniform image must give exactly 0. The bands, 30 dark and 30 bright pixels in every 60, must
// reach 9 in either direction, so the measure may not depend on orientation; the limit of 1000 is
// just a loose ceiling.
TEST(StripeStrength, BroadRegularBandsStandOutOfRidges) {
  struct Case {
    const char* name;
    std::function<uint8_t(int, int)> pixel;
    int at_least, at_most;
  } cases[] = {
      {"uniform", [](int, int) { return uint8_t{128}; }, 0, 0},
      {"vertical bands", [](int x, int) { return uint8_t(x % 60 < 30 ? 0 : 255); }, 9, 1000},
      {"horizontal bands", [](int, int y) { return uint8_t(y % 60 < 30 ? 0 : 255); }, 9, 1000},
  };
  for (const Case& c : cases) {
    Image image(260, 340, c.pixel);
    const int s = StripeStrength(image.rows(), 260, 340);
    EXPECT_GE(s, c.at_least) << c.name;
    EXPECT_LE(s, c.at_most) << c.name;
  }
}

TEST(ErodeCount, CountsFullWindowsAndClearsAroundHoles) {
  Image full(5, 5, [](int, int) { return uint8_t{255}; }), out(5, 5);
  // With a last argument of 1 the window is 3 x 3 and fits around columns and rows 1 to 3, so 3 x
  // 3 = 9 centres count and the border of the output stays 0.
  EXPECT_EQ(ErodeCount(full.rows(), out.rows(), 5, 5, 1), 9);
  EXPECT_EQ(out.count(255), 9);
  EXPECT_EQ(out.at(0, 0), 0);

  // A 10 x 10 block: its 8 x 8 inside is counted when scanned; windows of
  // edge pixels scanned later clear some of it again.
  Image block(20, 20,
              [](int x, int y) { return uint8_t(x >= 5 && x < 15 && y >= 5 && y < 15 ? 255 : 0); });
  Image eroded(20, 20);
  // The block covers 5 to 14 on both axes, so full windows are centred on 6 to 13, which makes 8 x
  // 8 = 64. The return value is therefore not the number of 255 pixels left in the output.
  EXPECT_EQ(ErodeCount(block.rows(), eroded.rows(), 20, 20, 1), 64);
  EXPECT_LT(eroded.count(255), 64);
  EXPECT_EQ(eroded.at(5, 5), 0);
  // No background pixel lies within four pixels of (10, 10), so no window that clears its
  // surroundings reaches it.
  EXPECT_EQ(eroded.at(10, 10), 255);
}

// A run needs at least two set pixels and a 0 on both sides within the row. In 0110110 the middle
// 0 serves both runs: it closes the first and opens the second.
TEST(MarkEnclosedRuns, MarksRunsClosedAtBothEnds) {
  struct Case {
    std::string row, marked;
  } cases[] = {
      {"0110", "0110"},       {"01110", "01110"}, {"010", "000"},  // a single pixel is no run
      {"1100", "0000"},       {"0011", "0000"},                    // open at the border
      {"0110110", "0110110"},
  };
  for (const Case& c : cases) {
    const int w = static_cast<int>(c.row.size());
    // Set pixels are 200 rather than 255, so the source need not be pure white, while a marked
    // pixel is expected to be exactly 255.
    Image source(w, 1, [&](int x, int) { return uint8_t(c.row[x] == '1' ? 200 : 0); });
    Image out(w, 1);
    MarkEnclosedRuns(source.rows(), out.rows(), w, 1);
    std::string got;
    for (int x = 0; x < w; ++x) got += out.at(x, 0) == 255 ? '1' : '0';
    EXPECT_EQ(got, c.marked) << c.row;
  }
}

TEST(EnclosedRunRatio, HolesInTheFingerRaiseIt) {
  Image background(260, 340, [](int, int) { return uint8_t{255}; });
  EXPECT_EQ(EnclosedRunRatio(background.rows(), 260, 340), 0);

  // A solid finger: the background around it runs out to the image border, so it is open in the
  // sense of MarkEnclosedRuns and must not push the ratio above 49.
  Image finger(260, 340, [](int x, int y) {
    return uint8_t(x > 30 && x < 230 && y > 30 && y < 310 ? 0 : 255);
  });
  EXPECT_LE(EnclosedRunRatio(finger.rows(), 260, 340), 49);

  Image holed(260, 340, [](int x, int y) {
    const bool inside = x > 30 && x < 230 && y > 30 && y < 310;
    // Bars five pixels wide leave holes of 25 x 25 in a 30 x 30 cell, about 69 % of its area, and
    // these holes are closed in by finger on both sides.
    const bool hole = x % 30 >= 5 && y % 30 >= 5;  // a net of thin finger bars
    return uint8_t(inside && !hole ? 0 : 255);
  });
  EXPECT_GT(EnclosedRunRatio(holed.rows(), 260, 340), 49);

  Image inverted(260, 340);
  InvertMask(holed.rows(), inverted.rows(), 260, 340);
  EXPECT_EQ(inverted.at(0, 0), 0);
  // 100 % 30 = 10 on both axes, so this pixel is a hole with the value 255 and must turn into 0.
  EXPECT_EQ(inverted.at(100, 100), 255 - holed.at(100, 100));
}

constexpr int kW = 260, kH = 340;

// Gives the pixel lambdas a uint8_t result. The argument converts implicitly, so a value above 255
// would wrap modulo 256.
uint8_t Fill(uint8_t v) { return v; }

// Binarised print of vertical ridges four pixels wide every eight columns.
uint8_t StripeRidges(int x, int) { return uint8_t(x % 8 < 4 ? 0 : 255); }

// The divisions truncate, first per column and then in the hundreds, so the order of the factors
// in the expected values matters. The whole image gives 340 x 33 / 32 = 350 per column and 260 x
// 350 / 100 = 910; the grey one gives 169 x 33 / 32 = 174 and 45240 / 100 = 452.
TEST(MaskMass, CountsFingerAreaInHundreds) {
  struct Case {
    const char* name;
    std::function<uint8_t(int, int)> pixel;
    int mass;
  } cases[] = {
      {"background", [](int, int) { return Fill(255); }, 0},
      // The column smoothing counts the centre twice over 32, so full
      // columns weigh 33/32: 260 x (340 x 33 / 32) / 100.
      {"whole image", [](int, int) { return Fill(0); }, 260 * 350 / 100},
      // 100 x 200 in the middle: the smoothed columns spread the same mass
      // (plus its 1/32 centre share) less one truncation per column.
      {"centred block",
       [](int x, int y) { return Fill(x >= 80 && x < 180 && y >= 70 && y < 270 ? 0 : 255); }, 205},
      // Grey pixels count by their darkness: 340 x 127 / 255 = 169 per column.
      {"grey", [](int, int) { return Fill(128); }, 260 * (169 * 33 / 32) / 100},
  };
  for (const Case& c : cases) {
    Image mask(kW, kH, c.pixel);
    EXPECT_EQ(MaskMass(mask.rows(), kW, kH), c.mass) << c.name;
  }
}

// The binarised stripes share the eight-column period of the finished images, so they tell which
// grey pixels are ridge and which are valley. Clean valleys give about 200 - 60 = 140. Grainy ones
// average (120 + 190) / 2 = 155, so the contrast falls to about 95 while the noisy figure rises
// above 50.
TEST(ValleyRidgeContrast, ContrastAndNoisyValleys) {
  Image binarised(kW, kH, StripeRidges);
  Image finger(kW, kH, [](int, int) { return Fill(0); });
  Image background(kW, kH, [](int, int) { return Fill(255); });
  struct Case {
    const char* name;
    std::function<uint8_t(int, int)> finished;
    Image* mask;
    int contrast_min, contrast_max, noisy_min, noisy_max;
  } cases[] = {
      // Even valleys of a live print: high contrast, no noisy block.
      {"clean", [](int x, int) { return Fill(x % 8 < 4 ? 60 : 200); }, &finger, 135, 141, 0, 0},
      // Valley grey flips across its mean row by row: grainy fake valleys.
      {"grainy valleys", [](int x, int y) { return Fill(x % 8 < 4 ? 60 : (y % 2 ? 120 : 190)); },
       &finger, 80, 100, 51, 100},
      // Nothing inside the mask: no lines, no blocks.
      {"no finger", [](int x, int) { return Fill(x % 8 < 4 ? 60 : 200); }, &background, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Image finished(kW, kH, c.finished);
    // Starts at -1, below every noisy_min, so a call that leaves the output unset fails.
    int noisy = -1;
    const int contrast =
        ValleyRidgeContrast(finished.rows(), c.mask->rows(), binarised.rows(), kW, kH, &noisy);
    EXPECT_GE(contrast, c.contrast_min) << c.name;
    EXPECT_LE(contrast, c.contrast_max) << c.name;
    EXPECT_GE(noisy, c.noisy_min) << c.name;
    EXPECT_LE(noisy, c.noisy_max) << c.name;
  }
}

TEST(DarkBlockCount, DarkValleyFreeBlocksAndGrownMask) {
  // Blocks are 13 columns by 17 rows, which makes 20 x 20 of them. The outer ring is not counted,
  // leaving 18 x 18 = 324.
  const int inner_blocks = (kH / 17 - 2) * (kW / 13 - 2);
  struct Case {
    const char* name;
    std::function<uint8_t(int, int)> binarised, finished;
    int dark;
  } cases[] = {
      // A smeared fake: all ridge, all dark.
      {"all dark ridge", [](int, int) { return Fill(0); }, [](int, int) { return Fill(50); },
       inner_blocks},
      {"dark but with valleys", StripeRidges, [](int, int) { return Fill(50); }, 0},
      {"valley-free but bright", [](int, int) { return Fill(0); },
       [](int, int) { return Fill(150); }, 0},
  };
  for (const Case& c : cases) {
    Image binarised(kW, kH, c.binarised), finished(kW, kH, c.finished);
    // Built anew for each case because DarkBlockCount changes the mask it is given.
    Image mask(kW, kH, [](int, int) { return Fill(0); });
    EXPECT_EQ(DarkBlockCount(finished.rows(), mask.rows(), binarised.rows(), kW, kH), c.dark)
        << c.name;
  }

  // The caller's mask grows by eight cross steps; its outermost frame is
  // background whatever it was.
  Image binarised(kW, kH, StripeRidges), finished(kW, kH, [](int, int) { return Fill(50); });
  Image mask(kW, kH, [](int x, int y) {
    return Fill(x >= 100 && x < 160 && y >= 100 && y < 240 ? 0 : 255);
  });
  DarkBlockCount(finished.rows(), mask.rows(), binarised.rows(), kW, kH);
  // The block starts at column 100 and ends at row 239, so eight steps reach column 92 and row
  // 247, and the pixels one further out must still be background.
  EXPECT_EQ(mask.at(92, 150), 0);
  EXPECT_EQ(mask.at(91, 150), 255);
  EXPECT_EQ(mask.at(130, 247), 0);
  EXPECT_EQ(mask.at(130, 248), 255);
  // (96, 96) is 4 + 4 = 8 steps from the corner at (100, 100), while (95, 95) is 5 + 5 = 10 steps
  // away. Growing by squares would have filled both.
  EXPECT_EQ(mask.at(96, 96), 0);  // diagonal reach of crosses: |dx|+|dy| <= 8
  EXPECT_EQ(mask.at(95, 95), 255);
  Image full(kW, kH, [](int, int) { return Fill(0); });
  DarkBlockCount(finished.rows(), full.rows(), binarised.rows(), kW, kH);
  EXPECT_EQ(full.at(0, 100), 255);
  EXPECT_EQ(full.at(kW - 1, 100), 255);
  EXPECT_EQ(full.at(100, 0), 255);
  // The cleared frame is one pixel wide, so the first pixel inside it keeps its finger value.
  EXPECT_EQ(full.at(1, 1), 0);
}

// Columns alternate between low and high. 225/255 averages 240 just like the even 240/240, but
// only the spread pair is flagged. 205/235 averages 220 and passes at a background of 180 but is
// flagged at 190, so a brighter background lowers the limit.
TEST(BrightValleyCheck, ThresholdFollowsTheBackgroundLevel) {
  struct Case {
    const char* name;
    int low, high, background;
    int result;
  } cases[] = {
      {"bright spread valleys, dark background", 225, 255, 180, 1},
      {"bright but even valleys", 240, 240, 180, 0},
      {"ordinary valleys, dark background", 205, 235, 180, 0},
      {"ordinary valleys, bright background", 205, 235, 190, 1},
      {"dim valleys, bright background", 185, 215, 200, 0},
  };
  // Everything is valley here, so the finger mask alone decides which pixels are looked at.
  Image binarised(kW, kH, [](int, int) { return Fill(255); });
  Image finger(kW, kH, [](int x, int y) {
    return Fill(x >= 20 && x < 240 && y >= 20 && y < 320 ? 0 : 255);
  });
  for (const Case& c : cases) {
    Image finished(kW, kH, [&](int x, int) { return Fill(uint8_t(x % 2 ? c.high : c.low)); });
    EXPECT_EQ(
        BrightValleyCheck(finished.rows(), binarised.rows(), finger.rows(), kW, kH, c.background),
        c.result)
        << c.name;
  }
  // No finger: nothing to judge.
  Image none(kW, kH, [](int, int) { return Fill(255); });
  // The same columns and background level give 1 under a finger, so the 0 expected here comes from
  // the mask.
  Image finished(kW, kH, [](int x, int) { return Fill(x % 2 ? 255 : 225); });
  EXPECT_EQ(BrightValleyCheck(finished.rows(), binarised.rows(), none.rows(), kW, kH, 180), 0);
}

// The result is a flag, not a count: it is 1 when more than 20000 pixels outside the mask show
// contact. Low difference values mean contact, so 150 lies under the limit of 200 but not under
// the limit of 100.
TEST(CountContactOutsideMask, ContactBeyondTheFingerByGeneration) {
  struct Case {
    const char* name;
    uint8_t difference;
    std::function<uint8_t(int, int)> mask;
    int generation, result;
  } cases[] = {
      {"contact everywhere, no finger mask", 0, [](int, int) { return Fill(255); }, 2, 1},
      {"contact only under the finger", 0, [](int, int) { return Fill(0); }, 2, 0},
      {"faint contact, generation 1 limit 200", 150, [](int, int) { return Fill(255); }, 1, 1},
      {"faint contact, generation 2 limit 100", 150, [](int, int) { return Fill(255); }, 2, 0},
      // 20000 outside pixels is not more than 20000.
      {"exactly the limit", 0, [](int x, int y) { return Fill(y * kW + x < 20000 ? 255 : 0); }, 2,
       0},
      {"one above", 0, [](int x, int y) { return Fill(y * kW + x <= 20000 ? 255 : 0); }, 2, 1},
      {"no contact", 255, [](int, int) { return Fill(255); }, 1, 0},
  };
  for (const Case& c : cases) {
    Image difference(kW, kH, [&](int, int) { return c.difference; });
    Image mask(kW, kH, c.mask);
    EXPECT_EQ(CountContactOutsideMask(difference.rows(), mask.rows(), kW, kH, c.generation),
              c.result)
        << c.name;
    EXPECT_EQ(difference.at(5, 5), c.difference) << "the difference image is left alone";
  }
}

}  // namespace
}  // namespace sensor::type3

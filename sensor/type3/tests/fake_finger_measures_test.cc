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
  Image(int w, int h, std::function<uint8_t(int, int)> pixel = nullptr)
      : w_(w), h_(h), pixels_(static_cast<size_t>(w) * h), rows_(h) {
    for (int y = 0; y < h; ++y) {
      rows_[y] = pixels_.data() + static_cast<size_t>(y) * w;
      for (int x = 0; x < w && pixel; ++x) rows_[y][x] = pixel(x, y);
    }
  }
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
  EXPECT_EQ(ErodeCount(full.rows(), out.rows(), 5, 5, 1), 9);
  EXPECT_EQ(out.count(255), 9);
  EXPECT_EQ(out.at(0, 0), 0);

  // A 10 x 10 block: its 8 x 8 inside is counted when scanned; windows of
  // edge pixels scanned later clear some of it again.
  Image block(20, 20,
              [](int x, int y) { return uint8_t(x >= 5 && x < 15 && y >= 5 && y < 15 ? 255 : 0); });
  Image eroded(20, 20);
  EXPECT_EQ(ErodeCount(block.rows(), eroded.rows(), 20, 20, 1), 64);
  EXPECT_LT(eroded.count(255), 64);
  EXPECT_EQ(eroded.at(5, 5), 0);
  EXPECT_EQ(eroded.at(10, 10), 255);
}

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

  Image finger(260, 340, [](int x, int y) {
    return uint8_t(x > 30 && x < 230 && y > 30 && y < 310 ? 0 : 255);
  });
  EXPECT_LE(EnclosedRunRatio(finger.rows(), 260, 340), 49);

  Image holed(260, 340, [](int x, int y) {
    const bool inside = x > 30 && x < 230 && y > 30 && y < 310;
    const bool hole = x % 30 >= 5 && y % 30 >= 5;  // a net of thin finger bars
    return uint8_t(inside && !hole ? 0 : 255);
  });
  EXPECT_GT(EnclosedRunRatio(holed.rows(), 260, 340), 49);

  Image inverted(260, 340);
  InvertMask(holed.rows(), inverted.rows(), 260, 340);
  EXPECT_EQ(inverted.at(0, 0), 0);
  EXPECT_EQ(inverted.at(100, 100), 255 - holed.at(100, 100));
}

}  // namespace
}  // namespace sensor::type3

// The device-free image work of the type-2 model.
#include "sensor/type2/type2_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace sensor::type2 {
namespace {

std::vector<uint8_t> Frame(uint8_t fill) { return std::vector<uint8_t>(kFrameBytes, fill); }

TEST(Type2Brightness, Table) {
  struct Case {
    int value;
    bool high_speed, windows9x;
    int register_value, exposure;
  };
  const Case cases[] = {
      {255, true, false, 22, 380000}, {60, true, false, 10, 380000},
      {100, true, false, 16, 380000}, {101, false, false, 10, 100000},
      {150, false, true, 12, 100000}, {100, true, true, 10, 100000},
  };
  for (const Case& c : cases) {
    const Brightness b = BrightnessSettings(c.value, c.high_speed, c.windows9x);
    EXPECT_EQ(b.register_value, c.register_value) << c.value;
    EXPECT_EQ(b.exposure, c.exposure) << c.value;
  }
}

TEST(Type2Correction, LastRowReadsFrameRows435And436AndFirstRowRow0) {
  std::vector<uint8_t> frame = Frame(0);
  std::fill_n(frame.begin() + 435 * kFrameWidth, kFrameWidth, 100);
  std::fill_n(frame.begin() + 436 * kFrameWidth, kFrameWidth, 200);
  std::fill_n(frame.begin(), kFrameWidth, 40);
  std::vector<uint8_t> image(kImageBytes);
  CorrectFrame(frame.data(), false, image.data());
  // Y = 6960: row 435 with no share of 436.
  for (int j = 0; j < kImageWidth; ++j) {
    EXPECT_EQ(image[319 * kImageWidth + j], 255 - 100) << j;
    EXPECT_EQ(image[j], 255 - 40) << j;
  }
  // Rows 434/435 shares at row 318 (Y = 6938: y0 433, fy 10): only row 435 unlit.
  EXPECT_EQ(image[318 * kImageWidth + 144], 255);
}

TEST(Type2Correction, Vuz400eLeavesItsBordersWhite) {
  const std::vector<uint8_t> frame = Frame(100);
  std::vector<uint8_t> image(kImageBytes);
  CorrectFrame(frame.data(), true, image.data());
  for (int r = 0; r < kImageHeight; ++r) {
    for (int c = 0; c < kImageWidth; ++c) {
      const bool inside = r >= 11 && r <= 307 && c >= 17 && c <= 270;
      if (!inside) {
        ASSERT_EQ(image[r * kImageWidth + c], 255) << r << "," << c;
      } else if (r > 20 && r < 300 && c > 30 && c < 260) {
        ASSERT_EQ(image[r * kImageWidth + c], 155) << r << "," << c;
      }
    }
  }
}

TEST(Type2Correction, EdgeOfTheFrameIsNotReadPast) {
  // The variant's right edge reaches the frame's last column. Past it lie the next row's first
  // column and, after the last row, whatever follows the frame: two frames that differ only
  // there (the first column, and a guard row after the frame) must give the same right half of
  // the image, where the last column is sampled. Only the left half reads the first column.
  const size_t guard = kFrameWidth;
  std::vector<uint8_t> plain(kFrameBytes + guard, 0);
  for (int y = 0; y < kFrameHeight; ++y) plain[y * kFrameWidth + kFrameWidth - 1] = 255;
  std::vector<uint8_t> beyond = plain;
  for (int y = 0; y < kFrameHeight; ++y) beyond[y * kFrameWidth] = 255;
  std::fill(beyond.begin() + kFrameBytes, beyond.end(), 255);
  for (const bool vuz400e : {true, false}) {
    SCOPED_TRACE(vuz400e);
    std::vector<uint8_t> from_plain(kImageBytes), from_beyond(kImageBytes);
    CorrectFrame(plain.data(), vuz400e, from_plain.data());
    CorrectFrame(beyond.data(), vuz400e, from_beyond.data());
    int differing = 0;
    for (int r = 0; r < kImageHeight; ++r) {
      for (int c = kImageWidth / 2; c < kImageWidth; ++c) {
        differing += from_plain[r * kImageWidth + c] != from_beyond[r * kImageWidth + c];
      }
    }
    EXPECT_EQ(differing, 0);
  }
  // The frame's last column does reach the image: the check above has something to see.
  std::vector<uint8_t> image(kImageBytes);
  CorrectFrame(plain.data(), true, image.data());
  EXPECT_NE(std::count(image.begin(), image.end(), uint8_t{0}), 0);
}

TEST(Type2Presence, WindowsCountByVariance) {
  std::vector<uint8_t> image(kImageBytes, 200);
  EXPECT_EQ(MeasurePresence(image.data(), 400).count, 0);
  EXPECT_DOUBLE_EQ(MeasurePresence(image.data(), 400).measure, 9 * 200.0);
  // Stripes of 0 and 100 under the centre window only: variance 2500, mean 50.
  for (int y = 144; y < 176; ++y) {
    for (int x = 128; x < 160; ++x) image[y * kImageWidth + x] = (x / 2) % 2 ? 100 : 0;
  }
  const Presence p = MeasurePresence(image.data(), 2500);
  EXPECT_EQ(p.count, 1);
  EXPECT_DOUBLE_EQ(p.measure, 8 * 200.0 + 50);
  EXPECT_EQ(MeasurePresence(image.data(), 2501).count, 0);
}

// The correlation in real arithmetic over the same samples.
double Correlation(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0, n = 0;
  for (int y = 80; y <= 239; ++y) {
    for (int x = 72; x <= 214; x += 2) {
      const double u = a[y * kImageWidth + x], v = b[y * kImageWidth + x];
      sa += u, sb += v, saa += u * u, sbb += v * v, sab += u * v, ++n;
    }
  }
  const double cov = sab / n - sa / n * sb / n;
  return cov / std::sqrt((saa / n - sa / n * sa / n) * (sbb / n - sb / n * sb / n));
}

TEST(Type2ImageChange, AgreesWithARealCorrelation) {
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0, 1);
  std::vector<uint8_t> base(kImageBytes), other(kImageBytes);
  for (auto& v : base) v = static_cast<uint8_t>(std::clamp(128 + 40 * noise(random), 0.0, 255.0));
  int checked = 0;
  for (double mix : {0.0, 0.2, 0.35, 0.45, 0.6, 0.7, 0.9, 1.0}) {
    for (size_t i = 0; i < other.size(); ++i) {
      const double v = mix * (base[i] - 128) + std::sqrt(1 - mix * mix) * 40 * noise(random);
      other[i] = static_cast<uint8_t>(std::clamp(128 + v, 0.0, 255.0));
    }
    const double r = Correlation(other, base);
    // Integer rounding may move the verdict right at the limit only.
    if (std::abs(r - 0.5) < 0.03) continue;
    EXPECT_EQ(ImageChanged(other.data(), base.data()), r <= 0.5) << mix << " r=" << r;
    ++checked;
  }
  EXPECT_GE(checked, 6);
  EXPECT_FALSE(ImageChanged(base.data(), base.data()));
  const std::vector<uint8_t> flat(kImageBytes, 90);
  EXPECT_FALSE(ImageChanged(flat.data(), base.data())) << "a flat image is no new capture";
}

}  // namespace
}  // namespace sensor::type2

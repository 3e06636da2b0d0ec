// Finger detectors per band and sensitivity, on small synthetic frames, and
// the status detector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "transport/frame_pair/finger_detector.h"
#include "transport/frame_pair/status_detector.h"

namespace transport::frame_pair {
namespace {

// A frame with a smooth ramp (no edges) and a ridge pattern (an edge at
// every sample) in the given rectangle.
struct Frame {
  int width, rows;
  std::vector<uint8_t> pixels;

  Frame(int w, int h) : width(w), rows(h), pixels(static_cast<size_t>(w) * h) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) At(x, y) = static_cast<uint8_t>(60 + x / 16 + y / 8);
  }
  uint8_t& At(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
  Frame& Ridges(int x0, int x1, int y0, int y1, uint8_t dark = 70, uint8_t light = 150) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) At(x, y) = (x & 1) ? light : dark;
    return *this;
  }
  Frame& Fill(uint8_t v) {
    std::fill(pixels.begin(), pixels.end(), v);
    return *this;
  }
  const uint8_t* data() const { return pixels.data(); }
};

struct Verdicts {
  bool finger, in_stream, at_start;
};

Verdicts RunDetectors(const FingerBands& bands, const Frame& f, int threshold) {
  FingerDetector detector({f.width, f.rows});
  return {DetectFinger(detector, bands, f.data(), f.data(), threshold),
          DetectFingerInStream(detector, bands, f.data(), f.data(), threshold),
          DetectFingerAtStart(detector, bands, f.data(), f.data(), threshold)};
}

struct BandCase {
  const char* why;
  bool type7;
  Frame frame;
  int threshold;
  Verdicts expected;
};

Frame T5() { return Frame(896, 432); }
Frame T7() { return Frame(1240, 422); }

std::vector<BandCase> BandCases() {
  return {
      {"type 5 empty sensor", false, T5(), 60, {false, false, false}},
      {"type 5 finger everywhere", false, T5().Ridges(0, 896, 0, 432), 200, {true, true, true}},
      {"type 5 finger only low on the sensor: the band below the centre",
       false,
       T5().Ridges(80, 816, 312, 376),
       60,
       {false, false, true}},
      {"type 5 finger only high: the band above, which asks for more edges",
       false,
       T5().Ridges(80, 816, 56, 120),
       60,
       {false, false, true}},
      {"type 5 19 of 23 blocks: 826 per mille reaches 4 x 200",
       false,
       T5().Ridges(80, 80 + 19 * 32, 184, 248),
       200,
       {true, true, true}},
      {"type 5 18 of 23 blocks: 782 misses 4 x 200",
       false,
       T5().Ridges(80, 80 + 18 * 32, 184, 248),
       200,
       {false, false, false}},
      {"type 5 18 of 23 blocks: 782 reaches 4 x 180",
       false,
       T5().Ridges(80, 80 + 18 * 32, 184, 248),
       180,
       {true, true, true}},
      {"type 5 dark ridges, frame mean 18: no finger for a single capture",
       false,
       T5().Ridges(0, 896, 0, 432, 0, 24),
       60,
       {false, true, true}},
      {"type 5 ridges of frame mean 23 are bright enough",
       false,
       T5().Ridges(0, 896, 0, 432, 0, 30),
       60,
       {true, true, true}},
      {"type 5 blank sensor (0) is no finger", false, T5().Fill(0), 60, {false, false, false}},
      {"type 5 stuck sensor (128) is no finger", false, T5().Fill(128), 60, {false, false, false}},
      {"type 5 saturated sensor (255) is no finger",
       false,
       T5().Fill(255),
       60,
       {false, false, false}},
      {"type 7 empty sensor", true, T7(), 60, {false, false, false}},
      {"type 7 finger everywhere", true, T7().Ridges(0, 1240, 0, 422), 200, {true, true, true}},
      {"type 7 rows 179 to 194 reach the centre band, not the streaming band 16 rows lower",
       true,
       T7().Ridges(92, 1148, 179, 195),
       60,
       {true, false, false}},
      {"type 7 rows 243 to 258 reach only the streaming band",
       true,
       T7().Ridges(92, 1148, 243, 259),
       60,
       {false, true, true}},
      {"type 7 lower start band alone",
       true,
       T7().Ridges(108, 1132, 339, 393),
       60,
       {false, false, true}},
      {"type 7 upper start band (rows 35 to 107) alone",
       true,
       T7().Ridges(28, 1212, 35, 108),
       60,
       {false, false, true}},
      {"type 7 upper band needs 4 x 200 x 33 / 1150 = 23 blocks; 22 fail",
       true,
       T7().Ridges(28, 28 + 22 * 32, 35, 108),
       200,
       {false, false, false}},
      {"type 7 upper band with 23 blocks passes",
       true,
       T7().Ridges(28, 28 + 23 * 32, 35, 108),
       200,
       {false, false, true}},
      {"type 7 blank sensor", true, T7().Fill(0), 60, {false, false, false}},
      {"type 7 saturated sensor", true, T7().Fill(255), 60, {false, false, false}},
  };
}

TEST(FingerDetectorTest, BandsAndSensitivities) {
  for (const BandCase& c : BandCases()) {
    const FingerBands bands = c.type7 ? FingerBands::Type7() : FingerBands::Type5();
    const Verdicts v = RunDetectors(bands, c.frame, c.threshold);
    EXPECT_EQ(v.finger, c.expected.finger) << c.why << " (DetectFinger)";
    EXPECT_EQ(v.in_stream, c.expected.in_stream) << c.why << " (DetectFingerInStream)";
    EXPECT_EQ(v.at_start, c.expected.at_start) << c.why << " (DetectFingerAtStart)";
  }
}

// Bytes of a device that talks nonsense: fresh random values in every pixel.
Frame RandomBytes(Frame f, uint32_t seed) {
  std::mt19937 random(seed);
  for (uint8_t& p : f.pixels) p = static_cast<uint8_t>(random() >> 24);
  return f;
}

// The type-5 cropped window: random rows 48 to 383, columns 64 to 831, in a
// border of 252.
Frame RandomInType5Window(uint32_t seed) {
  Frame random = RandomBytes(T5(), seed);
  Frame f = T5().Fill(252);
  for (int y = 48; y < 384; ++y)
    for (int x = 64; x < 832; ++x) f.At(x, y) = random.At(x, y);
  return f;
}

// The type-7 cropped mode: random half rows widened (every odd column the
// mean of its neighbours) into rows 0 to 407, rows 408 to 421 at 255.
Frame RandomWidenedType7(uint32_t seed) {
  std::mt19937 random(seed);
  Frame f = T7().Fill(255);
  for (int y = 0; y < 408; ++y) {
    std::vector<int> sent(641);
    for (int& v : sent) v = static_cast<int>(random() >> 24);
    sent[640] = sent[639];
    for (int k = 0; k < 620; ++k) {
      f.At(2 * k, y) = static_cast<uint8_t>(sent[k]);
      f.At(2 * k + 1, y) = static_cast<uint8_t>((sent[k] + sent[k + 1] + 1) / 2);
    }
  }
  return f;
}

// Ridges crossing the sensor diagonally (period 9 pixels) under sensor noise
// of +-24 levels.
Frame NoisyPrint(Frame f, uint32_t seed) {
  std::mt19937 random(seed);
  for (int y = 0; y < f.rows; ++y)
    for (int x = 0; x < f.width; ++x) {
      const double ridge = 40 * std::sin(2 * M_PI * (x + y) / (9 * std::sqrt(2.0)));
      const int noise = static_cast<int>(random() % 49) - 24;
      f.At(x, y) = static_cast<uint8_t>(std::clamp(120 + static_cast<int>(ridge) + noise, 0, 255));
    }
  return f;
}

// Nonsense has edges everywhere, yet it is no picture: neighbouring rows of
// it have nothing in common. No detector takes it for a finger, at the most
// sensitive threshold, on either sensor, whole or in a cropped mode, whatever
// the bytes; a print under heavy sensor noise is still a finger.
TEST(FingerDetectorTest, RandomBytesAreNoFingerButANoisyPrintIs) {
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE(seed);
    struct Case {
      const char* why;
      bool type7;
      bool widened;
      Frame frame;
      bool finger;
    };
    const Case cases[] = {
        {"type 5 random frame", false, false, RandomBytes(T5(), seed), false},
        {"type 5 random bytes in the cropped window", false, false, RandomInType5Window(seed),
         false},
        {"type 7 random frame", true, false, RandomBytes(T7(), seed), false},
        {"type 7 random half rows widened", true, true, RandomWidenedType7(seed), false},
        {"type 5 noisy print", false, false, NoisyPrint(T5(), seed), true},
        {"type 7 noisy print", true, false, NoisyPrint(T7(), seed), true},
    };
    for (const Case& c : cases) {
      const FingerBands bands = c.type7 ? FingerBands::Type7() : FingerBands::Type5();
      FingerDetector detector({c.frame.width, c.frame.rows});
      detector.SampleSentColumns(c.widened);
      const uint8_t* f = c.frame.data();
      EXPECT_EQ(DetectFinger(detector, bands, f, f, 60), c.finger) << c.why << " (DetectFinger)";
      EXPECT_EQ(DetectFingerInStream(detector, bands, f, f, 60), c.finger)
          << c.why << " (DetectFingerInStream)";
      EXPECT_EQ(DetectFingerAtStart(detector, bands, f, f, 60), c.finger)
          << c.why << " (DetectFingerAtStart)";
    }
  }
}

TEST(FingerDetectorTest, BandGeometryOfBothSensors) {
  const FingerBands t5 = FingerBands::Type5();
  EXPECT_EQ(t5.centre.row_start, 184);
  EXPECT_EQ(t5.centre.col_start, 80);
  EXPECT_EQ(t5.centre.divisor, 23);
  ASSERT_EQ(t5.at_start.size(), 3u);
  EXPECT_EQ(t5.at_start[1].row_start, 312);
  EXPECT_EQ(t5.at_start[2].row_start, 56);
  EXPECT_EQ(t5.at_start[2].edge_count, 8);

  const FingerBands t7 = FingerBands::Type7();
  EXPECT_EQ(t7.centre.row_start, 179);
  EXPECT_EQ(t7.centre.col_start, 92);
  EXPECT_EQ(t7.centre.divisor, 33);
  EXPECT_EQ(t7.in_stream.row_start, 195);
  const DetectorBand& lower = t7.at_start[1];
  EXPECT_EQ(lower.row_start, 339);
  EXPECT_EQ(lower.row_end, 393);
  EXPECT_EQ(lower.col_start, 108);
  EXPECT_EQ(lower.col_end, 1132);
  EXPECT_EQ(lower.factor, 850);
  const DetectorBand& upper = t7.at_start[2];
  EXPECT_EQ(upper.row_start, 35);
  EXPECT_EQ(upper.row_end, 108);
  EXPECT_EQ(upper.col_start, 28);
  EXPECT_EQ(upper.col_end, 1212);
  EXPECT_EQ(upper.block_height, 73);
  EXPECT_EQ(upper.factor, 1150);
}

TEST(FingerDetectorTest, AveragesThePairAndKeepsTheFrameMean) {
  Frame bright = T5().Fill(100);
  Frame dark = T5().Fill(51);
  bright.At(5, 9) = 200;  // keeps the frame from being uniform
  FingerDetector detector({896, 432});
  detector.Prepare(bright.data(), dark.data());
  EXPECT_EQ(detector.frame_mean(), 76) << "(100 + 51 + 1) / 2";
  EXPECT_FALSE(detector.uniform());
}

// Status values: a steady level gives no finger; a common rise of both lines
// shows through the middle of the five-value history on the third read.
TEST(StatusDetectorTest, ResetBaselineAndRise) {
  StatusDetector detector;
  detector.Reset();
  EXPECT_EQ(detector.Feed(400, 420), 0) << "history middle still 0";
  EXPECT_EQ(detector.Feed(400, 420), 0) << "history middle still 0: baselines stay 0";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(detector.Feed(400, 420), 0) << "steady level";
  EXPECT_EQ(detector.Feed(500, 520), 0);
  EXPECT_EQ(detector.Feed(500, 520), 0);
  EXPECT_EQ(detector.Feed(500, 520), 1) << "rise of 100 reaches the middle";
  EXPECT_EQ(detector.Feed(500, 520), 1);

  detector.Reset();
  // Settles the baselines at the resting values; the verdicts on the way do not matter.
  for (int i = 0; i < 6; ++i) (void)detector.Feed(400, 420);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(detector.Feed(425, 445), 0) << "a rise of 25 is noise";

  detector.Reset();
  // Settles the baselines at the resting values; the verdicts on the way do not matter.
  for (int i = 0; i < 6; ++i) (void)detector.Feed(400, 420);
  int seen = 0;
  for (int i = 0; i < 5; ++i) seen |= detector.Feed(400, 520);
  EXPECT_EQ(seen, 1) << "one line alone rising far enough still reports";
}

}  // namespace
}  // namespace transport::frame_pair

// The type-6 frame tests without a device: the raw-frame correction, the three finger tests, the
// dark-pixel count, the exposure rule, the presence measure and the settings read from memory.
#include "sensor/type6/frame_tests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sensor/frame_pair/presence_windows.h"
#include "sensor/type6/velmora_sensor6.h"

namespace sensor::type6 {
namespace {

using Frame = std::vector<uint8_t>;

Frame Uniform(uint8_t v) { return Frame(kFrameBytes, v); }

uint8_t& At(Frame& f, int row, int column) {
  return f[static_cast<size_t>(row) * kFrameWidth + column];
}

TEST(FlattenFrame, InvertsABlackFrameAndShapesTheRest) {
  Frame black = Uniform(0);
  FlattenFrame(black.data(), kFrameWidth, kFrameHeight, 0, 0);
  EXPECT_EQ(black, Uniform(255)) << "every pixel of an all-0 frame inverts";

  Frame grey = Uniform(100);
  FlattenFrame(grey.data(), kFrameWidth, kFrameHeight, 0, 0);
  EXPECT_EQ(At(grey, 240, 320), 155) << "the centre is inverted only";
  EXPECT_LT(At(grey, 240, 0), 155) << "brighter towards the edges, so darker after inversion";
  EXPECT_LT(At(grey, 479, 320), At(grey, 1, 320) + 1)
      << "below the centre the brightening is stronger";
  // Row 0 carries the offset o = 32 x 2k x 0.5: k = 1 without a divisor, 3 for 460 / 140.
  Frame row_k1 = Uniform(100), row_k3 = Uniform(100);
  FlattenFrame(row_k1.data(), kFrameWidth, kFrameHeight, 460, 0);
  FlattenFrame(row_k3.data(), kFrameWidth, kFrameHeight, 460, 140);
  EXPECT_GT(At(row_k3, 0, 320), At(row_k1, 0, 320)) << "a larger offset darkens less";
  Frame low_exposure = Uniform(100);
  FlattenFrame(low_exposure.data(), kFrameWidth, kFrameHeight, 100, 140);
  EXPECT_EQ(low_exposure, row_k1) << "a quotient below 1 counts as 1";
}

class DetectionTest : public ::testing::Test {
 protected:
  DetectionTest() { work_.Prepare(kFrameWidth, kFrameHeight); }
  int Single(const Frame& f, int t) {
    return DetectFinger(f.data(), f.data(), work_, kFrameWidth, kFrameHeight, t, &state_);
  }
  int Stream(const Frame& f, int t) {
    return DetectFingerInStream(f.data(), f.data(), work_, kFrameWidth, kFrameHeight, t, &state_);
  }
  int Start(const Frame& f, int t) {
    return DetectFingerAtStart(f.data(), f.data(), work_, kFrameWidth, kFrameHeight, t, &state_);
  }
  DetectionWork work_;
  DetectionState state_;
};

TEST_F(DetectionTest, UniformFramesDecideOnTheMean) {
  // Every sample is dark and marked: all 17 blocks are full, so the mean decides.
  const struct {
    uint8_t level;
    int single;
  } cases[] = {{0, 0}, {19, 0}, {20, 1}, {200, 1}};
  for (const auto& c : cases) {
    const Frame f = Uniform(c.level);
    EXPECT_EQ(Single(f, 200), c.single) << int{c.level};
    EXPECT_EQ(state_.last_mean, c.level);
    EXPECT_EQ(Stream(f, 200), 1) << "the stream test has no mean condition";
    EXPECT_EQ(Start(f, 200), 1);
  }
}

// Sample positions (rows 1, 9, ..., columns 1, 5, ...) at 0 between neighbours at `side` left
// and right: the edge sum is 2 x side. Everything else is 0, so no sample is dark.
Frame EdgePattern(uint8_t side) {
  Frame f = Uniform(0);
  for (int r = 1; r < kFrameHeight - 1; r += 8)
    for (int c = 0; c < kFrameWidth; ++c)
      if (c % 4 != 1) At(f, r, c) = side;
  return f;
}

TEST_F(DetectionTest, EdgeSumsAreStoredModulo256) {
  const struct {
    uint8_t side;
    int finger;
  } cases[] = {{127, 1}, {128, 0}, {133, 0}, {134, 1}};
  // 254 counts; 256 stores 0 and 266 stores 10 (not above 10); 268 stores 12.
  for (const auto& c : cases) {
    EXPECT_EQ(Single(EdgePattern(c.side), 1), c.finger) << int{c.side};
    EXPECT_EQ(Stream(EdgePattern(c.side), 1), c.finger) << int{c.side};
  }
}

TEST_F(DetectionTest, StreamTestMarksOnlyWholeDarkSquaresInTheBand) {
  // Bright frame with a dark dot on every sample of the band: the single test marks each dot,
  // the stream test only marks a sample whose 4 x 8 square is dark.
  Frame dots = Uniform(200);
  for (int r = 1; r < kFrameHeight - 1; r += 8)
    for (int c = 1; c < kFrameWidth - 1; c += 4) At(dots, r, c) = 0;
  // The dots' neighbourhoods: h = (0 + 4 x 200 + 4) / 8 = 100, far above the minimum: not dark.
  EXPECT_EQ(Single(dots, 1), 1) << "edges of 800 mod 256 = 32 mark every sample";
  Frame squares = Uniform(200);
  for (int r = 200; r < 280; ++r)
    for (int c = 116; c < 524; ++c) At(squares, r, c) = 0;
  EXPECT_EQ(Single(squares, 60), 1) << "dark samples in the band are marked";
  EXPECT_EQ(Stream(squares, 60), 1) << "whole dark squares are marked too";
  Frame stripes = squares;
  for (int r = 200; r < 280; r += 8)
    for (int c = 116; c < 524; ++c) At(stripes, r + 4, c) = 200;
  EXPECT_EQ(Single(stripes, 60), 1);
  EXPECT_EQ(Stream(stripes, 60), 0) << "a bright row inside each square keeps it unmarked";
}

TEST_F(DetectionTest, StartTestTriesTheOuterBands) {
  // Dark dots on the rows of one band only: 60 marks per block against a limit of 5.
  const auto band_frame = [](int top) {
    Frame f = Uniform(200);
    for (int r = top + 1; r < top + 80; r += 8)
      for (int c = 0; c < kFrameWidth; ++c) At(f, r, c) = 190;
    for (int r = 1; r < kFrameHeight - 1; r += 8)
      for (int c = 1; c < kFrameWidth - 1; c += 4)
        if (r >= top && r < top + 80) At(f, r, c) = 0;
    return f;
  };
  for (int top : {40, 200, 360}) {
    const Frame f = band_frame(top);
    EXPECT_EQ(Start(f, 200), 1) << top;
    EXPECT_EQ(Single(f, 200), top == 200 ? 1 : 0) << top;
  }
  EXPECT_EQ(Start(band_frame(120), 200), 0) << "rows 120..199 lie in no band";
}

// Nonsense bytes have edges everywhere, yet neighbouring rows of them have nothing in common:
// none of the tests takes them for a finger, whatever the bytes, even at the most sensitive
// threshold; ridges under heavy sensor noise still are a finger.
TEST_F(DetectionTest, RandomBytesAreNoFingerButANoisyPrintIs) {
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    std::mt19937 random(seed);
    Frame nonsense(kFrameBytes), print(kFrameBytes);
    for (uint8_t& p : nonsense) p = static_cast<uint8_t>(random() >> 24);
    for (int r = 0; r < kFrameHeight; ++r)
      for (int c = 0; c < kFrameWidth; ++c) {
        const double ridge = 40 * std::sin(2 * M_PI * (r + c) / (9 * std::sqrt(2.0)));
        const int noise = static_cast<int>(random() % 49) - 24;
        At(print, r, c) = static_cast<uint8_t>(std::clamp(120 + int(ridge) + noise, 0, 255));
      }
    EXPECT_EQ(Single(nonsense, 60), 0) << seed;
    EXPECT_EQ(Stream(nonsense, 60), 0) << seed;
    EXPECT_EQ(Start(nonsense, 60), 0) << seed;
    EXPECT_EQ(Single(print, 60), 1) << seed;
    EXPECT_EQ(Stream(print, 60), 1) << seed;
    EXPECT_EQ(Start(print, 60), 1) << seed;
  }
}

TEST(CountDarkPixels, SamplesEveryFourthPixelInsideTheMargin) {
  Frame f = Uniform(0);
  // Samples at 15, 19, ..., up to size - 16: 153 columns (15..623) and 113 rows (15..463).
  EXPECT_EQ(CountDarkPixels(f.data(), kFrameWidth, kFrameHeight, 1), 153 * 113);
  At(f, 15, 15) = 2;
  At(f, 16, 15) = 2;  // not a sample
  EXPECT_EQ(CountDarkPixels(f.data(), kFrameWidth, kFrameHeight, 1), 153 * 113 - 1);
  EXPECT_EQ(CountDarkPixels(f.data(), kFrameWidth, 30, 1), 0) << "too few rows";
  EXPECT_EQ(CountDarkPixels(f.data(), 30, 40, 1), 0) << "too few columns";
}

// A frame with `dark` samples of the dark count at 0 and the rest at 255.
Frame WithDarkCount(int dark) {
  Frame f = Uniform(255);
  for (int y = 15, n = 0; y <= kFrameHeight - 16; y += 4)
    for (int x = 15; x <= kFrameWidth - 16 && n < dark; x += 4, ++n) At(f, y, x) = 0;
  return f;
}

TEST(ComputeExposure, RuleTable) {
  const struct {
    const char* name;
    int r, w, prev, c, needed, d_now, d_n, d_a;
    int expected;
    bool few_dark;
  } cases[] = {
      {"no dark pixels at R 230: the highest exposure, flagged", 230, 80, 80, 2, 2, 0, 0, 0, 492,
       true},
      {"R 246: hi is 492, so one below", 246, 80, 80, 2, 2, 0, 0, 0, 491, true},
      {"before the confirming frame nothing moves", 230, 300, 80, 1, 2, 5000, 5000, 5000, 300,
       false},
      {"after it, both at the bounds: stays", 230, 184, 460, 3, 2, 5000, 5000, 5000, 184, false},
      {"after it, few dark now: stays", 230, 300, 80, 3, 2, 400, 5000, 5000, 300, false},
      {"after it, too dark now: 30 less", 230, 300, 80, 3, 2, 900, 0, 0, 270, false},
      {"after it, not below 24", 230, 40, 80, 3, 2, 900, 0, 0, 24, false},
      // min 2 x 60 = 120 >= 101: lo - (120 x 230 x 4 + 26000) / 52000 = 184 - 2.
      {"many dark in every frame", 230, 80, 80, 2, 2, 60, 60, 60, 182, false},
      // median 2 x 600 = 1200 -> 1100: 230 - (1100 x 230 x 6 + 19500) / 39000 = 191.
      {"dark in two frames", 230, 80, 80, 2, 2, 0, 600, 600, 191, false},
      // median 2 x 2000 = 4000 -> 2750: e = 230 - 97 = 133 < lo: lo - 1.
      {"very dark in two frames", 230, 80, 80, 2, 2, 0, 2000, 2000, 183, false},
      // max 2 x 400 = 800: e = max(460, 492 - (800 x 230 x 14 + 1950) / 3900) = 460 = hi.
      {"a few dark in one frame", 230, 80, 80, 2, 2, 0, 0, 400, 459, true},
      // max 2 x 800 = 1600 -> 1300: e = max(230, 460 - (1300 x 230 x 8 + 9750) / 19500) = 337.
      {"more dark in one frame", 230, 80, 80, 2, 2, 0, 0, 800, 337, false},
  };
  for (const auto& c : cases) {
    const Frame now = WithDarkCount(c.d_now), n_before = WithDarkCount(c.d_n),
                a_before = WithDarkCount(c.d_a);
    DetectionState state;
    state.few_dark_pixels = !c.few_dark && c.c == c.needed ? true : c.few_dark;
    const ExposureFrames frames{now.data(), n_before.data(), a_before.data(), kFrameWidth,
                                kFrameHeight};
    EXPECT_EQ(ComputeExposure(frames, c.r, c.w, c.prev, c.c, c.needed, &state), c.expected)
        << c.name;
    if (c.c == c.needed) {
      EXPECT_EQ(state.few_dark_pixels, c.few_dark) << c.name;
    }
  }
  EXPECT_EQ(ExposureLow(230), 184);
  EXPECT_EQ(ExposureHigh(230), 460);
  EXPECT_EQ(ExposureLow(20), 24);
}

TEST(MeasurePresence, CountsWindowsWithEnoughVariance) {
  using frame_pair::MeasurePresenceWindows;
  const frame_pair::PresenceWindows& windows = kType6Traits.presence;
  ASSERT_EQ(windows.image_width, 315);
  std::vector<uint8_t> flat(static_cast<size_t>(315) * 354, 128);
  frame_pair::PresenceMeasure m = MeasurePresenceWindows(flat.data(), windows, 60);
  EXPECT_EQ(m.windows, 0);
  EXPECT_DOUBLE_EQ(m.mean_sum, 9 * 128.0);
  std::vector<uint8_t> stripes = flat;
  for (size_t i = 0; i < stripes.size(); ++i) stripes[i] = (i / 2) % 2 ? 100 : 140;
  // Every second column is sampled, so alternate pairs of columns: variance 400.
  m = MeasurePresenceWindows(stripes.data(), windows, 400);
  EXPECT_EQ(m.windows, 9);
  m = MeasurePresenceWindows(stripes.data(), windows, 401);
  EXPECT_EQ(m.windows, 0);
}

// Memory with the given bytes (by address), the rest 0.
std::array<uint8_t, 256> Memory(std::initializer_list<std::pair<int, int>> bytes,
                                uint8_t fill = 0) {
  std::array<uint8_t, 256> m;
  m.fill(fill);
  for (auto [a, v] : bytes) m[static_cast<size_t>(a)] = static_cast<uint8_t>(v);
  return m;
}

std::array<uint8_t, 32> IdBlock(const std::string& text) {
  std::array<uint8_t, 32> b{};
  for (size_t i = 0; i < text.size() && i < b.size(); ++i) b[i] = static_cast<uint8_t>(text[i]);
  return b;
}

TEST(ParseDeviceSettings, ExposureAndIdBlockPrecedence) {
  const auto exposure300 = Memory({{96, 1}, {97, 44}, {98, 7}});
  const struct {
    const char* id;
    int expected;
  } cases[] = {
      {"QUILLONOXEL2201703", 200},
      {"QUILLONOXEL2201704", 300},
      {"QUILLONOXEL2201805 KXO2ES", 300},
      {"KXO2ES QUILLONOXEL2201805", 300},
      {"xxDkU-550201611", 200},
      {"DkU-550abcdef", 200},
      {"DkU-550201801", 300},
      {"QUILLONOXEL2201805DkU-550201611", 300},
      {"KXO2ES-0001", 200},
      {"KXO2PS-0001", 200},
      {"KXO2-0001", 300},
      {"", 300},
  };
  for (const auto& c : cases) {
    const auto id = IdBlock(c.id);
    const DeviceSettings s = ParseDeviceSettings(exposure300.data(), id.data());
    EXPECT_EQ(s.reference_exposure, c.expected) << c.id;
    EXPECT_EQ(s.reference_gain, 7);
  }
  // A full block without a terminator is read up to its 32 bytes only.
  const auto ending_in = [](const char* mark) {
    std::array<uint8_t, 32> b;
    b.fill('x');
    const size_t n = std::strlen(mark);
    std::memcpy(b.data() + b.size() - n, mark, n);
    return b;
  };
  EXPECT_EQ(ParseDeviceSettings(exposure300.data(), ending_in("KXO2ES").data()).reference_exposure,
            200);
  EXPECT_EQ(ParseDeviceSettings(exposure300.data(), ending_in("KXO2E").data()).reference_exposure,
            300);
}

TEST(ParseDeviceSettings, BlankZeroedAndErasedMemory) {
  const auto none = IdBlock("KXO2-0001");
  const auto sample = IdBlock("KXO2ES");
  const struct {
    const char* name;
    std::array<uint8_t, 256> memory;
    const std::array<uint8_t, 32>& id;
    DeviceSettings expected;
  } cases[] = {
      {"zeroed", Memory({}), none, {230, 0, -118, -108, 312, 308}},
      {"zeroed, halved", Memory({}), sample, {165, 0, -118, -108, 312, 308}},
      {"erased: blank values, origin 0", Memory({}, 0xFF), none, {230, 0, 0, 0, 312, 308}},
      {"the longest exposure",
       Memory({{96, 1}, {97, 236}, {98, 9}}),
       none,
       {492, 9, -118, -108, 312, 308}},
      {"one exposure byte set", Memory({{96, 0}, {97, 200}}), none, {200, 0, -118, -108, 312, 308}},
      {"calibrated window", Memory({{112, 118}, {113, 108}}), none, {230, 0, 0, 0, 312, 308}},
      {"window at the far corner of its reach",
       Memory({{112, 160}, {113, 132}}),
       none,
       {230, 0, 42, 24, 312, 308}},
      // The correction shifts by the whole origin; only the placement request stops at its reach.
      {"window correction",
       Memory({{112, 118}, {113, 108}, {114, 130}}),
       none,
       {230, 0, 120, -20, 312, 308}},
      {"scales",
       Memory({{160, 1}, {161, 56}, {162, 1}, {163, 52}}),
       none,
       {230, 0, -118, -108, 312, 308}},
      {"other scales",
       Memory({{160, 1}, {161, 60}, {162, 1}, {163, 40}}),
       none,
       {230, 0, -118, -108, 316, 296}},
      // Memory holding a value no device writes was not read from a calibrated device: none of it
      // is taken, its window bytes included. The defaults stand in, with the centred window of
      // an erased calibration.
      {"exposure beyond the sensor's range: the exposure of a device that holds none",
       Memory({{96, 3}, {97, 0}, {98, 9}}),
       none,
       {230, 0, 0, 0, 312, 308}},
      {"a scale no calibration of these optics gives: the nominal scales",
       Memory({{160, 0xC3}, {161, 0x50}, {162, 1}, {163, 40}}),
       none,
       {230, 0, 0, 0, 312, 308}},
      {"the other scale out of the band",
       Memory({{160, 1}, {161, 60}, {162, 0}, {163, 9}}),
       none,
       {230, 0, 0, 0, 312, 308}},
      {"a window correction beside an exposure no device holds",
       Memory({{96, 0x9C}, {97, 0x41}, {112, 118}, {113, 108}, {114, 130}}),
       none,
       {230, 0, 0, 0, 312, 308}},
      {"a window beside scales no calibration gives",
       Memory({{112, 200}, {113, 250}, {160, 0x2A}, {161, 0x11}, {162, 1}, {163, 52}}),
       none,
       {230, 0, 0, 0, 312, 308}},
  };
  for (const auto& c : cases) {
    const DeviceSettings s = ParseDeviceSettings(c.memory.data(), c.id.data());
    EXPECT_EQ(s.reference_exposure, c.expected.reference_exposure) << c.name;
    EXPECT_EQ(s.reference_gain, c.expected.reference_gain) << c.name;
    EXPECT_EQ(s.window_x, c.expected.window_x) << c.name;
    EXPECT_EQ(s.window_y, c.expected.window_y) << c.name;
    EXPECT_EQ(s.scale_x, c.expected.scale_x) << c.name;
    EXPECT_EQ(s.scale_y, c.expected.scale_y) << c.name;
  }
}

// Memory read from a device that talks nonsense (every byte random) yields settings the sensor
// can work with: an exposure within its range, a window it can place and scales of its optics,
// whatever the bytes.
TEST(ParseDeviceSettings, NonsenseMemoryGivesSettingsTheSensorCanWorkWith) {
  std::mt19937 random(57);
  for (int i = 0; i < 2000; ++i) {
    std::array<uint8_t, 256> memory;
    std::array<uint8_t, 32> id;
    for (uint8_t& b : memory) b = static_cast<uint8_t>(random() >> 24);
    for (uint8_t& b : id) b = static_cast<uint8_t>(random() >> 24);
    const DeviceSettings s = ParseDeviceSettings(memory.data(), id.data());
    SCOPED_TRACE(i);
    EXPECT_GE(s.reference_exposure, 1);
    EXPECT_LE(s.reference_exposure, 492);
    EXPECT_GE(s.window_x, -22);
    EXPECT_LE(s.window_x, 42);
    EXPECT_GE(s.window_y, -16);
    EXPECT_LE(s.window_y, 24);
    EXPECT_GE(s.scale_x, 250);
    EXPECT_LE(s.scale_x, 375);
    EXPECT_GE(s.scale_y, 250);
    EXPECT_LE(s.scale_y, 375);
    if (HasFailure()) break;
  }
}

TEST(WindowPayload, ClampsToTheSensor) {
  const struct {
    int x, y;
    std::array<uint8_t, 2> expected;
  } cases[] = {{0, 0, {22, 16}},   {120, -20, {64, 0}}, {-118, -108, {0, 0}},
               {42, 24, {64, 40}}, {41, 23, {63, 39}},  {-22, -16, {0, 0}}};
  for (const auto& c : cases) EXPECT_EQ(WindowPayload(c.x, c.y), c.expected) << c.x << "," << c.y;
}

}  // namespace
}  // namespace sensor::type6

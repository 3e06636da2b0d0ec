// Streams written with the options reference encoders never use, the way
// other writers' streams carry them: an even-length filter bank and restart
// intervals. They must round-trip, and damaged restart markers must be
// refused with their own status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "platform/wsq/tests/test_data.h"
#include "platform/wsq/wsq_decoder.h"
#include "platform/wsq/wsq_encoder.h"

namespace platform::wsq {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::GrayImage;

GrayImage AsGrayImage(const WsqImage& image) { return {image.width, image.height, image.pixels}; }

WsqEncodeOptions Options(double rate, WsqFilterBank bank, uint16_t interval) {
  WsqEncodeOptions options;
  options.bit_rate = rate;
  options.filter_bank = bank;
  options.restart_interval = interval;
  return options;
}

Bytes Encode(const GrayImage& image, const WsqEncodeOptions& options) {
  const WsqEncodeResult r = WsqEncode(image.pixels, image.width, image.height, 8, options);
  EXPECT_TRUE(r.ok()) << WsqStatusName(r.status);
  return r.bytes;
}

// Offsets of the restart markers in a stream, in order. Entropy data
// stuffs every 0xFF, so 0xFF 0xB0..0xB7 appears only as a marker.
std::vector<size_t> RestartMarkers(const Bytes& s) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] == 0xFF && s[i + 1] >= 0xB0 && s[i + 1] <= 0xB7) at.push_back(i);
  }
  return at;
}

struct OptionCase {
  const char* name;
  WsqFilterBank bank;
  uint16_t interval;
};

const OptionCase kOptionCases[] = {
    {"standard bank, interval of one index", WsqFilterBank::kStandard, 1},
    {"standard bank, interval of 7 indices", WsqFilterBank::kStandard, 7},
    {"standard bank, interval of 1000 indices", WsqFilterBank::kStandard, 1000},
    {"standard bank, interval longer than any block", WsqFilterBank::kStandard, 65535},
    {"even bank", WsqFilterBank::kEvenLength, 0},
    {"even bank with restarts", WsqFilterBank::kEvenLength, 333},
};

class StreamOptionTest : public ::testing::TestWithParam<OptionCase> {};

// Restart intervals change only the entropy coding, so the decode must equal
// the plain stream's decode exactly. The even bank quantizes other
// coefficients; its decode is held to the plain stream's error.
TEST_P(StreamOptionTest, RoundTripsWithinTheExpectedError) {
  const OptionCase& c = GetParam();
  SCOPED_TRACE(c.name);
  const GrayImage original = test::CropImage();
  for (double rate : {0.75, 2.25}) {
    const Bytes plain = Encode(original, test::AtRate(rate));
    const Bytes stream = Encode(original, Options(rate, c.bank, c.interval));
    const WsqDecodeResult reference = WsqDecode(plain);
    const WsqDecodeResult decoded = WsqDecode(stream);
    ASSERT_TRUE(decoded.ok()) << WsqStatusName(decoded.status) << " at rate " << rate;
    ASSERT_EQ(decoded.image.width, original.width);
    ASSERT_EQ(decoded.image.height, original.height);
    const double psnr = testing::Psnr(original, AsGrayImage(decoded.image));
    const double plain_psnr = testing::Psnr(original, AsGrayImage(reference.image));
    if (c.bank == WsqFilterBank::kStandard) {
      EXPECT_EQ(decoded.image.pixels, reference.image.pixels) << "rate " << rate;
    } else {
      // The 2/6 pair compacts ridges less well than 9/7 (measured 33.9 and
      // 44.7 dB against 37.9 and 54.2); a broken band edge or tap sign puts
      // stripes along every node border and falls far below these floors.
      EXPECT_GT(psnr, rate < 1.0 ? 32.0 : 42.0) << "rate " << rate << ", 9/7 gives " << plain_psnr;
      EXPECT_NEAR(8.0 * stream.size() / original.pixels.size(), rate, 0.2 * rate)
          << "rate " << rate;
    }
    if (c.interval == 0 || c.interval == 65535) {
      EXPECT_TRUE(RestartMarkers(stream).empty());
    } else {
      EXPECT_FALSE(RestartMarkers(stream).empty());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Crop, StreamOptionTest, ::testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(StreamOptionTest, EvenBankAtHighRateIsNearlyLossless) {
  const GrayImage original = test::CropImage();
  const WsqDecodeResult decoded =
      WsqDecode(Encode(original, Options(6.0, WsqFilterBank::kEvenLength, 0)));
  ASSERT_TRUE(decoded.ok());
  int worst = 0;
  for (size_t i = 0; i < original.pixels.size(); ++i) {
    worst = std::max(worst, std::abs(int(decoded.image.pixels[i]) - int(original.pixels[i])));
  }
  EXPECT_LE(worst, 8);
  EXPECT_GT(testing::Psnr(original, AsGrayImage(decoded.image)), 40.0);
}

TEST(StreamOptionTest, RestartNumbersCycleFromZeroInEveryBlock) {
  const GrayImage original = test::CropImage();
  const Bytes s = Encode(original, Options(0.75, WsqFilterBank::kStandard, 500));
  // Walk the blocks: after each block header the numbers run 0, 1, ..., 7, 0, ...
  int blocks = 0, expected = 0, markers = 0;
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] != 0xFF) continue;
    if (s[i + 1] == 0xA3) {
      ++blocks;
      expected = 0;
    } else if (s[i + 1] >= 0xB0 && s[i + 1] <= 0xB7) {
      ASSERT_EQ(s[i + 1], 0xB0 + expected) << "marker " << markers << " of block " << blocks;
      expected = (expected + 1) % 8;
      ++markers;
    }
  }
  EXPECT_EQ(blocks, 3);
  EXPECT_GT(markers, 8) << "the numbers must wrap at least once for this test to mean much";
}

// Even-length taps of 1e-200 and 1e-100 form a valid pair whose synthesis
// needs a gain near 1e300: the rebuilt values overflow to infinities and
// NaN. Converting those to pixels used to be an undefined float-to-integer
// conversion (clang's UBSan in the fuzz build reports it on the same stream,
// committed as seed_synthesis_overflow_64x48.wsq); now every such sample is
// clamped to black or white.
TEST(StreamOptionTest, SynthesisOverflowStillGivesAnImage) {
  GrayImage image{64, 48, std::vector<uint8_t>(64 * 48)};
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = uint8_t(i * 37 % 251);
  Bytes s = Encode(image, Options(2.25, WsqFilterBank::kEvenLength, 0));
  size_t dtt = 0;
  while (!(s[dtt] == 0xFF && s[dtt + 1] == 0xA4)) ++dtt;
  const Bytes tiny = {0xFF, 0xA4, 0x00, 0x1C, 0x02, 0x06, 0x00, 200, 0, 0, 0, 1, 0x00, 100, 0,
                      0,    0,    1,    0,    0,    0,    0,    0,   0, 0, 0, 0, 0,    0,   0};
  s.erase(s.begin() + dtt, s.begin() + dtt + 30);
  s.insert(s.begin() + dtt, tiny.begin(), tiny.end());
  const WsqDecodeResult r = WsqDecode(s);
  ASSERT_TRUE(r.ok()) << WsqStatusName(r.status);
  ASSERT_EQ(r.image.pixels.size(), image.pixels.size());
  EXPECT_TRUE(std::all_of(r.image.pixels.begin(), r.image.pixels.end(),
                          [](uint8_t p) { return p == 0 || p == 255; }));
}

TEST(StreamOptionTest, EvenPairThatCannotRebuildIsRefused) {
  GrayImage image{64, 48, std::vector<uint8_t>(64 * 48, 7)};
  Bytes s = Encode(image, Options(2.25, WsqFilterBank::kEvenLength, 0));
  size_t dtt = 0;
  while (!(s[dtt] == 0xFF && s[dtt + 1] == 0xA4)) ++dtt;
  std::fill_n(s.begin() + dtt + 6, 6, 0);  // lowpass tap 0: no gain for a flat signal
  EXPECT_EQ(WsqDecode(s).status, WsqStatus::kBadTable);
}

TEST(StreamOptionTest, UnknownFilterBankIsRefused) {
  const GrayImage original = test::CropImage();
  const WsqEncodeResult r = WsqEncode(original.pixels, original.width, original.height, 8,
                                      Options(0.75, static_cast<WsqFilterBank>(7), 0));
  EXPECT_EQ(r.status, WsqStatus::kInvalidArgument);
}

// A small image with short intervals: many markers to damage, quick decodes.
Bytes RestartStream() {
  GrayImage image{64, 48, std::vector<uint8_t>(64 * 48)};
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = uint8_t(i * 37 % 251);
  return Encode(image, Options(2.25, WsqFilterBank::kStandard, 40));
}

void InsertBytes(Bytes& s, size_t at, const Bytes& what) {
  s.insert(s.begin() + at, what.begin(), what.end());
}

size_t RestartIntervalField(const Bytes& s) {
  for (size_t i = 0; i + 5 < s.size(); ++i) {
    if (s[i] == 0xFF && s[i + 1] == 0xA7) return i + 4;
  }
  ADD_FAILURE() << "no restart interval segment";
  return 0;
}

struct RestartDamage {
  const char* reason;
  std::function<void(Bytes&)> damage;
  WsqStatus expected;
};

const RestartDamage kRestartDamage[] = {
    {"first restart marker missing",
     [](Bytes& s) {
       s.erase(s.begin() + RestartMarkers(s)[0], s.begin() + RestartMarkers(s)[0] + 2);
     },
     WsqStatus::kBadRestart},
    {"restart marker one too early (interval field says one more index)",
     [](Bytes& s) { ++s[RestartIntervalField(s) + 1]; }, WsqStatus::kBadRestart},
    {"restart marker expected earlier than written (interval one shorter)",
     [](Bytes& s) { --s[RestartIntervalField(s) + 1]; }, WsqStatus::kBadRestart},
    {"restart marker repeated",
     [](Bytes& s) {
       InsertBytes(s, RestartMarkers(s)[0], {0xFF, 0xB0});
     },
     WsqStatus::kBadRestart},
    {"first marker numbered 1", [](Bytes& s) { s[RestartMarkers(s)[0] + 1] = 0xB1; },
     WsqStatus::kRestartOutOfSequence},
    {"second and third markers swapped",
     [](Bytes& s) { std::swap(s[RestartMarkers(s)[1] + 1], s[RestartMarkers(s)[2] + 1]); },
     WsqStatus::kRestartOutOfSequence},
    {"numbers do not wrap from 7 to 0", [](Bytes& s) { s[RestartMarkers(s)[8] + 1] = 0xB7; },
     WsqStatus::kRestartOutOfSequence},
    {"marker after the last interval of a block",
     [](Bytes& s) {
       // The second block header follows the first block's data.
       size_t sob = 0;
       for (size_t i = 0, n = 0; i + 1 < s.size(); ++i) {
         if (s[i] == 0xFF && s[i + 1] == 0xA6 && ++n == 2) sob = i;
       }
       InsertBytes(s, sob, {0xFF, 0xB0});
     },
     WsqStatus::kBadRestart},
    {"restart interval segment removed: a marker then ends the block",
     [](Bytes& s) {
       const size_t field = RestartIntervalField(s);
       s.erase(s.begin() + field - 4, s.begin() + field + 2);
     },
     WsqStatus::kBadSegment},
    {"restart interval segment one byte long", [](Bytes& s) { s[RestartIntervalField(s) - 1] = 3; },
     WsqStatus::kBadSegment},
    {"stream cut just after a restart marker", [](Bytes& s) { s.resize(RestartMarkers(s)[3] + 2); },
     WsqStatus::kTruncated},
    {"stream cut just before a restart marker", [](Bytes& s) { s.resize(RestartMarkers(s)[3]); },
     WsqStatus::kTruncated},
};

class RestartDamageTest : public ::testing::TestWithParam<RestartDamage> {};

TEST_P(RestartDamageTest, IsRefusedWithItsStatus) {
  const RestartDamage& c = GetParam();
  Bytes s = RestartStream();
  ASSERT_TRUE(WsqDecode(s).ok());
  ASSERT_GT(RestartMarkers(s).size(), 9u);
  c.damage(s);
  const WsqDecodeResult r = WsqDecode(s);
  EXPECT_EQ(r.status, c.expected) << c.reason << ": got " << WsqStatusName(r.status);
  EXPECT_TRUE(r.image.pixels.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, RestartDamageTest, ::testing::ValuesIn(kRestartDamage),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(RestartDamageTest, EveryTruncationIsRefused) {
  const Bytes full = RestartStream();
  for (size_t n = 0; n < full.size(); ++n) {
    const Bytes prefix(full.begin(), full.begin() + n);
    EXPECT_FALSE(WsqDecode(prefix).ok()) << "prefix of " << n << " bytes";
  }
}

}  // namespace
}  // namespace platform::wsq

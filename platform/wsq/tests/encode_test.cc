// Encoder output: size and quality at the customary rates, odd and tiny
// images, the comments it writes, and the arguments it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "platform/wsq/tests/test_data.h"
#include "platform/wsq/wsq_decoder.h"
#include "platform/wsq/wsq_encoder.h"

namespace platform::wsq {
namespace {

using test::DataPath;
using testing::GrayImage;

// The crop has 93291 pixels, so 0.75 bpp corresponds to about 8746 bytes. Headers and tables count
// too, since the whole stream is measured.
double BitsPerPixel(const std::vector<uint8_t>& bytes, const GrayImage& image) {
  return 8.0 * bytes.size() / (double(image.width) * image.height);
}

GrayImage Decoded(const WsqImage& image) { return {image.width, image.height, image.pixels}; }

struct RateCase {
  double rate;
  const char* reference_stem;  // reference encoder's stream and decode at this rate
  // When true the size is compared with `rate`; when false, with the size of the reference stream.
  bool size_follows_rate;
  const char* reason;
};

const RateCase kRateCases[] = {
    {0.75, "nist_crop_257x363_0.75bpp", true, "customary 15:1 setting"},
    {2.25, "nist_crop_257x363_2.25bpp", false,
     "5:1 asks more bits than this small smooth crop has detail for; the reference "
     "encoder also stops near 1.75 bpp, so the size is held to the reference size"},
};

class EncodeRateTest : public ::testing::TestWithParam<RateCase> {};

// Encodes and decodes the crop once, then holds the result to two goals: a size close to the
// target, and a quality close to what the reference encoder reached on the same original.
TEST_P(EncodeRateTest, SizeAndQualityMeetTheGoals) {
  const RateCase& c = GetParam();
  SCOPED_TRACE(c.reason);
  const GrayImage original = test::CropImage();
  const WsqEncodeResult encoded =
      WsqEncode(original.pixels, original.width, original.height, 8, test::AtRate(c.rate));
  ASSERT_TRUE(encoded.ok()) << WsqStatusName(encoded.status);
  const WsqDecodeResult decoded = WsqDecode(encoded.bytes);
  ASSERT_TRUE(decoded.ok()) << WsqStatusName(decoded.status);
  ASSERT_EQ(decoded.image.width, original.width);
  ASSERT_EQ(decoded.image.height, original.height);

  const double bpp = BitsPerPixel(encoded.bytes, original);
  const std::vector<uint8_t> reference_stream =
      test::ReadBytes(DataPath(std::string(c.reference_stem) + ".wsq"));
  const double target = c.size_follows_rate ? c.rate : BitsPerPixel(reference_stream, original);
  // The tolerance is relative: a target of 0.75 accepts 0.675 to 0.825 bpp.
  EXPECT_NEAR(bpp, target, 0.10 * target);

  const auto reference = testing::ReadPgm(DataPath(std::string(c.reference_stem) + ".decoded.pgm"));
  // Has to stop the test here, because the optional is dereferenced below.
  ASSERT_TRUE(reference.has_value());
  const double ours = testing::Psnr(original, Decoded(decoded.image));
  const double theirs = testing::Psnr(original, *reference);
  std::cout << "rate " << c.rate << ": " << bpp << " bpp, PSNR " << ours << " dB (reference "
            << theirs << " dB)\n";
  // Both figures are measured against the original, not against each other, so a better result
  // than the reference passes and up to 0.3 dB less is tolerated.
  EXPECT_GE(ours, theirs - 0.3);
}

INSTANTIATE_TEST_SUITE_P(Crop, EncodeRateTest, ::testing::ValuesIn(kRateCases));

// Images the reference tools refuse or never meet: the codec must still
// round-trip them, because captures are re-framed to sizes from 32 up.
struct ShapeCase {
  int width;
  int height;
  const char* pattern;  // "flat", "noise" or "ramp"
  const char* reason;
};

const ShapeCase kShapeCases[] = {
    {1, 1, "flat", "single pixel: every subband but the coarsest is empty"},
    {2, 3, "noise", "smaller than the five decomposition levels"},
    {32, 32, "ramp", "smallest re-framed capture"},
    {33, 31, "noise", "odd sizes around the smallest frame"},
    {1024, 32, "ramp", "widest re-frame at the smallest height"},
    {300, 300, "flat", "uniform image: zero scale, nothing to code"},
    {256, 257, "noise", "white noise: every subband coded, long escape codes"},
};

// The initial fill of 200 is already the flat pattern; noise and ramp overwrite it pixel by pixel.
GrayImage MakeImage(const ShapeCase& c) {
  GrayImage image{c.width, c.height, std::vector<uint8_t>(size_t(c.width) * c.height, 200)};
  // The fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 rng(42);
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      uint8_t& p = image.pixels[size_t(y) * c.width + x];
      if (std::string(c.pattern) == "noise") p = static_cast<uint8_t>(rng());
      // The ramp wraps at 256, for example x = 36, y = 2 gives 258 % 256 = 2, so it contains sharp
      // edges as well as slopes.
      if (std::string(c.pattern) == "ramp") p = static_cast<uint8_t>((x * 7 + y * 3) % 256);
    }
  }
  return image;
}

class EncodeShapeTest : public ::testing::TestWithParam<ShapeCase> {};

// What is demanded depends on the pattern. Size must survive for all of them, flat images must
// come back exactly, and ramps must stay recognisable. Noise has no quality bound, as these rates
// cannot hold it.
TEST_P(EncodeShapeTest, RoundTripsAtBothRates) {
  const ShapeCase& c = GetParam();
  SCOPED_TRACE(c.reason);
  const GrayImage image = MakeImage(c);
  for (double rate : {0.75, 2.25}) {
    const WsqEncodeResult encoded =
        WsqEncode(image.pixels, c.width, c.height, 8, test::AtRate(rate));
    ASSERT_TRUE(encoded.ok()) << WsqStatusName(encoded.status);
    const WsqDecodeResult decoded = WsqDecode(encoded.bytes);
    ASSERT_TRUE(decoded.ok()) << WsqStatusName(decoded.status);
    EXPECT_EQ(decoded.image.width, c.width);
    EXPECT_EQ(decoded.image.height, c.height);
    ASSERT_EQ(decoded.image.pixels.size(), image.pixels.size());
    if (std::string(c.pattern) == "flat") {
      EXPECT_EQ(decoded.image.pixels, image.pixels);
    }
    if (std::string(c.pattern) == "ramp") {
      // 20 dB is a root mean square error of 25.5 gray levels, a loose bound that still catches
      // shifted or scrambled subbands.
      EXPECT_GT(testing::Psnr(image, Decoded(decoded.image)), 20.0) << "rate " << rate;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, EncodeShapeTest, ::testing::ValuesIn(kShapeCases));

TEST(EncodeTest, HigherRateGivesLargerStreamAndBetterImage) {
  const GrayImage original = test::CropImage();
  // Starting both records at 0 lets the first rate pass the same strict comparisons as the later
  // ones, which must each beat the one before. The rates therefore have to be listed in rising
  // order.
  double last_psnr = 0.0;
  size_t last_size = 0;
  for (double rate : {0.3, 0.75, 1.5}) {
    const WsqEncodeResult encoded =
        WsqEncode(original.pixels, original.width, original.height, 8, test::AtRate(rate));
    ASSERT_TRUE(encoded.ok());
    const WsqDecodeResult decoded = WsqDecode(encoded.bytes);
    ASSERT_TRUE(decoded.ok());
    const double psnr = testing::Psnr(original, Decoded(decoded.image));
    EXPECT_GT(encoded.bytes.size(), last_size) << "rate " << rate;
    EXPECT_GT(psnr, last_psnr) << "rate " << rate;
    last_size = encoded.bytes.size();
    last_psnr = psnr;
  }
}

// Comments before the frame header, in stream order.
std::vector<std::string> HeaderComments(const std::vector<uint8_t>& s) {
  std::vector<std::string> comments;
  size_t i = 2;  // after the start-of-image marker
  // Stops at the frame header (0xA2) or at anything that is not a marker; four bytes must remain
  // so that marker and length can be read.
  while (i + 4 <= s.size() && s[i] == 0xFF && s[i + 1] != 0xA2) {
    const size_t length = (s[i + 2] << 8) | s[i + 3];
    // The length includes its own two bytes, so the text runs from i + 4 to i + 2 + length. An
    // 11-character text has length 13 and ends at i + 15.
    if (s[i + 1] == 0xA8) comments.emplace_back(s.begin() + i + 4, s.begin() + i + 2 + length);
    i += 2 + length;
  }
  return comments;
}

TEST(EncodeTest, WritesNistCommentAndUserTextSeparately) {
  const GrayImage image = test::CropImage();
  const WsqEncodeResult encoded =
      WsqEncode(image.pixels, image.width, image.height, 8,
                {.bit_rate = 0.75, .ppi = -1, .comment = "Quillon SDK"});
  ASSERT_TRUE(encoded.ok());
  const std::vector<std::string> comments = HeaderComments(encoded.bytes);
  // Asserted rather than expected, because the lines below index both entries.
  ASSERT_EQ(comments.size(), 2u);
  EXPECT_EQ(comments[0],
            "NIST_COM 9\nPIX_WIDTH 257\nPIX_HEIGHT 363\nPIX_DEPTH 8\nPPI -1\nLOSSY 1\n"
            "COLORSPACE GRAY\nCOMPRESSION WSQ\nWSQ_BITRATE 0.750000");
  EXPECT_EQ(comments[1], "Quillon SDK");
  // The stated -1 must come back from the decoder unchanged.
  EXPECT_EQ(WsqDecode(encoded.bytes).image.ppi, -1);
}

// The caller's text is itself a NIST comment with one field the encoder sets and one it does not.
// The true width 257 replaces the caller's 1, FINGER is kept at the end, and the count becomes 10
// because it includes the NIST_COM line itself.
TEST(EncodeTest, MergesUserNistCommentAndKeepsStatedPpi) {
  const GrayImage image = test::CropImage();
  const WsqEncodeResult encoded =
      WsqEncode(image.pixels, image.width, image.height, 8,
                {.bit_rate = 2.25, .ppi = 500, .comment = "NIST_COM 3\nPIX_WIDTH 1\nFINGER 7"});
  ASSERT_TRUE(encoded.ok());
  const std::vector<std::string> comments = HeaderComments(encoded.bytes);
  ASSERT_EQ(comments.size(), 1u) << "a NIST comment from the caller is merged, not repeated";
  EXPECT_EQ(comments[0],
            "NIST_COM 10\nPIX_WIDTH 257\nPIX_HEIGHT 363\nPIX_DEPTH 8\nPPI 500\nLOSSY 1\n"
            "COLORSPACE GRAY\nCOMPRESSION WSQ\nWSQ_BITRATE 2.250000\nFINGER 7");
  EXPECT_EQ(WsqDecode(encoded.bytes).image.ppi, 500);
}

struct BadArgumentCase {
  int width;
  int height;
  int depth;
  // Separate from width and height so that a row can give a buffer that does not match the image.
  size_t buffer;  // bytes of pixel data given
  double rate;
  // The comment is built as this many 'x' characters; 0 means an empty one.
  size_t comment_length;
  const char* reason;
};

// Rows aim to spoil one argument and keep the rest valid, so 65536 x 1 comes with its full 65536
// bytes. The comment limit follows from the 16-bit segment length, which counts its own two bytes:
// 65535 - 2 = 65533 characters fit and 65534 do not.
const BadArgumentCase kBadArguments[] = {
    {0, 10, 8, 100, 0.75, 0, "zero width"},
    {10, 0, 8, 100, 0.75, 0, "zero height"},
    {-5, 10, 8, 100, 0.75, 0, "negative width"},
    {65536, 1, 8, 65536, 0.75, 0, "width does not fit the 16-bit frame field"},
    {10, 10, 16, 200, 0.75, 0, "only 8-bit gray is coded"},
    {10, 10, 8, 99, 0.75, 0, "buffer one byte short"},
    {10, 10, 8, 0, 0.75, 0, "empty buffer"},
    {10, 10, 8, 100, 0.0, 0, "zero bit rate"},
    {10, 10, 8, 100, -1.0, 0, "negative bit rate"},
    {10, 10, 8, 100, std::numeric_limits<double>::quiet_NaN(), 0, "bit rate not a number"},
    {10, 10, 8, 100, std::numeric_limits<double>::infinity(), 0, "infinite bit rate"},
    {10, 10, 8, 100, 0.75, 65534, "comment longer than one comment segment holds"},
    {8192, 8192, 8, 0, 0.75, 0, "above the pixel limit (checked before the buffer)"},
};

class EncodeBadArgumentTest : public ::testing::TestWithParam<BadArgumentCase> {};

// All rows expect the same status, so `reason` is what tells a failing row apart. A refused call
// must not return a partial stream.
TEST_P(EncodeBadArgumentTest, IsRefused) {
  const BadArgumentCase& c = GetParam();
  const std::vector<uint8_t> pixels(c.buffer, 128);
  const WsqEncodeResult r =
      WsqEncode(pixels, c.width, c.height, c.depth,
                {.bit_rate = c.rate, .ppi = -1, .comment = std::string(c.comment_length, 'x')});
  EXPECT_EQ(r.status, WsqStatus::kInvalidArgument) << c.reason;
  EXPECT_TRUE(r.bytes.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, EncodeBadArgumentTest, ::testing::ValuesIn(kBadArguments));

// The accepting side of the boundary whose refusing side is the 65534 row in kBadArguments.
// Decoding as well shows that a segment of the full length 65535 can be read back.
TEST(EncodeTest, LongestCommentThatFitsIsAccepted) {
  const std::vector<uint8_t> pixels(100, 128);
  const WsqEncodeResult r = WsqEncode(
      pixels, 10, 10, 8, {.bit_rate = 0.75, .ppi = -1, .comment = std::string(65533, 'x')});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(WsqDecode(r.bytes).ok());
}

}  // namespace
}  // namespace platform::wsq

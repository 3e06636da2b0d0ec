// The encoder's headers against the reference encoder's streams for the
// same image and bit rate: stream layout, frame header and, above all, the
// quantizer's bin widths, so a wrong variance rule, weight or rate solve is
// caught here and not only as a slightly worse picture.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "platform/wsq/tests/test_data.h"
#include "platform/wsq/wsq_encoder.h"

namespace platform::wsq {
namespace {

using Bytes = std::vector<uint8_t>;

// The header fields the comparison needs, read straight from the bytes.
struct Headers {
  std::vector<uint8_t> order;  // marker codes in stream order, SOI to EOI
  uint8_t black = 0, white = 0, encoder = 0;
  int width = 0, height = 0, software = -1;
  double mean = 0, scale = 0;
  double bin_center = 0;
  std::array<double, 64> q{}, z{};
  std::vector<double> taps;  // as stored: lowpass half, then highpass half
  int low_length = 0, high_length = 0;
};

double Scaled(const uint8_t* p, int value_bytes) {
  uint32_t v = 0;
  for (int i = 0; i < value_bytes; ++i) v = (v << 8) | p[1 + i];
  return v / std::pow(10.0, p[0]);
}

std::optional<Headers> Parse(const Bytes& s) {
  Headers h;
  size_t i = 0;
  while (i + 2 <= s.size()) {
    if (s[i] != 0xFF) return std::nullopt;
    const uint8_t code = s[i + 1];
    h.order.push_back(code);
    if (code == 0xA1) return h;
    if (code == 0xA0) {
      i += 2;
      continue;
    }
    if (i + 4 > s.size()) return std::nullopt;
    const size_t length = (s[i + 2] << 8) | s[i + 3];
    if (i + 2 + length > s.size()) return std::nullopt;
    const uint8_t* b = &s[i + 4];
    if (code == 0xA2) {
      h.black = b[0];
      h.white = b[1];
      h.height = (b[2] << 8) | b[3];
      h.width = (b[4] << 8) | b[5];
      h.mean = Scaled(b + 6, 2);
      h.scale = Scaled(b + 9, 2);
      h.encoder = b[12];
      h.software = (b[13] << 8) | b[14];
    } else if (code == 0xA5) {
      h.bin_center = Scaled(b, 2);
      for (int k = 0; k < 64; ++k) {
        h.q[k] = Scaled(b + 3 + 6 * k, 2);
        h.z[k] = Scaled(b + 6 + 6 * k, 2);
      }
    } else if (code == 0xA4) {
      h.low_length = b[0];
      h.high_length = b[1];
      for (size_t t = 2; t + 6 <= length - 2; t += 6) {
        h.taps.push_back((b[t] ? -1.0 : 1.0) * Scaled(b + t + 1, 4));
      }
    }
    i += 2 + length;
    if (code == 0xA3) {  // entropy data runs to the next marker
      while (i + 1 < s.size() && !(s[i] == 0xFF && s[i + 1] != 0x00)) ++i;
    }
  }
  return std::nullopt;
}

struct HeaderCase {
  double rate;
  const char* stem;
};

const HeaderCase kHeaderCases[] = {
    {0.75, "nist_crop_257x363_0.75bpp"},
    {2.25, "nist_crop_257x363_2.25bpp"},
};

class ReferenceHeaderTest : public ::testing::TestWithParam<HeaderCase> {
 protected:
  void SetUp() override {
    const testing::GrayImage image = test::CropImage();
    const WsqEncodeResult encoded =
        WsqEncode(image.pixels, image.width, image.height, 8, test::AtRate(GetParam().rate));
    ASSERT_TRUE(encoded.ok());
    std::optional<Headers> o = Parse(encoded.bytes);
    std::optional<Headers> r =
        Parse(test::ReadBytes(test::DataPath(std::string(GetParam().stem) + ".wsq")));
    ASSERT_TRUE(o && r);
    ours_ = *o;
    theirs_ = *r;
  }
  Headers ours_, theirs_;
};

TEST_P(ReferenceHeaderTest, SegmentsComeInTheReferenceOrder) {
  // SOI, COM, DTT, DQT, SOF, DHT, SOB, DHT, SOB, SOB, EOI.
  const std::vector<uint8_t> expected = {0xA0, 0xA8, 0xA4, 0xA5, 0xA2, 0xA6,
                                         0xA3, 0xA6, 0xA3, 0xA3, 0xA1};
  EXPECT_EQ(theirs_.order, expected) << "the fixture itself";
  EXPECT_EQ(ours_.order, theirs_.order);
}

TEST_P(ReferenceHeaderTest, FrameHeaderMatches) {
  EXPECT_EQ(ours_.black, theirs_.black);
  EXPECT_EQ(ours_.white, theirs_.white);
  EXPECT_EQ(ours_.width, theirs_.width);
  EXPECT_EQ(ours_.height, theirs_.height);
  EXPECT_EQ(ours_.encoder, theirs_.encoder);
  EXPECT_EQ(ours_.software, theirs_.software);
  // Both store about five digits; the reference normalizes in single precision.
  EXPECT_NEAR(ours_.mean, theirs_.mean, 1e-3 * theirs_.mean);
  EXPECT_NEAR(ours_.scale, theirs_.scale, 1e-3 * theirs_.scale);
}

TEST_P(ReferenceHeaderTest, TransformTableMatches) {
  EXPECT_EQ(ours_.low_length, theirs_.low_length);
  EXPECT_EQ(ours_.high_length, theirs_.high_length);
  ASSERT_EQ(ours_.taps.size(), theirs_.taps.size());
  // The reference's taps carry single-precision noise (about 1e-7).
  for (size_t t = 0; t < ours_.taps.size(); ++t) EXPECT_NEAR(ours_.taps[t], theirs_.taps[t], 1e-6);
}

// The reference computes variances and the rate solve in single precision
// from unrounded normalization; that leaves relative differences of at most
// 2e-4 on this image at both rates, a tenth of this tolerance, while any
// wrong rule (crop switch, weights, Q' of the coarse subbands, dropping)
// moves widths by 5 % or far more.
constexpr double kBinWidthTolerance = 0.002;

TEST_P(ReferenceHeaderTest, BinWidthsMatchPerSubband) {
  EXPECT_DOUBLE_EQ(ours_.bin_center, theirs_.bin_center);
  for (int k = 0; k < 64; ++k) {
    SCOPED_TRACE("subband " + std::to_string(k));
    // The same subbands coded: a zero width is a subband left out.
    ASSERT_EQ(ours_.q[k] == 0.0, theirs_.q[k] == 0.0);
    ASSERT_EQ(ours_.z[k] == 0.0, theirs_.z[k] == 0.0);
    if (theirs_.q[k] == 0.0) continue;
    EXPECT_NEAR(ours_.q[k], theirs_.q[k], kBinWidthTolerance * theirs_.q[k]);
    EXPECT_NEAR(ours_.z[k], theirs_.z[k], kBinWidthTolerance * theirs_.z[k]);
  }
}

INSTANTIATE_TEST_SUITE_P(Crop, ReferenceHeaderTest, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& info) {
                           return info.index == 0 ? std::string("Rate075") : std::string("Rate225");
                         });

}  // namespace
}  // namespace platform::wsq

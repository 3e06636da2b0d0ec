/*
 * Tests EncodeGrayJpeg and EncodeGrayJp2 by encoding generated ridge, noise or flat images and
 * decoding the result with the test decoders. JPEG output is compared within a mean error, or
 * exactly for a flat image. JP2 output must match exactly while it stays under the size cap, and
 * need only be close once the cap forces loss. Both encoders are also run through one shared table
 * of bad inputs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "image_api/jp2_encoder.h"
#include "image_api/jpeg_encoder.h"
#include "image_api/tests/test_decoders.h"

namespace image_api {
namespace {

using testing::DecodeJp2;
using testing::DecodeJpeg;
using testing::NoiseImage;
using testing::RidgeImage;

// Bytes are promoted to int before the subtraction, so differences can be negative without
// wrapping. `b` must be at least as long as `a`; an empty `a` gives 0 / 0, which is not a number
// and fails the less-than checks.
double MeanAbsoluteError(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
  return sum / static_cast<double>(a.size());
}

TEST(JpegEncoderTest, GrayJfifAt96DpiDecodesCloseToTheImage) {
  const auto pixels = RidgeImage(256, 360);
  const auto jpeg = EncodeGrayJpeg(pixels, 256, 360);
  ASSERT_TRUE(jpeg);
  ASSERT_GE(jpeg->size(), 20u);
  EXPECT_EQ((*jpeg)[0], 0xFF);
  EXPECT_EQ((*jpeg)[1], 0xD8);
  // Bytes 0 and 1 are the start marker, 2 to 5 the APP0 marker and its length, so the identifier
  // occupies 6 to 10. The size check above keeps these reads in range.
  const std::vector<uint8_t> app0(jpeg->begin() + 6, jpeg->begin() + 11);
  EXPECT_EQ(app0, (std::vector<uint8_t>{'J', 'F', 'I', 'F', 0}));
  const auto decoded = DecodeJpeg(*jpeg);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->components, 1);
  // Unit 1 in a JFIF header means dots per inch, which makes the two densities below 96 DPI.
  EXPECT_EQ(decoded->density_unit, 1);
  EXPECT_EQ(decoded->x_density, 96);
  EXPECT_EQ(decoded->y_density, 96);
  EXPECT_EQ(decoded->width, 256);
  EXPECT_EQ(decoded->height, 360);
  EXPECT_LT(MeanAbsoluteError(decoded->pixels, pixels), 2.0) << "quality 90 keeps the image";
}

TEST(JpegEncoderTest, SmallImagesCanExceedTheirPixelCount) {
  // The headers and tables alone are longer than a tiny image: callers that
  // size buffers from width x height must check the length.
  const auto jpeg = EncodeGrayJpeg(std::vector<uint8_t>(4 * 4, 100), 4, 4);
  ASSERT_TRUE(jpeg);
  EXPECT_GT(jpeg->size(), 16u);
  const auto decoded = DecodeJpeg(*jpeg);
  ASSERT_TRUE(decoded);
  // A flat image has no detail for quantisation to lose, so exact equality is expected here,
  // unlike for the ridge image.
  EXPECT_EQ(decoded->pixels, std::vector<uint8_t>(16, 100));
}

struct BadInput {
  size_t pixel_bytes;
  int width;
  int height;
  const char* why;
};

// The product of -4 and -4 is 16, the number of bytes supplied, so a check of the byte count alone
// would let that case through; the signs have to be tested too.
const BadInput kBadInputs[] = {
    {16, 0, 4, "zero width"},
    {16, 4, 0, "zero height"},
    {16, -4, -4, "negative sizes"},
    {15, 4, 4, "pixels one byte short"},
    {16, 70000, 1, "wider than either format allows"},
};

TEST(JpegEncoderTest, RefusesBadInput) {
  for (const auto& c : kBadInputs) {
    EXPECT_FALSE(EncodeGrayJpeg(std::vector<uint8_t>(c.pixel_bytes), c.width, c.height)) << c.why;
  }
}

TEST(Jp2EncoderTest, RefusesBadInput) {
  for (const auto& c : kBadInputs) {
    EXPECT_FALSE(EncodeGrayJp2(std::vector<uint8_t>(c.pixel_bytes), c.width, c.height)) << c.why;
  }
}

// The JP2 signature box: a big-endian length of 12 that counts the whole box, the type, and four
// fixed content bytes.
const std::vector<uint8_t> kJp2Signature = {0,   0,   0,    0x0C, 'j',  'P',
                                            ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};

TEST(Jp2EncoderTest, ImageUnderTheCapComesBackExactly) {
  struct Case {
    int width;
    int height;
    const char* why;
  };
  const Case cases[] = {
      {256, 360, "typical fingerprint size"},
      {257, 363, "odd sizes"},
      {400, 12, "fewer rows than the default resolution levels need"},
  };
  for (const auto& c : cases) {
    const auto pixels = RidgeImage(c.width, c.height);
    const auto jp2 = EncodeGrayJp2(pixels, c.width, c.height);
    ASSERT_TRUE(jp2) << c.why;
    ASSERT_GT(jp2->size(), kJp2Signature.size());
    EXPECT_TRUE(std::equal(kJp2Signature.begin(), kJp2Signature.end(), jp2->begin())) << c.why;
    // Staying under the cap is what permits the exact comparison below, since no data has to be
    // dropped. For 256 x 360 the cap is 0.9 * 92160 = 82944 bytes.
    EXPECT_LE(jp2->size(), pixels.size() * kJp2MaxStreamFraction) << c.why;
    const auto decoded = DecodeJp2(*jp2);
    ASSERT_TRUE(decoded) << c.why;
    EXPECT_EQ(decoded->components, 1);
    EXPECT_EQ(decoded->width, c.width);
    EXPECT_EQ(decoded->height, c.height);
    EXPECT_EQ(decoded->pixels, pixels) << c.why << ": the 5/3 wavelet is reversible";
  }
}

TEST(Jp2EncoderTest, IncompressibleImageIsCappedAndStillDecodes) {
  const auto pixels = NoiseImage(200, 300, 7);
  const auto jp2 = EncodeGrayJp2(pixels, 200, 300);
  ASSERT_TRUE(jp2);
  // The codestream is held to 0.9 of the raw bytes; the JP2 boxes add a
  // fixed few dozen bytes around it.
  EXPECT_LE(jp2->size(), pixels.size() * kJp2MaxStreamFraction + 128);
  const auto decoded = DecodeJp2(*jp2);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 200);
  EXPECT_EQ(decoded->height, 300);
  // For uniformly random bytes, two unrelated images would differ by about 85 on average, so a
  // mean below 64 shows that the picture survived.
  EXPECT_LT(MeanAbsoluteError(decoded->pixels, pixels), 64.0) << "lossy, but the same image";
}

TEST(Jp2EncoderTest, TinyImagesEncode) {
  for (int side : {1, 2, 3}) {
    const auto pixels = RidgeImage(side, side);
    const auto jp2 = EncodeGrayJp2(pixels, side, side);
    ASSERT_TRUE(jp2) << side;
    const auto decoded = DecodeJp2(*jp2);
    ASSERT_TRUE(decoded) << side;
    // Just the sizes are compared, because an image of 1 to 9 pixels leaves the size cap almost no
    // room.
    EXPECT_EQ(decoded->width, side);
    EXPECT_EQ(decoded->height, side);
  }
}

}  // namespace
}  // namespace image_api

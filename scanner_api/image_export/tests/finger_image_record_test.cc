/*
 * Checks the finger image record byte by byte, the WSQ bit-rate rule, and the C-style build and
 * save calls. Expected values are fixed numbers or read back from the record with the big-endian
 * helpers, so a shifted field shows up at its offset. Raw records are compared with generated
 * pixels, while WSQ records are decoded again, since their length depends on the encoder.
 */
#include "scanner_api/image_export/finger_image_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "platform/testing/temp_folder.h"
#include "platform/wsq/wsq_decoder.h"

namespace scanner_api {
namespace {

uint32_t Big32(const std::vector<uint8_t>& b, size_t at) {
  // The cast comes before the shift because a top byte of 0x80 or more shifted by 24 would not fit
  // a signed int.
  return static_cast<uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}
uint16_t Big16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

// The values repeat every 251 pixels, not every row: at width 288 the second row starts at 37, so
// swapped or shifted rows fail a comparison.
std::vector<uint8_t> Pattern(int width, int height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i % 251);
  return pixels;
}

TEST(FingerImageRecordTest, RawRecordHeaderFields) {
  const auto pixels = Pattern(288, 340);
  const auto record = MakeFingerImageRecord(pixels, 288, 340, 0, 0.0f);
  ASSERT_TRUE(record);
  const auto& r = *record;
  // 46 header bytes plus 288 x 340 = 97920 pixels; 97966 is 0x17EAE, the value expected in the
  // 6-byte length below.
  ASSERT_EQ(r.size(), 97966u);
  const std::vector<uint8_t> magic(r.begin(), r.begin() + 8);
  EXPECT_EQ(magic, (std::vector<uint8_t>{'F', 'I', 'R', 0, '0', '1', '0', 0}));
  const std::vector<uint8_t> length(r.begin() + 8, r.begin() + 14);
  EXPECT_EQ(length, (std::vector<uint8_t>{0, 0, 0, 0x01, 0x7E, 0xAE}));
  EXPECT_EQ(Big16(r, 14), 0x0402);
  EXPECT_EQ(Big16(r, 16), 31);
  EXPECT_EQ(r[18], 1);
  EXPECT_EQ(r[19], 1);
  for (size_t at : {20, 22, 24, 26}) EXPECT_EQ(Big16(r, at), 500) << at;
  EXPECT_EQ(r[28], 8);
  EXPECT_EQ(r[29], 0);
  EXPECT_EQ(Big16(r, 30), 0);
  // The block length counts the 14-byte finger header and the pixels, but not the 32-byte general
  // header.
  EXPECT_EQ(Big32(r, 32), 14u + 288 * 340);
  EXPECT_EQ(r[36], 0);
  EXPECT_EQ(r[37], 1);
  EXPECT_EQ(r[38], 1);
  EXPECT_EQ(r[39], 254);
  EXPECT_EQ(r[40], 0);
  EXPECT_EQ(Big16(r, 41), 288);
  EXPECT_EQ(Big16(r, 43), 340);
  EXPECT_EQ(r[45], 0);
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), r.begin() + 46));
}

// The NaN row matters to the QVS_ exports: they refuse a non-finite ratio only when this function
// says the record would use WSQ.
TEST(FingerImageRecordTest, RecordUsesWsqOnlyForCompressionTwoWithARatio) {
  struct Case {
    int compression;
    float ratio;
    bool wsq;
    const char* why;
  };
  const Case cases[] = {
      {0, 0.75f, false, "compression 0 is raw whatever the ratio"},
      {2, 0.0f, false, "ratio 0 falls back to raw"},
      {2, 0.75f, true, "compression 2 with a ratio"},
      {2, std::numeric_limits<float>::quiet_NaN(), true, "NaN counts as not 0"},
      {1, 0.75f, false, "unknown compression is raw"},
  };
  for (const auto& c : cases) EXPECT_EQ(RecordUsesWsq(c.compression, c.ratio), c.wsq) << c.why;
}

TEST(FingerImageRecordTest, CompressionTwoWithRatioZeroWritesRawRecord) {
  const auto pixels = Pattern(16, 9);
  const auto record = MakeFingerImageRecord(pixels, 16, 9, 2, 0.0f);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->size(), 46u + 16 * 9);
  // The header has to name the coding really used, 0, and not the 2 that was asked for.
  EXPECT_EQ((*record)[29], 0);
}

TEST(FingerImageRecordTest, WsqBitRateRule) {
  // A checkerboard of 0 and 255 has 32 bright pixels in every block: all busy.
  std::vector<uint8_t> textured(64 * 64);
  for (size_t i = 0; i < textured.size(); ++i) textured[i] = ((i % 64) + (i / 64)) % 2 ? 255 : 0;
  // Left half white (uniform), right half textured: half the blocks busy.
  std::vector<uint8_t> half = textured;
  // White blocks have 64 bright pixels, above the limit of 58, so they count as uniform. Columns 0
  // to 31 cover 32 of the 64 blocks.
  for (size_t y = 0; y < 64; ++y) std::fill_n(half.begin() + y * 64, 32, 255);
  const std::vector<uint8_t> white(64 * 64, 255);
  // 5 bright pixels per block is still uniform; 6 is busy.
  std::vector<uint8_t> five(8 * 8, 0), six(8 * 8, 0);
  std::fill_n(five.begin(), 5, 200);
  std::fill_n(six.begin(), 6, 200);
  struct Case {
    const std::vector<uint8_t>* pixels;
    int width;
    int height;
    float ratio;
    float expected;
    const char* why;
  };
  // For the half-busy image, ratio 20 is first capped to 7.5, giving the range 3.75 to 7.5; 12 x
  // 32/64 = 6 lies inside it and comes back unclamped. The 7 x 7 case has no block to count, so a
  // busy share must not be computed by dividing by zero.
  const Case cases[] = {
      {&white, 64, 64, 0.75f, 0.375f, "only uniform blocks: half the ratio"},
      {&textured, 64, 64, 10.0f, 7.5f, "busy image: ratio capped at 7.5"},
      {&textured, 64, 64, 2.25f, 2.25f, "busy image: rate 12 clamped to the ratio"},
      {&half, 64, 64, 20.0f, 6.0f, "half the blocks busy: 12 x 1/2"},
      {&five, 8, 8, 4.0f, 2.0f, "five bright pixels keep a block uniform"},
      {&six, 8, 8, 4.0f, 4.0f, "six bright pixels make a block busy"},
      {&white, 7, 7, 1.0f, 0.5f, "no full block: the lower bound"},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(WsqBitRate(*c.pixels, c.width, c.height, c.ratio), c.expected) << c.why;
  }
}

TEST(FingerImageRecordTest, WsqRecordCarriesAWsqStreamOfTheImage) {
  std::vector<uint8_t> pixels(64 * 48);
  for (size_t i = 0; i < pixels.size(); ++i) {
    // The level depends on the column alone and stays within 28 to 228, a smooth image without
    // clipping.
    pixels[i] = static_cast<uint8_t>(128 + 100 * std::sin(static_cast<double>(i % 64) / 2.0));
  }
  const auto record = MakeFingerImageRecord(pixels, 64, 48, 2, 0.75f);
  ASSERT_TRUE(record);
  const auto& r = *record;
  ASSERT_GT(r.size(), 46u);
  EXPECT_EQ(r[29], 2) << "compression WSQ";
  // The length field takes bytes 8 to 13; reading the low four from offset 10 is enough for a
  // record this small.
  EXPECT_EQ(Big32(r, 10), r.size()) << "record length follows the stream";
  EXPECT_EQ(Big32(r, 32), r.size() - 32) << "finger block length follows the stream";
  EXPECT_EQ(r[46], 0xFF);
  EXPECT_EQ(r[47], 0xA0) << "the data starts with the WSQ start-of-image marker";
  const auto decoded = platform::wsq::WsqDecode({r.data() + 46, r.size() - 46});
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded.image.width, 64);
  EXPECT_EQ(decoded.image.height, 48);
  const std::string stream(r.begin() + 46, r.end());
  EXPECT_NE(stream.find("Quillon SDK"), std::string::npos) << "the kit's comment";
}

TEST(FingerImageRecordTest, BuildChecksArgumentsAndCapacity) {
  const auto pixels = Pattern(10, 10);
  const int needed = 46 + 100;
  struct Case {
    const unsigned char* pixels;
    int width;
    int height;
    int capacity;
    bool with_size;
    int expected;
    const char* why;
  };
  // Each failing row breaks one condition. The 0x10000 row gets a capacity of 1 MiB so that the
  // width alone is at fault, and as only 100 pixels stand behind the pointer, it must be refused
  // before any are read.
  const Case cases[] = {
      {pixels.data(), 10, 10, needed, true, 1, "exact capacity"},
      {pixels.data(), 10, 10, needed - 1, true, 0, "one byte short"},
      {nullptr, 10, 10, needed, true, 0, "no pixels"},
      {pixels.data(), 10, 10, needed, false, 0, "no size output"},
      {pixels.data(), 0, 10, needed, true, 0, "zero width"},
      {pixels.data(), 10, -3, needed, true, 0, "negative height"},
      {pixels.data(), 0x10000, 1, 1 << 20, true, 0, "width beyond the 16-bit field"},
  };
  for (const auto& c : cases) {
    // Eight spare bytes beyond the stated capacity, filled with 0xCD, let an overrun be seen
    // without leaving the vector.
    std::vector<uint8_t> out(static_cast<size_t>(std::max(c.capacity, 0)) + 8, 0xCD);
    int size = -7;
    const int result = BuildFingerImageRecord(c.pixels, c.width, c.height, 0, out.data(),
                                              c.capacity, c.with_size ? &size : nullptr, 0.0f);
    EXPECT_EQ(result, c.expected) << c.why;
    if (result == 1) {
      EXPECT_EQ(size, needed) << c.why;
      EXPECT_EQ(out[static_cast<size_t>(needed)], 0xCD) << c.why << ": wrote past the record";
    } else {
      // A failed build leaves both outputs alone, so size keeps its starting value of -7 and the
      // buffer its fill byte.
      EXPECT_EQ(size, -7) << c.why;
      EXPECT_EQ(out[0], 0xCD) << c.why;
    }
  }
}

TEST(FingerImageRecordTest, SaveWritesTheSameBytesAsBuild) {
  const auto pixels = Pattern(33, 17);
  const platform::TempFolder folder;
  ASSERT_TRUE(folder.made());
  const auto path = folder / "save_test.fir";
  ASSERT_EQ(SaveFingerImageRecord(pixels.data(), 33, 17, 0, path.c_str(), 0.0f), 1);
  std::ifstream in(path, std::ios::binary);
  // The empty braces give the end-of-stream iterator, so the whole file is read.
  const std::vector<uint8_t> saved{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(saved, *MakeFingerImageRecord(pixels, 33, 17, 0, 0.0f));
}

// The first call fails because the folder does not exist, the second because there is no path at
// all; both report 0.
TEST(FingerImageRecordTest, SaveToAnUnwritablePlaceFails) {
  const auto pixels = Pattern(8, 8);
  EXPECT_EQ(SaveFingerImageRecord(pixels.data(), 8, 8, 0, "/nonexistent-dir/x.fir", 0.0f), 0);
  EXPECT_EQ(SaveFingerImageRecord(pixels.data(), 8, 8, 0, nullptr, 0.0f), 0);
}

}  // namespace
}  // namespace scanner_api

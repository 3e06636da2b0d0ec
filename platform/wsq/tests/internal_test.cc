// Building blocks of the codec checked against published values: header
// number format, decomposition rectangles, filter bank, Huffman tables and
// the run-length alphabet.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "platform/wsq/internal/byte_writer.h"
#include "platform/wsq/internal/entropy_coder.h"
#include "platform/wsq/internal/huffman_table.h"
#include "platform/wsq/internal/nist_comment.h"
#include "platform/wsq/internal/scaled_number.h"
#include "platform/wsq/internal/subband_layout.h"
#include "platform/wsq/internal/wavelet_transform.h"
#include "platform/wsq/tests/test_data.h"
#include "platform/wsq/wsq_decoder.h"
#include "platform/wsq/wsq_encoder.h"

namespace platform::wsq::internal {
namespace {

struct ScaledCase {
  double x;
  // Largest integer the header field can hold, for 16 or 32 bits.
  uint32_t max;
  // Number of decimal places: the field stands for value / 10^scale.
  uint8_t scale;
  uint32_t value;
  const char* reason;
};

// The scale is the largest one whose rounded value still fits. For 0.44 that is 44000 at scale 5,
// since 440000 would exceed 65535; 127.52 stops at 12752 because 127520 is too large. The outer
// tap times 10^11 is 3782845550.7, which shows that the value is rounded and not cut off.
const ScaledCase kScaledCases[] = {
    {127.52, kScaled16Max, 2, 12752, "mean of the published frame header"},
    {0.7775, kScaled16Max, 4, 7775, "scale of the published frame header"},
    {0.44, kScaled16Max, 5, 44000, "bin centre at full 16-bit precision"},
    {0.85269867900940344, kScaled32Max, 9, 852698679, "centre lowpass tap, double precision"},
    {0.03782845550699546, kScaled32Max, 11, 3782845551, "outer lowpass tap"},
    {0.0, kScaled16Max, 0, 0, "zero: subband not coded"},
    {-3.0, kScaled16Max, 0, 0, "negative values have no unsigned form"},
    {70000.0, kScaled16Max, 0, 65535, "too large for 16 bits: clamped, not wrapped"},
    {6.5535, kScaled16Max, 4, 65535, "exactly fills the field"},
};

TEST(ScaledNumberTest, EncodesWithMostDigitsThatFit) {
  for (const ScaledCase& c : kScaledCases) {
    const ScaledNumber n = ToScaled(c.x, c.max);
    EXPECT_EQ(n.scale, c.scale) << c.reason;
    EXPECT_EQ(n.value, c.value) << c.reason;
  }
}

// Segment bytes of a stream, from its marker to the end of its length.
std::vector<uint8_t> SegmentBytes(const std::vector<uint8_t>& s, uint8_t code) {
  // Hops from length to length, starting behind the start-of-image marker. That works only up to
  // the first block header, whose entropy data is not covered by its length, so it suits segments
  // that come before the blocks. The result is empty when the code is not found.
  for (size_t i = 2; i + 4 <= s.size();) {
    const size_t length = (s[i + 2] << 8) | s[i + 3];
    if (s[i + 1] == code) return {s.begin() + i, s.begin() + i + 2 + length};
    i += 2 + length;
  }
  return {};
}

// The table does not depend on the pixels, so a flat image will do. After the lengths 9 and 7 come
// 5 + 4 taps of six bytes each: sign, decimal scale and a big-endian 32-bit value. The first one,
// 0x32D32637 at scale 9, is 0.852698679. The segment length is 2 + 2 + 9 * 6 = 58 = 0x3A.
TEST(HeaderFormatTest, TransformTableCarriesTheDoublePrecisionTaps) {
  const std::vector<uint8_t> pixels(64 * 64, 100);
  const auto encoded = WsqEncode(pixels, 64, 64, 8, test::AtRate(0.75));
  ASSERT_TRUE(encoded.ok());
  // The reference table's layout with its values computed in double precision.
  const std::vector<uint8_t> expected = {
      0xFF, 0xA4, 0x00, 0x3A, 0x09, 0x07,                                      //
      0x00, 0x09, 0x32, 0xD3, 0x26, 0x37, 0x00, 0x0A, 0xE0, 0xF3, 0x1B, 0x0C,  //
      0x01, 0x0A, 0x41, 0xEF, 0xF1, 0xCC, 0x01, 0x0B, 0x8E, 0x27, 0x65, 0x46,  //
      0x00, 0x0B, 0xE1, 0x79, 0xA4, 0x6F, 0x00, 0x09, 0x2E, 0xFF, 0x55, 0xF0,  //
      0x01, 0x0A, 0xF9, 0x33, 0xD1, 0x6C, 0x01, 0x0B, 0xF2, 0x87, 0x1F, 0xC1,  //
      0x00, 0x0A, 0x26, 0x77, 0xDA, 0x1A};
  EXPECT_EQ(SegmentBytes(encoded.bytes, 0xA4), expected);
}

TEST(HeaderFormatTest, EvenBankTransformTableHasEvenLengthsAndHalfTaps) {
  const std::vector<uint8_t> pixels(64 * 64, 90);
  WsqEncodeOptions options;
  options.filter_bank = WsqFilterBank::kEvenLength;
  const WsqEncodeResult r = WsqEncode(pixels, 64, 64, 8, options);
  ASSERT_TRUE(r.ok());
  const std::vector<uint8_t> dtt = SegmentBytes(r.bytes, 0xA4);
  // Lengths 2 and 6, then 1 + 3 taps of six bytes: the right halves, middle outward.
  ASSERT_EQ(dtt.size(), 2u + 2 + 2 + 6 * 4);
  // Low byte of the segment length: two length bytes, two filter lengths and four taps of six
  // bytes.
  EXPECT_EQ(dtt[3], 28);
  EXPECT_EQ(dtt[4], 2);
  EXPECT_EQ(dtt[5], 6);
  // Rebuilds tap i from its sign byte, decimal scale and big-endian value. The top byte is widened
  // to unsigned first, because shifting it by 24 as an int could overflow.
  const auto tap = [&](int i) {
    const uint8_t* t = &dtt[6 + 6 * i];
    const uint32_t v = (uint32_t(t[2]) << 24) | (t[3] << 16) | (t[4] << 8) | t[5];
    return (t[0] ? -1.0 : 1.0) * v / std::pow(10.0, t[1]);
  };
  const double r2 = std::sqrt(0.5);
  // Tap 0 is the whole lowpass half; taps 1 to 3 are the highpass half. The tolerance fits the
  // nine decimals that a value near 0.707 gets in a 32-bit field.
  EXPECT_NEAR(tap(0), r2, 1e-9);
  EXPECT_NEAR(tap(1), r2, 1e-9);
  EXPECT_NEAR(tap(2), -r2 / 8, 1e-9);
  EXPECT_NEAR(tap(3), -r2 / 8, 1e-9);
}

TEST(HeaderFormatTest, ReferenceTransformTableWithSinglePrecisionNoiseDecodes) {
  // Stream whose table is the reference encoder's (float-rounded taps).
  const auto r = WsqDecodeFile(test::DataPath("nist_crop_257x363_0.75bpp.wsq"));
  ASSERT_TRUE(r.ok());
  const auto bytes = test::ReadBytes(test::DataPath("nist_crop_257x363_0.75bpp.wsq"));
  const std::vector<uint8_t> reference_dtt = {
      0xFF, 0xA4, 0x00, 0x3A, 0x09, 0x07, 0x00, 0x09, 0x32, 0xD3, 0x25, 0xCD, 0x00, 0x0A, 0xE0,
      0xF3, 0x19, 0x9A, 0x01, 0x0A, 0x41, 0xEF, 0xF1, 0x9A, 0x01, 0x0B, 0x8E, 0x27, 0x64, 0xCD,
      0x00, 0x0B, 0xE1, 0x79, 0xA3, 0x33, 0x00, 0x09, 0x2E, 0xFF, 0x56, 0x00, 0x01, 0x0A, 0xF9,
      0x33, 0xD3, 0x33, 0x01, 0x0B, 0xF2, 0x87, 0x21, 0x9A, 0x00, 0x0A, 0x26, 0x77, 0xDA, 0x33};
  // Proves that the decoded sample really carries the rounded taps; otherwise the successful
  // decode above would say nothing about them. Its first tap ends in 25CD where the
  // double-precision table has 2637, a difference of 106 units in the ninth decimal.
  EXPECT_EQ(SegmentBytes(bytes, 0xA4), reference_dtt);
}

TEST(HeaderFormatTest, FrameHeaderStoresHeightBeforeWidth) {
  // Same size as the published 401 x 377 header, whose first ten bytes it must share.
  std::vector<uint8_t> pixels(401 * 377, 128);
  const auto encoded = WsqEncode(pixels, 401, 377, 8, test::AtRate(0.75));
  ASSERT_TRUE(encoded.ok());
  const std::vector<uint8_t> sof = SegmentBytes(encoded.bytes, 0xA2);
  // Two marker bytes plus the segment length 0x11 = 17. The assertion also protects the indexing
  // below.
  ASSERT_EQ(sof.size(), 19u);
  // These bytes depend only on the image size: marker, length, black 0, white 255, height 0x0179 =
  // 377 and width 0x0191 = 401. The fields after them vary with the pixels, and this flat image is
  // not the published one.
  const std::vector<uint8_t> head(sof.begin(), sof.begin() + 10);
  EXPECT_EQ(head,
            (std::vector<uint8_t>{0xFF, 0xA2, 0x00, 0x11, 0x00, 0xFF, 0x01, 0x79, 0x01, 0x91}));
  EXPECT_EQ(sof[16], 2) << "encoder number";
}

struct LayoutCase {
  int width, height;
  // Chooses whether `index` refers to a tree node or to a subband.
  bool is_node;
  int index;
  Rect expected;
  const char* reason;
};

// At each split the low half takes the extra sample: 545 halves to 273, 137, 69, 35 and 18, which
// is the width of subband 0, and its neighbour gets the remaining 17. In an inverted node the high
// half comes first, so the 311 rows of node 3 split into 155 at row 312 and then 156 at row 467.
const LayoutCase kLayoutCases[] = {
    {500, 500, false, 0, {0, 0, 16, 16}, "coarsest subband"},
    {500, 500, false, 4, {32, 0, 31, 32}, "odd split: the high part is the smaller"},
    {500, 500, false, 51, {125, 125, 125, 125}, "bottom-right of node 1"},
    {500, 500, false, 52, {250, 0, 125, 125}, "first subband of the inverted node 2"},
    {545, 623, true, 1, {0, 0, 273, 312}, "odd width: low half gets the extra column"},
    {545, 623, true, 19, {0, 0, 35, 39}, "deepest node"},
    {545, 623, false, 0, {0, 0, 18, 20}, "odd-size coarsest"},
    {545, 623, false, 1, {18, 0, 17, 20}, "its neighbour"},
    {545, 623, false, 23, {205, 0, 34, 39}, "inside horizontally inverted node 7"},
    {545, 623, false, 51, {137, 156, 136, 156}, "node 1 bottom-right, odd"},
    {545, 623, false, 56, {0, 312, 137, 155}, "vertically inverted node 3: high rows on top"},
    {545, 623, false, 58, {0, 467, 137, 156}, "and its low rows below"},
};

TEST(SubbandLayoutTest, RectanglesMatchPublishedExamples) {
  for (const LayoutCase& c : kLayoutCases) {
    const SubbandLayout layout(c.width, c.height);
    const Rect r = c.is_node ? layout.node(c.index).rect : layout.subband(c.index);
    // The four members are compared one by one so that a failure shows which coordinate is off.
    EXPECT_EQ(r.x, c.expected.x) << c.reason;
    EXPECT_EQ(r.y, c.expected.y) << c.reason;
    EXPECT_EQ(r.w, c.expected.w) << c.reason;
    EXPECT_EQ(r.h, c.expected.h) << c.reason;
  }
}

TEST(SubbandLayoutTest, SubbandsTileThePlaneForAnySize) {
  for (auto [w, h] : {std::pair{1, 1}, {2, 3}, {32, 32}, {257, 363}, {743, 775}, {1024, 17}}) {
    const SubbandLayout layout(w, h);
    // Counts how often each coefficient is covered. A 0 reveals a gap and a 2 an overlap, so
    // requiring exactly 1 throughout proves the tiling. Empty subbands, which tiny planes have,
    // add nothing.
    std::vector<int> cover(size_t(w) * h, 0);
    // Subband 60 stands for the whole uncoded bottom-right quarter.
    for (int k = 0; k <= 60; ++k) {
      const Rect& r = layout.subband(k);
      for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x) ++cover[size_t(y) * w + x];
    }
    EXPECT_TRUE(std::all_of(cover.begin(), cover.end(), [](int c) { return c == 1; }))
        << w << "x" << h;
  }
}

// No quantization happens between the two calls, so only floating-point rounding may remain and
// the bound can be tight. Both filter banks go through the same sizes.
TEST(WaveletTransformTest, SynthesisUndoesAnalysisForAnySize) {
  for (bool even : {false, true}) {
    SCOPED_TRACE(even ? "even-length 6/2 bank" : "standard 9/7 bank");
    const WaveletTransform transform(even ? EvenFilterBank() : StandardFilterBank());
    std::mt19937 rng(7);
    // Every parity of node sides appears down the tree for these sizes, and
    // the smallest ones give bands shorter than the filters.
    for (auto [w, h] : {std::pair{1, 1},
                        {1, 9},
                        {2, 2},
                        {3, 5},
                        {4, 7},
                        {6, 10},
                        {32, 32},
                        {33, 31},
                        {257, 363}}) {
      Plane plane{w, h, std::vector<double>(size_t(w) * h)};
      // Values from -128 to 127 resemble centred pixels, and random ones excite the high bands
      // that a smooth image would leave near zero.
      for (double& v : plane.values) v = double(rng() % 256) - 128.0;
      // Kept aside because both transform calls overwrite the plane.
      const std::vector<double> original = plane.values;
      const SubbandLayout layout(w, h);
      transform.Analyze(layout, plane);
      transform.Synthesize(layout, plane);
      double worst = 0.0;
      // The largest single error is tested, not an average, so one bad edge sample is enough to
      // fail.
      for (size_t i = 0; i < original.size(); ++i)
        worst = std::max(worst, std::fabs(plane.values[i] - original[i]));
      EXPECT_LT(worst, 1e-9) << w << "x" << h;
    }
  }
}

TEST(WaveletTransformTest, FlatImageHasEnergyOnlyInTheCoarsestSubband) {
  // Odd sizes too: the even bank's mirroring must keep a flat line flat at
  // both ends whatever the parity, and its antisymmetric highpass must see
  // no edge there.
  for (bool even : {false, true}) {
    for (auto [w, h] : {std::pair{64, 64}, {67, 65}}) {
      const WaveletTransform transform(even ? EvenFilterBank() : StandardFilterBank());
      Plane plane{w, h, std::vector<double>(size_t(w) * h, 10.0)};
      const SubbandLayout layout(w, h);
      // Rows and columns together double a flat value at each level, so 10 grows to 20, 40 and so
      // on up to 320 in the coarsest subband.
      transform.Analyze(layout, plane);
      // Five levels, each with a lowpass gain of sqrt(2) per direction.
      EXPECT_NEAR(plane.values[0], 10.0 * 32.0, 1e-9) << even;
      // Starts at 1 because subband 0 is the one that holds the energy. The inner check is an
      // assertion, so the first wrong coefficient ends the test instead of flooding the log.
      for (int k = 1; k < kCodedSubbandCount; ++k) {
        const Rect& r = layout.subband(k);
        for (int y = r.y; y < r.y + r.h; ++y) {
          for (int x = r.x; x < r.x + r.w; ++x) {
            ASSERT_NEAR(plane.values[size_t(y) * w + x], 0.0, 1e-9)
                << (even ? "even" : "standard") << " bank, " << w << "x" << h << ", subband " << k;
          }
        }
      }
    }
  }
}

struct HuffmanCase {
  // Symbols not listed keep the count 0 and must not receive a code.
  std::vector<std::pair<int, uint32_t>> counts;  // symbol, count
  const char* reason;
};

std::vector<HuffmanCase> HuffmanCases() {
  std::vector<HuffmanCase> cases = {
      {{{180, 5}}, "a single symbol still gets a one-bit code"},
      {{{1, 1}, {2, 1}}, "two rare symbols"},
      {{{100, 1000000}, {181, 1}, {179, 1}, {106, 3}}, "highly skewed counts"},
  };
  HuffmanCase fibonacci{{}, "Fibonacci counts force codes beyond 16 bits that must be shortened"};
  uint32_t a = 1, b = 1;
  // Counts run 1, 1, 2, 3, 5 and so on. Each merge of the two rarest then yields a node that is
  // rare enough to be merged again, so the tree degenerates into a chain and plain Huffman codes
  // for 30 symbols grow far past 16 bits.
  for (int s = 1; s <= 30; ++s) {
    fibonacci.counts.push_back({s, a});
    const uint32_t c = a + b;
    a = b;
    b = c;
  }
  cases.push_back(fibonacci);
  HuffmanCase all{{}, "all 254 legal symbols equally often"};
  // Symbols 0 and 255 are left out. 254 equal counts nearly fill the 256 code points of eight
  // bits, which leaves little room for the free one.
  for (int s = 1; s <= 254; ++s) all.counts.push_back({s, 7});
  cases.push_back(all);
  return cases;
}

// Runs each set of counts through table building and code assignment, then checks lengths, bit
// patterns and the code space used.
TEST(HuffmanTableTest, CodesArePrefixFreeLimitedAndNeverAllOnes) {
  for (const HuffmanCase& c : HuffmanCases()) {
    std::array<uint32_t, 256> counts{};
    for (auto [s, n] : c.counts) counts[s] = n;
    const HuffmanTable table = BuildHuffmanTable(counts);
    ASSERT_EQ(table.values.size(), c.counts.size()) << c.reason;
    const auto codes = AssignCodes(table);
    ASSERT_TRUE(codes.has_value()) << c.reason;
    double kraft = 0.0;
    for (auto [s, n] : c.counts) {
      const int len = codes->length[s];
      ASSERT_GE(len, 1) << c.reason;
      ASSERT_LE(len, kMaxCodeLength) << c.reason;
      // For a length of 3 the forbidden code is (1 << 3) - 1 = 7, binary 111.
      EXPECT_NE(codes->code[s], (1u << len) - 1) << c.reason << ": all-ones code for " << s;
      // Each code of length n takes 2^-n of the code space. Prefix-free codes cannot add up to
      // more than 1, and staying strictly below it means that a code point is left over. A single
      // one-bit code uses 0.5.
      kraft += std::ldexp(1.0, -len);
    }
    EXPECT_LT(kraft, 1.0) << c.reason << ": one code point must stay free";
  }
}

// Counts are far apart, yet the comparisons allow equal lengths, since neighbouring symbols may
// share one.
TEST(HuffmanTableTest, MoreFrequentSymbolsGetCodesNoLonger) {
  std::array<uint32_t, 256> counts{};
  counts[180] = 500;
  counts[181] = 100;
  counts[1] = 20;
  counts[105] = 2;
  const auto codes = AssignCodes(BuildHuffmanTable(counts)).value();
  EXPECT_LE(codes.length[180], codes.length[181]);
  EXPECT_LE(codes.length[181], codes.length[1]);
  EXPECT_LE(codes.length[1], codes.length[105]);
}

TEST(HuffmanTableTest, DecoderRefusesOverfullTables) {
  HuffmanTable table;
  // Entry 0 counts the one-bit codes, of which only two can exist.
  table.bits[0] = 3;  // three one-bit codes
  table.values = {1, 2, 3};
  EXPECT_FALSE(HuffmanDecoder::Create(table).has_value());
  // Two one-bit codes fit the code space, so this time the missing symbol is the cause of the
  // refusal.
  table.bits[0] = 2;
  table.values = {1};  // fewer symbols than codes
  EXPECT_FALSE(HuffmanDecoder::Create(table).has_value());
}

struct SequenceCase {
  std::vector<int> indices;
  std::vector<uint8_t> symbols;  // expected symbols, in order
  const char* reason;
};

std::vector<int> Zeros(int n) { return std::vector<int>(n, 0); }
// Takes the first list by value, so appending to it leaves the caller's list alone.
std::vector<int> Join(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An index v from -73 to 74 has symbol 180 + v, so 74 gives 254, -73 gives 107 and 5 gives 185.
// Zero runs of 1 to 100 use their length as the symbol. Beyond that come escapes: 101 and 102 for
// positive and negative 8-bit indices, 103 and 104 for 16-bit ones, 105 and 106 for 8- and 16-bit
// runs. A run of 65536 is therefore 65535 under symbol 106 plus a run of 1.
const SequenceCase kSequenceCases[] = {
    {{74, -73}, {254, 107}, "largest indices with their own symbol"},
    {{75, -74}, {101, 102}, "smallest indices needing an 8-bit escape"},
    {{255, -256, 32767}, {101, 104, 103}, "8- and 16-bit escape boundaries"},
    {Zeros(100), {100}, "longest run with its own symbol"},
    {Zeros(101), {105}, "shortest 8-bit run"},
    {Zeros(256), {106}, "shortest 16-bit run"},
    {Zeros(65536), {106, 1}, "run longer than 16 bits is split"},
    {Join(Zeros(3), {5}), {3, 185}, "run then index"},
    {{}, {}, "empty block"},
};

// Checks the symbols first and then sends the tokens through a table built from their own counts,
// so a failure can be placed in the tokenizer or in the bit coding. The empty block also requires
// that all-zero counts give a table that can still be used.
TEST(EntropyCoderTest, AlphabetBoundariesRoundTrip) {
  for (const SequenceCase& c : kSequenceCases) {
    const std::vector<Token> tokens = Tokenize(c.indices);
    std::vector<uint8_t> symbols;
    for (const Token& t : tokens) symbols.push_back(t.symbol);
    EXPECT_EQ(symbols, c.symbols) << c.reason;
    std::array<uint32_t, 256> counts{};
    CountSymbols(tokens, counts);
    const HuffmanTable table = BuildHuffmanTable(counts);
    ByteWriter w;
    WriteBlock(tokens, AssignCodes(table).value(), w);
    w.U8(0xFF);
    w.U8(0xA1);  // the marker that ends the block
    const std::vector<uint8_t> bytes = w.Take();
    ByteReader r(bytes);
    // Filled with 99 so that a zero run the decoder fails to write shows up as a difference.
    std::vector<int> decoded(c.indices.size(), 99);
    EXPECT_EQ(ReadBlock(r, HuffmanDecoder::Create(table).value(), 0, decoded), WsqStatus::kOk)
        << c.reason;
    EXPECT_EQ(decoded, c.indices) << c.reason;
    // The two bytes left are the marker itself, which the block reader must not consume, as the
    // caller needs it to find the next segment.
    EXPECT_EQ(r.Remaining(), 2u) << c.reason << ": stops at the marker";
  }
}

// A block of indices coded with its own table, ending in a marker.
struct CodedBlock {
  HuffmanTable table;
  std::vector<uint8_t> bytes;
};

// Does the same as the encoding half of the round trip above, for tests that then alter the bytes.
// The marker always takes up the last two bytes.
CodedBlock Code(const std::vector<int>& indices) {
  const std::vector<Token> tokens = Tokenize(indices);
  std::array<uint32_t, 256> counts{};
  CountSymbols(tokens, counts);
  CodedBlock b{BuildHuffmanTable(counts), {}};
  ByteWriter w;
  WriteBlock(tokens, AssignCodes(b.table).value(), w);
  w.U8(0xFF);
  w.U8(0xA1);
  b.bytes = w.Take();
  return b;
}

TEST(EntropyCoderTest, MoreCoefficientsThanTheBlockHoldsAreRefused) {
  const CodedBlock b = Code({1, 2, 3, 4});
  ByteReader r(b.bytes);
  // One slot fewer than the four coded coefficients: the decoder has to report an error and not
  // write past the end.
  std::vector<int> out(3);
  EXPECT_EQ(ReadBlock(r, HuffmanDecoder::Create(b.table).value(), 0, out),
            WsqStatus::kBadEntropyData);
}

TEST(EntropyCoderTest, MarkerInsideEscapeBitsIsRefused) {
  // The only symbol gets a one-bit code, so the first byte holds that code and seven of the
  // sixteen escape bits. Cutting after it leaves nine bits missing when the marker appears.
  CodedBlock b = Code({300});  // a 16-bit escape
  // Cut the data right after the escape symbol's byte and add the marker.
  b.bytes.resize(1);
  b.bytes.insert(b.bytes.end(), {0xFF, 0xA1});
  ByteReader r(b.bytes);
  std::vector<int> out(1);
  EXPECT_EQ(ReadBlock(r, HuffmanDecoder::Create(b.table).value(), 0, out),
            WsqStatus::kBadEntropyData);
}

TEST(EntropyCoderTest, DataEndingWithoutMarkerIsTruncated) {
  CodedBlock b = Code(Join(Zeros(40), {9, -9, 9}));
  // Removes only the marker. The data for all 43 coefficients (40 zeros and three indices) is
  // still there, so this shows that filling the output is not enough: a block must also be closed
  // by a marker.
  b.bytes.resize(b.bytes.size() - 2);
  ByteReader r(b.bytes);
  std::vector<int> out(43);
  EXPECT_EQ(ReadBlock(r, HuffmanDecoder::Create(b.table).value(), 0, out), WsqStatus::kTruncated);
}

TEST(EntropyCoderTest, DataBytesThatLookLikeMarkersAreStuffed) {
  // Varied symbols and 8-bit escapes of 255 give 0xFF data bytes; each
  // must be followed by a 0x00 and still decode.
  std::mt19937 rng(3);
  std::vector<int> indices;
  // Every eleventh index is 255, whose eight escape bits are all ones; the others lie between -60
  // and 60 and shift the bit position so that some of these ones line up with a byte.
  for (int i = 0; i < 5000; ++i) indices.push_back(i % 11 == 0 ? 255 : int(rng() % 121) - 60);
  const CodedBlock b = Code(indices);
  size_t ff = 0;
  // The bound leaves out the last two bytes, which are the real marker and not stuffed data.
  for (size_t i = 0; i + 2 < b.bytes.size(); ++i) {
    if (b.bytes[i] == 0xFF) {
      ++ff;
      EXPECT_EQ(b.bytes[i + 1], 0x00) << "at " << i;
    }
  }
  // Without this the loop above could pass on data that never contained the case being tested.
  EXPECT_GT(ff, 0u) << "the sample should contain 0xFF data bytes";
  ByteReader r(b.bytes);
  std::vector<int> out(indices.size());
  ASSERT_EQ(ReadBlock(r, HuffmanDecoder::Create(b.table).value(), 0, out), WsqStatus::kOk);
  EXPECT_EQ(out, indices);
}

// An empty result means that no usable field was found, which is different from -1, a value the
// comment itself may state. Trailing characters after the number invalidate the field instead of
// being cut off.
TEST(NistCommentTest, PpiIsReadOnlyFromAWellFormedField) {
  EXPECT_EQ(NistCommentPpi("NIST_COM 2\nPPI 500"), 500);
  EXPECT_EQ(NistCommentPpi("NIST_COM 2\nPPI -1"), -1);
  EXPECT_EQ(NistCommentPpi("NIST_COM 2\nPPI 5x"), std::nullopt);
  EXPECT_EQ(NistCommentPpi("NIST_COM 1"), std::nullopt);
  EXPECT_EQ(NistCommentPpi("PPI 500"), std::nullopt) << "not a NIST comment";
  EXPECT_EQ(NistCommentPpi("NIST_COM 2\nPPI 99999999999"), std::nullopt) << "out of int range";
}

}  // namespace
}  // namespace platform::wsq::internal

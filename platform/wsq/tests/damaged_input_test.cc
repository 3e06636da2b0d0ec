// Damaged and hostile streams: each is refused with a failure status, never
// a crash, a hang or a read past the input (the ASan build checks that).
#include <gtest/gtest.h>

#include <functional>

#include "platform/wsq/tests/test_data.h"
#include "platform/wsq/wsq_decoder.h"
#include "platform/wsq/wsq_encoder.h"

namespace platform::wsq {
namespace {

using Bytes = std::vector<uint8_t>;

// One segment of a stream: marker, body and, for a block header, the entropy
// data after it.
struct Segment {
  // Second byte of the marker; the first is 0xFF.
  uint8_t code;
  size_t offset;
  // Counts from the marker's 0xFF up to the next marker, entropy data included.
  size_t size;
};

// Walks from marker to marker by adding up lengths. It needs a well-formed stream: the length
// fields are followed as they stand, and the scan through a block's data ends only at a marker.
std::vector<Segment> Segments(const Bytes& s) {
  std::vector<Segment> out;
  size_t i = 0;
  while (i + 2 <= s.size()) {
    const uint8_t code = s[i + 1];
    size_t end = i + 2;
    // Start-of-image and end-of-image are bare markers. The other segments carry a big-endian
    // length that counts its own two bytes but not the marker, so 00 04 puts the end at i + 6.
    if (code != 0xA0 && code != 0xA1) end += (s[i + 2] << 8) | s[i + 3];
    // A block's length covers only its header. The entropy data runs on to the next 0xFF not
    // followed by 0x00, since FF 00 is a stuffed data byte.
    if (code == 0xA3) {
      while (!(s[end] == 0xFF && s[end + 1] != 0x00)) ++end;
    }
    out.push_back({code, i, end - i});
    i = end;
  }
  return out;
}

// The n-th segment (from 0) with this marker code.
Segment Find(const Bytes& s, uint8_t code, int n = 0) {
  for (const Segment& seg : Segments(s)) {
    // The countdown runs only on a matching code because && short-circuits, so other segments do
    // not use up n.
    if (seg.code == code && n-- == 0) return seg;
  }
  // Marks the test as failed without stopping it; the caller goes on with an empty segment at
  // offset 0.
  ADD_FAILURE() << "no segment " << int(code);
  return {code, 0, 0};
}

// Reads a fresh copy on each call, so a case can edit its stream without affecting the next one.
Bytes Valid() { return test::ReadBytes(test::DataPath("nist_crop_257x363_0.75bpp.wsq")); }

// Shifts everything from `at` onward, so a Segment found earlier no longer fits the bytes behind
// that point and has to be looked up again.
void Insert(Bytes& s, size_t at, const Bytes& what) {
  s.insert(s.begin() + at, what.begin(), what.end());
}
void Erase(Bytes& s, const Segment& seg) {
  s.erase(s.begin() + seg.offset, s.begin() + seg.offset + seg.size);
}
// Returns its own bytes, so the result can be inserted back into the same stream.
Bytes Copy(const Bytes& s, const Segment& seg) {
  return Bytes(s.begin() + seg.offset, s.begin() + seg.offset + seg.size);
}

constexpr uint8_t kSof = 0xA2, kSob = 0xA3, kDtt = 0xA4, kDqt = 0xA5, kDht = 0xA6, kEoi = 0xA1;

struct DamageCase {
  const char* reason;
  // Edits the valid stream in place; rows that test only the limits leave it untouched.
  std::function<void(Bytes&)> damage;
  WsqStatus expected;
  WsqDecodeLimits limits = {};
};

// Fixed offsets count from the marker. In a frame header, height is at 6 and width at 8; in a
// block or Huffman segment the table id is at 4; in the transform table the filter lengths are at
// 4 and 5 and the first tap's sign at 6. The three limit rows keep the 257 x 363 stream intact and
// set one limit just below it: 256 columns, 362 rows or 93290 pixels.
const DamageCase kDamageCases[] = {
    {"empty input", [](Bytes& s) { s.clear(); }, WsqStatus::kNotWsq},
    {"one byte", [](Bytes& s) { s.resize(1); }, WsqStatus::kNotWsq},
    {"does not start with start-of-image", [](Bytes& s) { s[1] = 0xD8; }, WsqStatus::kNotWsq},
    {"a PGM file", [](Bytes& s) { s = test::ReadBytes(test::DataPath("nist_crop_257x363.pgm")); },
     WsqStatus::kNotWsq},
    {"second start-of-image",
     [](Bytes& s) {
       // Offset 2 is directly behind the start-of-image marker, where the next segment is due.
       Insert(s, 2, {0xFF, 0xA0});
     },
     WsqStatus::kDuplicateSegment},
    {"frame header repeated",
     [](Bytes& s) { Insert(s, Find(s, kDht).offset, Copy(s, Find(s, kSof))); },
     WsqStatus::kDuplicateSegment},
    {"fourth block", [](Bytes& s) { Insert(s, Find(s, kEoi).offset, Copy(s, Find(s, kSob, 2))); },
     WsqStatus::kDuplicateSegment},
    {"frame header missing", [](Bytes& s) { Erase(s, Find(s, kSof)); }, WsqStatus::kMissingSegment},
    {"quantization table missing", [](Bytes& s) { Erase(s, Find(s, kDqt)); },
     WsqStatus::kMissingSegment},
    {"transform table missing", [](Bytes& s) { Erase(s, Find(s, kDtt)); },
     WsqStatus::kMissingSegment},
    {"Huffman table of block 1 missing", [](Bytes& s) { Erase(s, Find(s, kDht)); },
     WsqStatus::kMissingSegment},
    {"third block missing", [](Bytes& s) { Erase(s, Find(s, kSob, 2)); },
     WsqStatus::kMissingSegment},
    {"block names an undefined table", [](Bytes& s) { s[Find(s, kSob).offset + 4] = 3; },
     WsqStatus::kMissingSegment},
    {"block table id out of range", [](Bytes& s) { s[Find(s, kSob).offset + 4] = 8; },
     WsqStatus::kBadTable},
    {"Huffman table id out of range", [](Bytes& s) { s[Find(s, kDht).offset + 4] = 8; },
     WsqStatus::kBadTable},
    {"Huffman counts above 256 symbols",
     [](Bytes& s) { std::fill_n(s.begin() + Find(s, kDht).offset + 5, 16, 0xFF); },
     WsqStatus::kBadTable},
    {"Huffman counts overflow the code space",
     [](Bytes& s) {
       // Marker, length and table id take five bytes; the 16 counts follow, the first one for
       // one-bit codes.
       const size_t bits = Find(s, kDht).offset + 5;
       size_t l = 1;
       while (s[bits + l] < 3) ++l;
       // Three codes move from a longer length to one bit. The total stays the same, so the symbol
       // list still fits and only the code space is exceeded.
       s[bits + l] -= 3;
       s[bits] += 3;  // more than two codes of one bit
     },
     WsqStatus::kBadTable},
    {"Huffman codes that do not decode",
     [](Bytes& s) {
       const Segment block = Find(s, kSob);
       // The five header bytes stay, so the block still names a defined table and only its data is
       // replaced.
       const size_t data = block.offset + 5;
       s.erase(s.begin() + data, s.begin() + block.offset + block.size);
       // Four stuffed 0xFF bytes make 32 one bits, more than the longest code of 16 bits, so the
       // decoder cannot put the failure down to too few bits.
       Insert(s, data, {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00});
     },
     WsqStatus::kBadEntropyData},
    {"width 0", [](Bytes& s) { s[Find(s, kSof).offset + 8] = s[Find(s, kSof).offset + 9] = 0; },
     WsqStatus::kBadDimensions},
    {"height 0", [](Bytes& s) { s[Find(s, kSof).offset + 6] = s[Find(s, kSof).offset + 7] = 0; },
     WsqStatus::kBadDimensions},
    {"width beyond the caller's limit", [](Bytes&) {}, WsqStatus::kBadDimensions,
     test::Limits(256, 65535, kDefaultMaxPixels)},
    {"height beyond the caller's limit", [](Bytes&) {}, WsqStatus::kBadDimensions,
     test::Limits(65535, 362, kDefaultMaxPixels)},
    {"pixel count beyond the limit", [](Bytes&) {}, WsqStatus::kBadDimensions,
     test::Limits(65535, 65535, 257 * 363 - 1)},
    {"forged 65535 x 65535 frame",
     [](Bytes& s) { std::fill_n(s.begin() + Find(s, kSof).offset + 6, 4, 0xFF); },
     WsqStatus::kBadDimensions},
    {"frame header length one short", [](Bytes& s) { s[Find(s, kSof).offset + 3] -= 1; },
     WsqStatus::kBadSegment},
    {"quantization table length one short", [](Bytes& s) { s[Find(s, kDqt).offset + 3] -= 1; },
     WsqStatus::kBadSegment},
    {"transform table lengths disagree with its size",
     [](Bytes& s) { s[Find(s, kDtt).offset + 4] = 11; }, WsqStatus::kBadSegment},
    {"even lowpass with an odd highpass", [](Bytes& s) { s[Find(s, kDtt).offset + 4] = 8; },
     WsqStatus::kBadTable},
    {"zero-length filter", [](Bytes& s) { s[Find(s, kDtt).offset + 5] = 0; }, WsqStatus::kBadTable},
    {"filter tap sign neither 0 nor 1", [](Bytes& s) { s[Find(s, kDtt).offset + 6] = 2; },
     WsqStatus::kBadTable},
    {"unknown marker",
     [](Bytes& s) {
       // Length 2 is a correct empty body, which leaves the marker code as the only thing to
       // object to.
       Insert(s, 2, {0xFF, 0xC0, 0x00, 0x02});
     },
     WsqStatus::kBadSegment},
    {"no marker where one is due", [](Bytes& s) { Insert(s, 2, {0x00}); }, WsqStatus::kBadSegment},
    {"segment length 1",
     [](Bytes& s) {
       // The length counts its own two bytes, so 1 is below the smallest possible value.
       Insert(s, 2, {0xFF, 0xA8, 0x00, 0x01});
     },
     WsqStatus::kBadSegment},
    {"segment longer than the data",
     [](Bytes& s) {
       // End-of-image goes first so that the comment is the last thing in the data: it announces
       // 65535 bytes and has a single byte of text.
       s.resize(Find(s, kEoi).offset);
       Insert(s, s.size(), {0xFF, 0xA8, 0xFF, 0xFF, 'x'});
     },
     WsqStatus::kTruncated},
    {"end-of-image missing",
     [](Bytes& s) {
       // The two bytes removed are the end-of-image marker, which closes the sample file.
       s.pop_back();
       s.pop_back();
     },
     WsqStatus::kTruncated},
    {"restart marker without a restart interval",
     [](Bytes& s) {
       // Offset 5 is the first byte of entropy data, right after the block header.
       Insert(s, Find(s, kSob).offset + 5, {0xFF, 0xB0});
     },
     WsqStatus::kBadSegment},
    {"restart marker before the first interval is complete",
     [](Bytes& s) {
       Insert(s, Find(s, kSob).offset + 5, {0xFF, 0xB0});
       Insert(s, Find(s, kSof).offset, {0xFF, 0xA7, 0x00, 0x04, 0x00, 0x10});
     },
     WsqStatus::kBadRestart},
};

class DamagedInputTest : public ::testing::TestWithParam<DamageCase> {};

// Checks the exact status, not just failure, so a stream refused for the wrong reason also fails.
// No pixels may come back with an error.
TEST_P(DamagedInputTest, IsRefused) {
  const DamageCase& c = GetParam();
  Bytes s = Valid();
  c.damage(s);
  const WsqDecodeResult r = WsqDecode(s, c.limits);
  EXPECT_EQ(r.status, c.expected) << c.reason << ": got " << WsqStatusName(r.status);
  EXPECT_TRUE(r.image.pixels.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedInputTest, ::testing::ValuesIn(kDamageCases));

// Variations other writers may produce that must still decode, to the same image.
struct AcceptedCase {
  const char* reason;
  std::function<void(Bytes&)> change;
};

const AcceptedCase kAcceptedCases[] = {
    {"comment after the last block",
     [](Bytes& s) {
       // Length 3 is the two length bytes plus one character.
       Insert(s, Find(s, kEoi).offset, {0xFF, 0xA8, 0x00, 0x03, 'x'});
     }},
    {"bytes after end-of-image",
     [](Bytes& s) {
       Insert(s, s.size(), {0x00, 0xFF, 0x12});
     }},
    {"tables ahead of the comment",
     [](Bytes& s) {
       // The copy has to be taken before the erase, which removes the only transform table in the
       // stream.
       const Bytes dtt = Copy(s, Find(s, kDtt));
       Erase(s, Find(s, kDtt));
       Insert(s, 2, dtt);
     }},
};

class AcceptedVariationTest : public ::testing::TestWithParam<AcceptedCase> {};

// The undamaged stream is decoded as the baseline, and the pixels must match it exactly, since
// none of the changes touches coded image data.
TEST_P(AcceptedVariationTest, DecodesToTheSameImage) {
  const WsqDecodeResult original = WsqDecode(Valid());
  ASSERT_TRUE(original.ok());
  Bytes s = Valid();
  GetParam().change(s);
  const WsqDecodeResult r = WsqDecode(s);
  ASSERT_TRUE(r.ok()) << GetParam().reason << ": " << WsqStatusName(r.status);
  EXPECT_EQ(r.image.pixels, original.image.pixels) << GetParam().reason;
}

INSTANTIATE_TEST_SUITE_P(Table, AcceptedVariationTest, ::testing::ValuesIn(kAcceptedCases));

TEST(DamagedInputTest, EveryTruncationIsRefused) {
  const Bytes full = Valid();
  const size_t headers = Find(full, kSob).offset + 5;
  // Header bytes are cut one at a time because each may end a different field; entropy data is
  // sampled every 29 bytes to save time. The full length is left out, as that stream is valid.
  for (size_t n = 0; n < full.size(); n += (n < headers ? 1 : 29)) {
    const Bytes prefix(full.begin(), full.begin() + n);
    EXPECT_FALSE(WsqDecode(prefix).ok()) << "prefix of " << n << " bytes";
  }
}

TEST(DamagedInputTest, EveryHeaderByteFlipIsSurvived) {
  // Flipped bytes may still form a valid stream; what matters is that
  // decoding returns, within the limits, without touching memory it does not
  // own. A small image keeps the many decodes quick.
  testing::GrayImage image{64, 48, std::vector<uint8_t>(64 * 48)};
  // 37 and 251 share no factor, so the pattern runs through 251 different values before it repeats
  // and gives the encoder real detail to code.
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = uint8_t(i * 37 % 251);
  const WsqEncodeResult encoded = WsqEncode(image.pixels, 64, 48, 8, test::AtRate(2.25));
  ASSERT_TRUE(encoded.ok());
  const Bytes& full = encoded.bytes;
  const size_t headers = Find(full, kSob).offset + 5;
  // A flip can turn the small height of 48 into 0x8030 = 32816; the limits make such a frame fail
  // early instead of costing a huge decode.
  const WsqDecodeLimits limits = test::Limits(1024, 1024, 1 << 20);
  for (size_t i = 0; i < headers; ++i) {
    // Lowest bit, highest bit and all bits: a value off by one, a large jump and a complement.
    for (uint8_t mask : {0x01, 0x80, 0xFF}) {
      Bytes s = full;
      s[i] ^= mask;
      const WsqDecodeResult r = WsqDecode(s, limits);
      if (r.ok()) {
        // Widening before the multiplication keeps the product out of int range trouble.
        EXPECT_EQ(r.image.pixels.size(), size_t(r.image.width) * r.image.height);
      }
    }
  }
}

}  // namespace
}  // namespace platform::wsq

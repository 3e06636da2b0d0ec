/*
 * Fixes the byte layout of what passes between host and scanner: the command packet, the reply and
 * the image header. Each type is written with Serialize and read with Parse, which returns an
 * empty optional for a length it refuses. Parse judges the length alone; whether a header's
 * numbers make sense is a separate step, Check, to be made before its count is relied on.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "diag/tarnholt/tarnholt_image_header.h"
#include "diag/tarnholt/tarnholt_packet.h"
#include "diag/tarnholt/tarnholt_reply.h"

namespace diag::tarnholt {
namespace {

TEST(TarnholtWireFormatTest, PacketWordsAreLittleEndianInOrder) {
  const TarnholtPacket packet{2, {0x1234CDEF, 0xFFFFFFFF, 0, 0, 0, 0, 0x01020304}};
  const auto wire = packet.Serialize();
  const std::array<uint8_t, 32> expected = {0x02, 0, 0, 0, 0xEF, 0xCD, 0x34, 0x12, 0xFF, 0xFF, 0xFF,
                                            0xFF, 0, 0, 0, 0,    0,    0,    0,    0,    0,    0,
                                            0,    0, 0, 0, 0,    0,    4,    3,    2,    1};
  EXPECT_EQ(wire, expected);
  EXPECT_EQ(TarnholtPacket::Parse(wire), packet);
  // Arguments are numbered from 1, as the command itself is the first of the eight words; argument
  // 7 is therefore the last.
  EXPECT_EQ(packet.argument(1), 0x1234CDEFu);
  EXPECT_EQ(packet.argument(7), 0x01020304u);
}

TEST(TarnholtWireFormatTest, IntakeRefusesWrongLengths) {
  const std::vector<uint8_t> bytes(40, 0xAB);
  struct Case {
    size_t length;
    bool packet, reply, header;
  } cases[] = {
      {0, false, false, false}, {15, false, false, false}, {16, false, true, true},
      {31, false, true, true},  {32, true, true, true},    {33, false, true, true},
  };
  // A packet must be exactly 32 bytes, while a reply or header needs at least 16 and ignores the
  // rest. The 0xAB filling makes no sensible header, yet it parses.
  for (const Case& c : cases) {
    const std::span<const uint8_t> in(bytes.data(), c.length);
    EXPECT_EQ(TarnholtPacket::Parse(in).has_value(), c.packet) << c.length;
    EXPECT_EQ(TarnholtReply::Parse(in).has_value(), c.reply) << c.length;
    EXPECT_EQ(TarnholtImageHeader::Parse(in).has_value(), c.header) << c.length;
  }
}

TEST(TarnholtWireFormatTest, ReplyAndHeaderRoundTrip) {
  const TarnholtReply reply{{1, 0x80000000, 0xDEADBEEF, 7}};
  EXPECT_EQ(TarnholtReply::Parse(reply.Serialize()), reply);
  // The top byte of the second word, at 4 + 3 = 7, must survive with its high bit set.
  EXPECT_EQ(reply.Serialize()[4 + 3], 0x80);
  const TarnholtImageHeader header{300000, 600, 500};
  const auto wire = header.Serialize();
  EXPECT_EQ(wire[0], 0xE0);  // 300000 = 0x000493E0
  EXPECT_EQ(wire[1], 0x93);
  EXPECT_EQ(wire[2], 0x04);
  EXPECT_EQ(TarnholtImageHeader::Parse(wire), header);
}

TEST(TarnholtWireFormatTest, HeaderCheckRefusesCountsThatDoNotFitTheSides) {
  using V = TarnholtImageHeader::Verdict;
  struct Case {
    TarnholtImageHeader header;
    V verdict;
    const char* why;
  } cases[] = {
      {{300000, 600, 500}, V::kImage, "count = width x height"},
      {{0, 600, 500}, V::kNoImage, "no image"},
      {{0, 0, 0}, V::kNoImage, "no image, no sides"},
      {{300001, 600, 500}, V::kInconsistent, "more bytes than the image holds"},
      {{299999, 600, 500}, V::kInconsistent, "fewer bytes"},
      {{100, 0, 100}, V::kInconsistent, "zero width"},
      {{8193, 8193, 1}, V::kInconsistent, "a side beyond 8192"},
      {{8192u * 8192u, 8192, 8192}, V::kImage, "the largest image"},
      // 65536 x 65536 wraps to 0 in 32 bits; the side limit comes first.
      {{0x10000, 0x10000, 0x10000}, V::kInconsistent, "a product that wraps"},
  };
  // A count of 0 means no image whatever the sides in these cases. In the row with 8193 the
  // product does equal the count, so the side limit alone refuses it; 8192 x 8192 = 67108864 is
  // still accepted and fits in 32 bits.
  for (const Case& c : cases) EXPECT_EQ(c.header.Check(), c.verdict) << c.why;
}

}  // namespace
}  // namespace diag::tarnholt

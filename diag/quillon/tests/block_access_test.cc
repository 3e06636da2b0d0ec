// Block access to the calibration and register memories: limits, packet
// shapes and chunking, and what a failing transfer returns.
#include "diag/quillon/block_access.h"

#include <gtest/gtest.h>

#include "diag/quillon/quillon_requests.h"
#include "diag/quillon/tests/fake_link.h"

namespace diag::quillon {
namespace {

using Sent = FakeLink::Sent;

// The calls run while the table is being built, and the loop afterwards just compares the stored
// results. Address plus length must not pass 8191 for the EEPROM or 174 for the registers: 8189 +
// 2 = 8191 passes, while 8190 + 2 = 8192 gives -1.
TEST(QuillonBlockAccess, LimitsAndArguments) {
  FakeLink fake;
  const QuillonLink link = fake.link();
  uint8_t buffer[64] = {};
  // A negative start is refused even when the sum is in range, as with -2 + 4 = 2. A null buffer
  // gives -800, but only once the limit check has passed.
  struct Case {
    int result;
    int expected;
    const char* why;
  };
  const Case cases[] = {
      {ReadEepromBlock(link, 0xAE, 8190, buffer, 2), -1, "8192 is past the end"},
      {ReadEepromBlock(link, 0xAE, 8189, buffer, 2), 0, "8191 is the end"},
      {ReadEepromBlock(link, 0xAE, 0, nullptr, 4), -800, "null buffer"},
      {ReadEepromBlock(link, 0xAE, 8190, nullptr, 2), -1, "the limit is checked first"},
      {ReadEepromBlock(link, 0xAE, 0, buffer, 0), 0, "nothing to read"},
      {WriteEepromBlock(link, 0xAE, 8191, buffer, 1), -1, ""},
      {ReadRegisterBlock(link, 170, buffer, 5), -1, "175 is past the 174 bytes"},
      {ReadRegisterBlock(link, 170, buffer, 4), 0, "174 is the end"},
      {WriteRegisterBlock(link, 0, nullptr, 1), -800, ""},
      {WriteRegisterBlock(link, 174, buffer, 0), 0, "empty at the end"},
      {ReadRegisterBlock(link, -2, buffer, 4), -1, "negative addresses"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.why;
}

// Each block has its own FakeLink, so its record of requests starts empty and the expected lists
// are complete.
TEST(QuillonBlockAccess, PacketsAndChunks) {
  {
    FakeLink fake;
    uint8_t buffer[40];
    // The fake answers each read from the start of this reply, so the second chunk also gets
    // sevens. Finding 7 in buffer[39] therefore shows that the 8-byte chunk was stored behind the
    // first 32.
    fake.replies[kLogicalEepromData] = std::vector<uint8_t>(32, 7);
    ASSERT_EQ(ReadEepromBlock(fake.link(), 0xAE, 0, buffer, 40), 0);
    // A read packet holds the device byte, the address high byte first, and the count. 40 bytes
    // are split into 32 at address 0 and 8 at address 32.
    EXPECT_EQ(fake.sent, (std::vector<Sent>{{kLogicalEepromPacket, {0xAE, 0, 0, 32}},
                                            {kLogicalEepromPacket, {0xAE, 0, 32, 8}}}));
    EXPECT_EQ(fake.received, (std::vector<int>{kLogicalEepromData, kLogicalEepromData}));
    EXPECT_EQ(buffer[39], 7);
  }
  {
    FakeLink fake;
    const uint8_t data[] = {1, 2, 3};
    ASSERT_EQ(WriteEepromBlock(fake.link(), 0xAE, 5, data, 3), 0);
    EXPECT_EQ(fake.sent, (std::vector<Sent>{{kLogicalEepromPacket, {0xAE, 0, 5, 1, 1}},
                                            {kLogicalEepromPacket, {0xAE, 0, 6, 1, 2}},
                                            {kLogicalEepromPacket, {0xAE, 0, 7, 1, 3}}}))
        << "an unaligned address goes byte by byte";
  }
  {
    FakeLink fake;
    std::vector<uint8_t> data(40, 9);
    // 0x120 is a multiple of 32, so whole chunks may be written. The first packet is 4 header
    // bytes plus 32 data bytes, 36 in all; the second starts at 0x140, sent as 01 40, with the
    // remaining 8.
    ASSERT_EQ(WriteEepromBlock(fake.link(), 0xAE, 0x120, data.data(), 40), 0);
    ASSERT_EQ(fake.sent.size(), 2u);
    EXPECT_EQ(fake.sent[0].data.size(), 36u);
    EXPECT_EQ(fake.sent[1].data,
              (std::vector<uint8_t>{0xAE, 0x01, 0x40, 8, 9, 9, 9, 9, 9, 9, 9, 9}));
  }
  {
    FakeLink fake;
    uint8_t buffer[10];
    ASSERT_EQ(ReadRegisterBlock(fake.link(), 0, buffer, 10), 0);
    // Register packets have a one-byte address and carry at most 8 bytes, so 10 bytes become 8 and
    // 2.
    EXPECT_EQ(fake.sent, (std::vector<Sent>{{kLogicalRegisterPacket, {0, 8}},
                                            {kLogicalRegisterPacket, {8, 2}}}));
    EXPECT_EQ(fake.received, (std::vector<int>{kLogicalRegisterData, kLogicalRegisterData}));
  }
  {
    FakeLink fake;
    const uint8_t data[] = {4, 5};
    // Address 3 is not a multiple of 8, so the two bytes go in separate packets. The ten bytes at
    // 16 below are aligned and go as 8 and 2.
    ASSERT_EQ(WriteRegisterBlock(fake.link(), 3, data, 2), 0);
    EXPECT_EQ(fake.sent, (std::vector<Sent>{{kLogicalRegisterPacket, {3, 1, 4}},
                                            {kLogicalRegisterPacket, {4, 1, 5}}}));
    fake.sent.clear();
    const uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(WriteRegisterBlock(fake.link(), 16, ten, 10), 0);
    EXPECT_EQ(fake.sent,
              (std::vector<Sent>{{kLogicalRegisterPacket, {16, 8, 0, 1, 2, 3, 4, 5, 6, 7}},
                                 {kLogicalRegisterPacket, {24, 2, 8, 9}}}));
  }
}

// A failed transfer used to be ignored and the buffer parsed as data: the
// first failing transfer's code comes back and nothing after it is sent.
TEST(QuillonBlockAccess, TheFirstFailingTransferEndsTheOperation) {
  struct Case {
    int packet_failures;
    int data_failures;
    int sends;
    const char* why;
  };
  const Case cases[] = {
      {1, 0, 1, "the first packet fails"},
      {0, 1, 1, "the first data read fails"},
  };
  for (const Case& c : cases) {
    FakeLink fake;
    // The failure is used up after one transfer, so a loop that carried on would succeed next time
    // and show up as a second send.
    if (c.packet_failures) fake.send_failures[kLogicalEepromPacket] = {c.packet_failures, -98};
    if (c.data_failures) fake.receive_failures[kLogicalEepromData] = {c.data_failures, -97};
    uint8_t buffer[64];
    // 64 bytes would need two packets of 32. A single recorded send proves that the second chunk
    // was never asked for.
    EXPECT_EQ(ReadEepromBlock(fake.link(), 0xAE, 0, buffer, 64), c.packet_failures ? -98 : -97)
        << c.why;
    EXPECT_EQ(static_cast<int>(fake.sent.size()), c.sends) << c.why;
  }
  FakeLink fake;
  fake.send_failures[kLogicalRegisterPacket] = {1, -98};
  const uint8_t data[3] = {};
  // From address 1 the three bytes would go one by one; the fake records a packet before failing
  // it, so the count is 1 and not 0.
  EXPECT_EQ(WriteRegisterBlock(fake.link(), 1, data, 3), -98);
  EXPECT_EQ(fake.sent.size(), 1u);
}

}  // namespace
}  // namespace diag::quillon

// Report layouts, the command tables and device finding, without a worker.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/hid/simulated_hid_host.h"
#include "platform/testing/fake_clock.h"
#include "platform/usb/simulated_bus.h"
#include "sim/type32/net_scanner_device.h"
#include "transport/hid/velmora_hid_commands.h"
#include "transport/hid/velmora_hid_control.h"
#include "transport/hid/velmora_hid_parser.h"
#include "transport/scanner_ids.h"

namespace transport::hid {
namespace {

// The values step by 7 modulo 256, so they repeat only every 256 bytes. Since 506 is not a
// multiple of 256, the second packet's bytes differ from the first's, and a piece cut at the wrong
// packet offset fails the comparison.
std::vector<uint8_t> Ramp(int n) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 1);
  return v;
}

// A 511-byte packet has five bytes of header and 506 of payload, so packet n starts at payload
// byte n * 506. For 600 bytes, packet 0 takes 506 and packet 1 the remaining 94.
TEST(BuildDataPacket, CutsPayloadIntoMarkedPieces) {
  struct Case {
    const char* why;
    int total;
    int n;
    // Bytes still to send after packet n, so 1012 - 506 = 506 for the first row and 0 once the
    // payload is covered. A packet number that starts at or past the payload's end gives -2
    // instead.
    int result;
    bool last;
  };
  const Case cases[] = {
      {"first of two full packets", 1012, 0, 506, false},
      {"second of two is the last", 1012, 1, 0, true},
      {"beyond the payload", 1012, 2, -2, false},
      {"exactly one packet", 506, 0, 0, true},
      {"short last packet", 600, 1, 0, true},
      {"one byte", 1, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::vector<uint8_t> payload = Ramp(c.total);
    std::array<uint8_t, 511> packet{};
    EXPECT_EQ(CVelmoraHidParser::BuildDataPacket(payload.data(), c.total, c.n, packet), c.result);
    // A refused call is judged by its result alone; the layout checks below apply to packets that
    // were built.
    if (c.result < 0) continue;
    EXPECT_EQ(packet[0], kPacketTypeOut);
    // The packet number is split over two bytes, high part first. Its high part has only the low
    // six bits of byte 2, because the end mark shares that byte and has to be masked off before
    // comparing.
    EXPECT_EQ(packet[2] & 0x3F, (c.n >> 8) & 0x3F);
    EXPECT_EQ(packet[3], c.n & 0xFF);
    EXPECT_EQ((packet[2] & kLastPacketMark) != 0, c.last);
    // Only the bytes the payload really has are compared: 94 for packet 1 of 600. Comparing a full
    // 506 would read past the end of the vector.
    const int piece = std::min(506, c.total - c.n * 506);
    EXPECT_TRUE(
        std::equal(packet.begin() + 5, packet.begin() + 5 + piece, payload.begin() + c.n * 506));
  }
}

// The two refusals are told apart: -1 means there is no room for the packet, -2 means there is
// nothing to cut, be it a null payload, a total of zero or a negative packet number.
TEST(BuildDataPacket, RefusesMissingBuffers) {
  const std::vector<uint8_t> payload = Ramp(10);
  std::array<uint8_t, 511> packet{};
  EXPECT_EQ(CVelmoraHidParser::BuildDataPacket(payload.data(), 10, 0, {}), -1);
  EXPECT_EQ(CVelmoraHidParser::BuildDataPacket(nullptr, 10, 0, packet), -2);
  EXPECT_EQ(CVelmoraHidParser::BuildDataPacket(payload.data(), 0, 0, packet), -2);
  EXPECT_EQ(CVelmoraHidParser::BuildDataPacket(payload.data(), 10, -1, packet), -2);
}

TEST(BuildRequest, CopiesOnlyTheArgumentsGiven) {
  HidRequest r;
  // Filling with a non-zero pattern first shows that building clears what earlier use left behind;
  // on a zeroed request the loop below would pass even if nothing were cleared.
  r.fill(0xEE);
  const uint8_t three[] = {1, 2, 3};
  // The parameter is stored high byte first, 0x0805 as 08 then 05, and the arguments start at byte
  // 6, so three of them end at byte 8. With no buffers given, neither the receive nor the send
  // flag is set.
  CVelmoraHidParser::BuildRequest(2, 16, 0x0805, three, nullptr, 0, nullptr, 0, &r);
  EXPECT_EQ(r[1], 2);
  EXPECT_EQ(r[2], 16);
  EXPECT_EQ(r[3], 0x08);
  EXPECT_EQ(r[4], 0x05);
  EXPECT_EQ(r[6], 1);
  EXPECT_EQ(r[8], 3);
  for (size_t i = 9; i < kHidReportSize; ++i) ASSERT_EQ(r[i], 0) << i;
  EXPECT_EQ(r[kFlagReceive], 0);
  EXPECT_EQ(r[kFlagSend], 0);
  EXPECT_EQ(r[kFlagCopyReply], 1);

  uint8_t buffer[4];
  // This overload takes the parameter as two separate bytes. Passing a buffer and a length for
  // both directions sets both transfer flags.
  CVelmoraHidParser::BuildRequestEx(1, 6, 0xAB, 0x01, {}, buffer, 4, buffer, 4, &r);
  EXPECT_EQ(r[3], 0xAB);
  EXPECT_EQ(r[4], 0x01);
  EXPECT_EQ(r[kFlagReceive], 1);
  EXPECT_EQ(r[kFlagSend], 1);
}

TEST(CommandTable, BuildsRequestsFromCallerData) {
  // A key shorter than its field, a 16-bit value, a text cut to its field
  // and a length: each takes what the caller has and no more.
  const uint8_t key[5] = {9, 8, 7, 6, 5};
  // The five key bytes land in bytes 6 to 10, and byte 11 must be zero: the rest of the field is
  // padded, not read from beyond the caller's data.
  auto r228 = BuildCommandRequest(*FindCommand(LinkCommands(), 228), key, 5);
  ASSERT_TRUE(r228);
  EXPECT_EQ((*r228)[6], 9);
  EXPECT_EQ((*r228)[10], 5);
  EXPECT_EQ((*r228)[11], 0);

  // The caller passes the value in host order, while the request carries it high byte first. On a
  // little-endian host the bytes 34 12 in memory therefore become 12 34.
  const uint16_t ms = 0x1234;
  auto r209 = BuildCommandRequest(*FindCommand(LinkCommands(), 209),
                                  reinterpret_cast<const uint8_t*>(&ms), 2);
  ASSERT_TRUE(r209);
  EXPECT_EQ((*r209)[6], 0x12);
  EXPECT_EQ((*r209)[7], 0x34);

  // Ten characters go in and seven come out. The string is read back up to its terminator, so the
  // check also needs a zero byte right after the G.
  const char text[] = "ABCDEFGHIJ";
  auto r224 = BuildCommandRequest(*FindCommand(LinkCommands(), 224),
                                  reinterpret_cast<const uint8_t*>(text), 10);
  ASSERT_TRUE(r224);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r224->data() + 6)), "ABCDEFG");

  // The template itself does not go into the request; its length does, high byte first: 300 is
  // 0x012C, hence 01 and 2C. The send flag marks that a data block follows.
  uint8_t tmpl[300] = {};
  auto r85 = BuildCommandRequest(*FindCommand(LinkCommands(), 85), tmpl, 300);
  ASSERT_TRUE(r85);
  EXPECT_EQ((*r85)[8], 0x01);
  EXPECT_EQ((*r85)[9], 0x2C);
  EXPECT_EQ((*r85)[kFlagSend], 1);

  // For this command the caller's value becomes the request's parameter in bytes 3 and 4, not an
  // argument from byte 6 on.
  const uint16_t p = 0x0A0B;
  auto r240 = BuildCommandRequest(*FindCommand(LinkCommands(), 240),
                                  reinterpret_cast<const uint8_t*>(&p), 2);
  EXPECT_EQ((*r240)[3], 0x0A);
  EXPECT_EQ((*r240)[4], 0x0B);
}

TEST(CommandTable, FlagsFollowTheTable) {
  struct Case {
    int code;
    bool copy, receive, send, raw, deferred;
  };
  const Case cases[] = {
      {48, false, false, false, false, true},  {50, false, false, false, true, false},
      {65, true, false, false, false, false},  {84, false, true, false, false, false},
      {100, true, false, false, false, true},  {2, true, false, false, true, false},
      {245, true, false, false, false, false}, {17, false, false, false, false, false},
  };
  uint8_t data[64] = {3, 23, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    auto r = BuildCommandRequest(*FindCommand(LinkCommands(), c.code), data, sizeof(data));
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[kFlagCopyReply] != 0, c.copy);
    EXPECT_EQ((*r)[kFlagReceive] != 0, c.receive);
    EXPECT_EQ((*r)[kFlagSend] != 0, c.send);
    EXPECT_EQ((*r)[kFlagRaw] != 0, c.raw);
    EXPECT_EQ((*r)[kFlagDeferred] != 0, c.deferred);
  }
  EXPECT_EQ(FindCommand(LinkCommands(), 999), nullptr);
  // Code 238 exists only in the device table, so a lookup has to be made in the right table, or in
  // both, before a code counts as unknown.
  EXPECT_EQ(FindCommand(LinkCommands(), 238), nullptr);
  EXPECT_NE(FindCommand(DeviceCommands(), 238), nullptr);
  // Command 239 has a minimum of 58 bytes. One byte less is refused outright, unlike the short key
  // of command 228, which is padded.
  uint8_t short_data[57] = {};
  EXPECT_FALSE(BuildCommandRequest(*FindCommand(DeviceCommands(), 239), short_data, 57));
  uint8_t full_data[58] = {};
  EXPECT_TRUE(BuildCommandRequest(*FindCommand(DeviceCommands(), 239), full_data, 58));
}

// Three devices share one bus: two with the same product id, told apart by serial, and one with
// the alternative id. The members are initialized in declaration order, so the clock must stay
// ahead of the bus and the bus ahead of the host.
class TwoScanners : public ::testing::Test {
 protected:
  TwoScanners() {
    sim::type32::NetScannerConfig other;
    other.serial = "N-0002";
    bus_->Plug(std::make_shared<sim::type32::NetScannerDevice>());
    bus_->Plug(std::make_shared<sim::type32::NetScannerDevice>(other));
    sim::type32::NetScannerConfig alt;
    alt.product_id = sim::type32::kProductIdAlt;
    bus_->Plug(std::make_shared<sim::type32::NetScannerDevice>(alt));
  }
  platform::FakeClock clock_;
  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(clock_);
  std::shared_ptr<platform::hid::SimulatedHidHost> host_ =
      std::make_shared<platform::hid::SimulatedHidHost>(bus_);
};

// Without a path, FindHidDevice returns how many devices carry the ids; with one, it returns 1
// only if that path belongs to a device with those ids, and copies the path out when given room.
// Positions for Open count from zero, so 1 is the second scanner.
TEST_F(TwoScanners, FindsByCountPathAndPosition) {
  EXPECT_EQ(FindHidDevice(*host_, kScannerVendorId, kProductNet, nullptr, 0, nullptr, nullptr, 0),
            2);
  EXPECT_EQ(
      FindHidDevice(*host_, kScannerVendorId, kProductNetAlt, nullptr, 0, nullptr, nullptr, 0), 1);
  EXPECT_EQ(FindHidDevice(*host_, kScannerVendorId, 0x0999, nullptr, 0, nullptr, nullptr, 0), 0);

  CVelmoraHidControl link(host_);
  EXPECT_EQ(link.Open(1, kScannerVendorId, kProductNet), 1);
  EXPECT_EQ(link.device_index(), 1);
  const std::string second = link.device_path();
  ASSERT_FALSE(second.empty());

  char out[kDevicePathBytes] = {};
  EXPECT_EQ(FindHidDevice(*host_, kScannerVendorId, kProductNet, second.c_str(), 0, nullptr, out,
                          sizeof(out)),
            1);
  EXPECT_EQ(second, out);
  // The same path under other ids, and a path nobody has.
  EXPECT_EQ(FindHidDevice(*host_, kScannerVendorId, kProductNetAlt, second.c_str(), 0, nullptr,
                          nullptr, 0),
            0);
  EXPECT_EQ(
      FindHidDevice(*host_, kScannerVendorId, kProductNet, "no-such-path", 0, nullptr, nullptr, 0),
      0);

  // Position 2 is past the two matching scanners. The link was open until here, so the failed open
  // also shows that the earlier device is let go and the index goes back to -1.
  EXPECT_EQ(link.Open(2, kScannerVendorId, kProductNet), 0);
  EXPECT_EQ(link.device_index(), -1);
  EXPECT_FALSE(link.IsOpen());
}

// ReadReport looks at the buffer's first byte before reading: a report id there makes the report
// start at byte 0, a zero makes it start at byte 1. Callers must therefore set that byte before
// each read.
TEST_F(TwoScanners, ReportsReadIntoTheirRoom) {
  CVelmoraHidControl link(host_);
  uint8_t report[64] = {kReportRequest, 3, 19, 0, 0};
  int count = 0;
  EXPECT_EQ(link.WriteReport(report, 64, &count), kReportNoDevice);
  EXPECT_EQ(link.ReadReport(report, 64, &count, 0), kReportNoDevice);
  ASSERT_EQ(link.Open(0, kScannerVendorId, kProductNet), 1);

  // Id first: the whole report from byte 0.
  ASSERT_EQ(link.WriteReport(report, 64, &count), kReportOk);
  std::array<uint8_t, 32> from_id{kReportReply};
  EXPECT_EQ(link.ReadReport(from_id.data(), 32, &count, 100), kReportOk);
  EXPECT_EQ(count, 32);
  EXPECT_EQ(from_id[0], kReportReply);
  // The reply carries the request's class with the top bit set: 3 | 0x80 = 0x83.
  EXPECT_EQ(from_id[1], 0x83);

  // A zero first byte: the report lands behind it, and never past `length`.
  ASSERT_EQ(link.WriteReport(report, 64, &count), kReportOk);
  std::array<uint8_t, 33> behind{};
  // A guard byte just behind the 32 the call is told of. With the report starting at byte 1, only
  // 31 bytes fit, which is the count expected below.
  behind[32] = 0xAA;
  EXPECT_EQ(link.ReadReport(behind.data(), 32, &count, 100), kReportOk);
  EXPECT_EQ(count, 31);
  EXPECT_EQ(behind[1], kReportReply);
  EXPECT_EQ(behind[2], 0x83);
  EXPECT_EQ(behind[32], 0xAA);

  // Nothing pending: short, count 0.
  EXPECT_EQ(link.ReadReport(from_id.data(), 32, &count, 0), kReportShort);
  EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace transport::hid

// The Tarnholt transactions against the virtual scanner on a simulated bus:
// what goes over the pipes (the bus's request log and the device's packet
// log), how failures surface, and that a bad header leaves the exchange in
// step.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "diag/common/result_codes.h"
#include "diag/tarnholt/tarnholt_commands.h"
#include "diag/tarnholt/tarnholt_link.h"
#include "diag/tarnholt/testing/bus_pipes.h"
#include "diag/tarnholt/testing/scripted_pipes.h"
#include "platform/testing/fake_clock.h"
#include "platform/usb/simulated_bus.h"
#include "sim/tarnholt/tarnholt_device.h"

namespace diag::tarnholt {
namespace {

using platform::usb::FaultKind;
using platform::usb::FaultRule;
using platform::usb::RequestKind;
using sim::tarnholt::ScriptedImage;
using sim::tarnholt::TarnholtDevice;
using Bytes = std::vector<uint8_t>;

// Leaves the pixels and the declared byte count at their defaults, so the device draws its own
// gradient and announces a truthful size.
ScriptedImage Sized(int width, int height) {
  ScriptedImage image;
  image.width = width;
  image.height = height;
  return image;
}

// Assembles a little-endian word by hand, so the expected values don't depend on the byte order of
// the machine running the test.
uint32_t Word(const TarnholtDevice::RawPacket& p, size_t index) {
  return p[4 * index] | p[4 * index + 1] << 8 | p[4 * index + 2] << 16 |
         static_cast<uint32_t>(p[4 * index + 3]) << 24;
}

// Wires a link to a virtual scanner through the simulated bus. Tests see the traffic from two
// sides: the bus log gives transfers and lengths, the device log gives the packets that arrived.
class TarnholtLinkTest : public ::testing::Test {
 protected:
  // The member initialisers have already plugged in and opened the device when this body runs, so
  // anything logged by the opening is dropped and tests start from an empty log.
  TarnholtLinkTest() { bus_->ClearRequests(); }
  // Bulk transfers the bus carried: (endpoint, length asked).
  std::vector<std::pair<uint8_t, size_t>> Transfers() const {
    std::vector<std::pair<uint8_t, size_t>> out;
    for (const auto& r : bus_->Requests()) {
      if (r.kind == RequestKind::kBulkIn || r.kind == RequestKind::kBulkOut) {
        out.emplace_back(r.endpoint, r.length);
      }
    }
    return out;
  }
  // Lets the first skip matching transfers through, then fails the next times of them. Matching is
  // by kind and endpoint, so a fault on the OUT pipe leaves replies alone.
  void Fail(RequestKind kind, uint8_t endpoint, int skip, int times = 1,
            FaultKind fault = FaultKind::kStall) {
    FaultRule rule;
    rule.kind = kind;
    rule.endpoint = endpoint;
    rule.fault = fault;
    rule.skip = skip;
    rule.times = times;
    bus_->InjectFault(id_, rule);
  }

  // Declaration order is initialisation order: the bus needs the clock, the id needs bus and
  // device, the pipes need the id, and the link needs the pipes. Reordering these members would
  // use some before they exist.
  platform::FakeClock clock_;
  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(clock_);
  std::shared_ptr<TarnholtDevice> device_ = std::make_shared<TarnholtDevice>();
  platform::usb::DeviceId id_ = bus_->Plug(device_);
  testing::BusPipes pipes_{bus_->Open(id_)};
  TarnholtLink link_{pipes_};
};

constexpr uint8_t kIn = 0x81;
constexpr uint8_t kOut = 0x02;

TEST_F(TarnholtLinkTest, RegisterPacketsCarryAddressAndSixteenBitValue) {
  ASSERT_EQ(link_.SendPacket(WriteRegisterPacket(0x1234, 0x00ABCDEF)), 0);
  const auto log = device_->PacketLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(Word(log[0], 0), 2u);
  // The address fills the high half and the value the low half. The value is cut to 16 bits, so
  // the 0xAB of 0x00ABCDEF is lost instead of spilling into the address.
  EXPECT_EQ(Word(log[0], 1), 0x1234CDEFu);
  EXPECT_EQ(Word(log[0], 2), 0xFFFFFFFFu);
  TarnholtReply reply;
  ASSERT_EQ(link_.SendPacketReadReply(ReadRegisterPacket(0x1234), &reply, 1), 0);
  EXPECT_EQ(reply.words[0], 0xCDEFu);
}

TEST_F(TarnholtLinkTest, PacketCheckAndImageCommandTables) {
  struct {
    uint32_t command;
    int result;
  } checks[] = {{1, kISErrPacketType}, {15, kISErrPacketType}, {0, 0}, {2, 0}, {16, 0}};
  for (const auto& c : checks) {
    EXPECT_EQ(CheckPacketCommand({c.command, {}}), c.result) << c.command;
  }
  struct {
    int mode;
    uint32_t command;
  } modes[] = {
      {0, 5},   {3, 5}, {5, 5}, {6, 5}, {2, 0}, {7, 0}, {1, 10}, {4, 10}, {kNoCaptureMode, 10},
      {-1, 10}, {8, 10}};
  // Modes 0, 3, 5 and 6 map to command 5, and 2 and 7 to command 0. The rest of the table,
  // including the out-of-range -1 and 8, falls back to 10.
  for (const auto& m : modes) EXPECT_EQ(ImageCommandFor(m.mode), m.command) << m.mode;
  // The level goes before the on flag, and switching off drops the level altogether.
  EXPECT_EQ(BacklightPacket(true, 200), (TarnholtPacket{13, {200, 1}}));
  EXPECT_EQ(BacklightPacket(false, 200), (TarnholtPacket{13, {}}));
  EXPECT_EQ(ModeSettingPacket(1, 2, 3, 4, 5), (TarnholtPacket{17, {1, 2, 3, 4, 1, 5}}));
  EXPECT_EQ(WriteNvmBytePacket(515, 0xAB), (TarnholtPacket{20, {0xAB, 515}}));
}

TEST_F(TarnholtLinkTest, TransactionRetriesAndFailures) {
  // Two failed writes, then the third attempt goes through.
  Fail(RequestKind::kBulkOut, kOut, 0, 2, FaultKind::kIoError);
  TarnholtReply reply;
  EXPECT_EQ(link_.SendPacketReadReply({36, {}}, &reply, 3), 0);
  EXPECT_EQ(reply.words[3], 0x44444444u);
  Fail(RequestKind::kBulkOut, kOut, 0, 1, FaultKind::kIoError);
  EXPECT_EQ(link_.SendPacket({13, {}}), kISErrTransaction) << "one attempt only";
  bus_->ClearRequests();
  // The last argument is the number of tries. With zero or a negative count the loop body never
  // runs, and the caller gets a read error although nothing was read.
  EXPECT_EQ(link_.SendPacketReadReply({36, {}}, &reply, 0), kISErrUsbRead);
  EXPECT_EQ(link_.SendPacketReadData({32, {160}}, nullptr, nullptr, 160, -1), kISErrUsbRead);
  EXPECT_TRUE(Transfers().empty()) << "no tries, no transfer";
  unsigned char identity[160] = {};
  ASSERT_EQ(link_.SendPacketReadData({32, {160}}, nullptr, identity, 160, 1), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(identity + 96), "TH-0001");
}

TEST_F(TarnholtLinkTest, BlockReadSendsEachOffsetAndReportsAFailedFirstBlock) {
  Bytes buffer(8192, 0);
  ASSERT_EQ(link_.ReadBlocks(kCmdReadNvmBlock, buffer.data(), 8192, 4096, true), 0);
  // Each block is a complete exchange: a 32-byte packet out, a 16-byte header in, then the data.
  // The offset in the packet advances by the block size, 0 and then 4096.
  EXPECT_EQ(Transfers(),
            (std::vector<std::pair<uint8_t, size_t>>{
                {kOut, 32}, {kIn, 16}, {kIn, 4096}, {kOut, 32}, {kIn, 16}, {kIn, 4096}}));
  const auto log = device_->PacketLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(Word(log[0], 1), 0u);
  EXPECT_EQ(Word(log[1], 1), 4096u);
  EXPECT_EQ(buffer[288] | buffer[289] << 8, 24) << "the calibrated settings page";

  // The first block's packet fails: the page is not reported as read, and
  // the second block is still read.
  Fail(RequestKind::kBulkOut, kOut, 0, 1, FaultKind::kIoError);
  Bytes again(8192, 0x77);
  // A later success must not hide an earlier failure, so the result stays nonzero even though the
  // second block arrives. The failed block's part of the buffer keeps its old 0x77.
  EXPECT_NE(link_.ReadBlocks(kCmdReadNvmBlock, again.data(), 8192, 4096, true), 0);
  EXPECT_EQ(again[0], 0x77);
  EXPECT_EQ(Bytes(again.begin() + 4096, again.end()), Bytes(buffer.begin() + 4096, buffer.end()));
}

TEST_F(TarnholtLinkTest, ZeroLengthsAndPartialBlocks) {
  Bytes buffer(100, 0x11);
  // A zero length is refused with -1 before any packet is sent.
  EXPECT_EQ(link_.ReadBlocks(kCmdReadNvmBlock, buffer.data(), 0, 4096, true), -1);
  EXPECT_EQ(link_.WriteNvmBlocks(buffer.data(), 0), -1);
  EXPECT_TRUE(Transfers().empty());
  // 100 bytes of a 4096-byte block: read whole, cut to the buffer, and the
  // pipe stays in step for the next exchange.
  Bytes small(100, 0x11);
  // The device still sends a full block, so the link has to drain all of it and copy only 100
  // bytes. Asking the pipe for 100 would leave the remainder queued as the next exchange's answer.
  ASSERT_EQ(link_.ReadBlocks(kCmdReadNvmBlock, small.data(), 100, 4096, true), 0);
  EXPECT_EQ(small[1], 0) << "factory page";
  EXPECT_EQ(device_->queued_answers(), 0u);
}

TEST_F(TarnholtLinkTest, NvmWriteStoresBlocksAndReportsTheFirstFailure) {
  Bytes page(8192);
  // A period of 251 doesn't divide 4096, so the second block starts at 80, not 0, and swapped or
  // repeated blocks would show.
  for (size_t k = 0; k < page.size(); ++k) page[k] = static_cast<uint8_t>(k % 251);
  ASSERT_EQ(link_.WriteNvmBlocks(page.data(), 8192), 0);
  const auto nvm = device_->nvm();
  EXPECT_EQ(Bytes(nvm.bytes().begin(), nvm.bytes().begin() + 8192), page);

  // The first block's packet fails; the second block is still written.
  Fail(RequestKind::kBulkOut, kOut, 0, 1, FaultKind::kIoError);
  Bytes other(8192, 0x3C);
  EXPECT_NE(link_.WriteNvmBlocks(other.data(), 8192), 0);
  const auto after = device_->nvm();
  EXPECT_EQ(after.bytes()[0], page[0]) << "the first block was not";
  EXPECT_EQ(after.bytes()[4096], 0x3C) << "the second block was written";
}

TEST_F(TarnholtLinkTest, ImageArrivesInLargestReadPieces) {
  device_->QueueImage(Sized(600, 500));
  CISImage image;
  ASSERT_EQ(link_.ReadImage(kCmdImageStill, &image, 1), 0);
  EXPECT_EQ(image.Width(), 600);
  EXPECT_EQ(image.Height(), 500);
  // 600 x 500 is 300000 bytes: four reads of 65536 make 262144, and the last asks for the
  // remaining 37856.
  EXPECT_EQ(Transfers(), (std::vector<std::pair<uint8_t, size_t>>{{kOut, 32},
                                                                  {kIn, 16},
                                                                  {kIn, 65536},
                                                                  {kIn, 65536},
                                                                  {kIn, 65536},
                                                                  {kIn, 65536},
                                                                  {kIn, 37856}}));
  EXPECT_EQ(Word(device_->PacketLog()[0], 0), 10u);
  // The gradient the device drew: (x + 2y + frame) & 0xFF.
  EXPECT_EQ(image.Row(3)[5], static_cast<unsigned char>(5 + 6 + 1));
}

// Each refused header must leave the caller's image untouched and no stale data in the pipe. 20 x
// 10 calls for exactly 200 bytes, so 300 and 100 are both refused, while 9000 x 1 has a matching
// count and fails on its side alone.
TEST_F(TarnholtLinkTest, HeadersWithoutAUsableImageLeaveTheImageAndTheExchangeInStep) {
  struct Case {
    std::optional<uint32_t> declared;
    int width, height;
    const char* why;
  } cases[] = {
      {0, 20, 10, "a header of 0 bytes"},
      {300, 20, 10, "more bytes than width x height"},
      {100, 20, 10, "fewer bytes"},
      {9000, 9000, 1, "a side beyond 8192"},
  };
  for (const Case& c : cases) {
    ScriptedImage lying = Sized(c.width, c.height);
    lying.declared_bytes = c.declared;
    device_->QueueImage(lying);
    // A size and fill unlike any of the cases make a resize or an overwrite visible.
    CISImage image(4, 3);
    image.Fill(9);
    EXPECT_EQ(link_.ReadImage(kCmdImagePreview, &image, 1), kISErrNoImageData) << c.why;
    EXPECT_EQ(image.Width(), 4) << c.why;
    EXPECT_EQ(image.Row(2)[3], 9) << c.why;
    // The next exchange reads its own answer, not the refused data.
    device_->SetRegister(5, 0x1234);
    TarnholtReply reply;
    ASSERT_EQ(link_.SendPacketReadReply(ReadRegisterPacket(5), &reply, 1), 0) << c.why;
    EXPECT_EQ(reply.words[0], 0x1234u) << c.why;
  }
  // Four cases but three resets: the header of 0 bytes has no data behind it to discard.
  EXPECT_EQ(pipes_.resets(), 3) << "the IN pipe is reset after every refused header with data";
}

TEST_F(TarnholtLinkTest, ImageTriesAndAFailingPixelRead) {
  device_->QueueImage(Sized(100, 100));
  // Only the first command packet fails, so the queued image is still there for the second try.
  Fail(RequestKind::kBulkOut, kOut, 0, 1, FaultKind::kIoError);
  CISImage image;
  EXPECT_EQ(link_.ReadImage(kCmdImageRoll, &image, 2), 0) << "the second try";
  EXPECT_EQ(image.Width(), 100);

  bus_->ClearRequests();
  EXPECT_EQ(link_.ReadImage(kCmdImageRoll, &image, 0), kISErrUsbRead);
  EXPECT_TRUE(Transfers().empty());

  // Unplugged during the pixels: the read fails, the image keeps the
  // header's size.
  device_->QueueImage(Sized(400, 400));
  // The two IN transfers let through are the header and the first 65536 of the 160000 pixel bytes,
  // so the unplugging hits the second piece. By then the image has already been resized, and
  // callers must go by the result, not by the image's size.
  Fail(RequestKind::kBulkIn, kIn, 2, 1, FaultKind::kDisconnect);
  CISImage partial;
  EXPECT_NE(link_.ReadImage(kCmdImageStill, &partial, 1), 0);
  EXPECT_EQ(partial.Width(), 400);
  EXPECT_EQ(partial.Height(), 400);
}

TEST(TarnholtLinkScriptTest, ShortScriptsFailWithoutOverreading) {
  // A header announcing 8 bytes of a 4 x 2 image, then only 5 data bytes.
  Bytes script = {8, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5};
  testing::ScriptedPipes pipes(script);
  // The second argument caps one read at 4 bytes, so the 8 bytes of pixels are fetched as two
  // pieces, one per row. The script has only one byte left for the second piece, and that short
  // read is an error whose byte is not kept.
  TarnholtLink link(pipes, 4);
  CISImage image;
  EXPECT_EQ(link.ReadImage(kCmdImageStill, &image, 1), kISErrUsbRead);
  EXPECT_EQ(image.Width(), 4);
  EXPECT_EQ(image.Row(0)[3], 4) << "the first piece arrived";
  EXPECT_EQ(image.Row(1)[0], 0) << "the second did not";
}

}  // namespace
}  // namespace diag::tarnholt

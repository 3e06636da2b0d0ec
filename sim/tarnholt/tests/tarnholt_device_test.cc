// The virtual Tarnholt scanner driven as a host drives it: packets written
// to the OUT pipe, answers read from the IN pipe in the pieces a host asks
// for, on a simulated bus with a fake clock.
#include "sim/tarnholt/tarnholt_device.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/file_io.h"
#include "platform/usb/simulated_bus.h"
#include "sim/registry/built_in_simulators.h"

namespace sim::tarnholt {
namespace {

using platform::usb::FaultKind;
using platform::usb::FaultRule;
using platform::usb::RequestKind;
using platform::usb::TransferResult;
using platform::usb::TransferStatus;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kTimeoutMs = 1000;

// Words go out little-endian and the rest of the packet stays zero, so omitted parameters read as
// 0: Packet({13}) switches the light off. The list may hold at most kPacketSize / 4 words, as the
// indexing is unchecked.
Bytes Packet(std::initializer_list<uint32_t> words) {
  Bytes p(kPacketSize, 0);
  size_t k = 0;
  for (uint32_t w : words) {
    for (size_t b = 0; b < 4; ++b) p[4 * k + b] = static_cast<uint8_t>(w >> (8 * b));
    ++k;
  }
  return p;
}

// The index counts 32-bit words, so the buffer must hold 4 * (index + 1) bytes. The top byte is
// cast before its shift because a promoted int would run into the sign bit from 0x80 up.
uint32_t Word(const Bytes& b, size_t index) {
  return b[4 * index] | b[4 * index + 1] << 8 | b[4 * index + 2] << 16 |
         static_cast<uint32_t>(b[4 * index + 3]) << 24;
}

// Leaves the pixels empty; the device still sends width * height bytes for such an image.
ScriptedImage Sized(int width, int height) {
  ScriptedImage image;
  image.width = width;
  image.height = height;
  return image;
}

// The image really has 20 * 10 = 200 bytes, so a declared 0 or 300 disagrees with it in either
// direction.
ScriptedImage Declaring(uint32_t bytes) {
  ScriptedImage image = Sized(20, 10);
  image.declared_bytes = bytes;
  return image;
}

// Members are destroyed in reverse order of declaration: the open handle goes first, then the
// device, the bus and finally the clock the bus was built on. Keep that order when adding members.
class TarnholtDeviceTest : public ::testing::Test {
 protected:
  // Returns void because ASSERT_ macros need a void function. The test keeps device_ to script and
  // inspect the same object the bus drives.
  void Plug(TarnholtOptions options = {}) {
    device_ = std::make_shared<TarnholtDevice>(std::move(options));
    id_ = bus_->Plug(device_);
    handle_ = bus_->Open(id_);
    ASSERT_NE(handle_, nullptr);
  }
  TransferResult Send(Bytes packet) { return handle_->Bulk(kCommandEndpoint, packet, kTimeoutMs); }
  // One read of up to `n` bytes; `got` holds what moved.
  TransferResult Read(size_t n, Bytes* got) {
    // The 0xEE filler keeps bytes the device never wrote from passing as zeros, and the resize
    // then cuts the buffer to what was transferred.
    got->assign(n, 0xEE);
    const TransferResult r = handle_->Bulk(kImageEndpoint, *got, kTimeoutMs);
    got->resize(r.transferred);
    return r;
  }
  // Uses EXPECT because a function with a return value can't use ASSERT; after a failed read the
  // caller still gets whatever arrived.
  Bytes ReadOk(size_t n) {
    Bytes got;
    EXPECT_TRUE(Read(n, &got).ok());
    return got;
  }

  platform::FakeClock clock_;
  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(clock_);
  std::shared_ptr<TarnholtDevice> device_;
  platform::usb::DeviceId id_ = 0;
  std::unique_ptr<platform::usb::UsbDeviceHandle> handle_;
};

TEST_F(TarnholtDeviceTest, ListsUnderTheGenericDriverWithInPipeFirst) {
  Plug();
  auto manager = platform::usb::DeviceManager::Create(bus_);
  handle_.reset();
  const auto members = manager->ListInterfaces(platform::usb::kGuidWinUsbScanners);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].descriptor.vendor_id, kTarnholtVendorId);
  EXPECT_EQ(members[0].descriptor.product_id, 0x1010);
  const std::string path = platform::usb::DeviceManager::DevicePathOf(members[0]);
  auto pipe0 = manager->OpenDeviceFile(path + "\\PIPE_0x00");
  auto pipe1 = manager->OpenDeviceFile(path + "\\PIPE_0x01");
  ASSERT_TRUE(pipe0 && pipe1);
  // The number in the file name is the pipe's position in the interface, not its endpoint address,
  // so PIPE_0x00 is the IN pipe and PIPE_0x01 takes the commands.
  EXPECT_EQ(pipe0->pipe(), kImageEndpoint);
  EXPECT_EQ(pipe1->pipe(), kCommandEndpoint);
  // A register read through the pipe files.
  device_->SetRegister(0x0042, 0xBEEF);
  uint32_t n = 0;
  ASSERT_TRUE(platform::usb::WriteFile(*pipe1, Packet({3, 0x42, 0xFFFFFFFF}), &n));
  Bytes reply(16);
  ASSERT_TRUE(platform::usb::ReadFile(*pipe0, reply, &n));
  EXPECT_EQ(n, 16u);
  EXPECT_EQ(Word(reply, 0), 0xBEEFu);
}

TEST_F(TarnholtDeviceTest, RegistersLightWindowAndSecureChip) {
  Plug();
  // A register write queues no answer. Otherwise the 16 bytes read after command 3 would belong to
  // the write and not to the register read.
  ASSERT_TRUE(Send(Packet({2, 0x1234CDEF, 0xFFFFFFFF})).ok());
  EXPECT_EQ(device_->registers().at(0x1234), 0xCDEF) << "address high half, value low half";
  ASSERT_TRUE(Send(Packet({3, 0x1234, 0xFFFFFFFF})).ok());
  EXPECT_EQ(Word(ReadOk(16), 0), 0xCDEFu);
  ASSERT_TRUE(Send(Packet({3, 0x0777, 0xFFFFFFFF})).ok());
  EXPECT_EQ(Word(ReadOk(16), 0), 0u) << "an unset register reads 0";

  ASSERT_TRUE(Send(Packet({13, 200, 1})).ok());
  EXPECT_EQ(device_->light().intensity, 200u);
  EXPECT_TRUE(device_->light().on);
  // The words after the command are x, y, width, height, one more parameter and the exposure, so
  // 64 is the width and 333 the exposure.
  ASSERT_TRUE(Send(Packet({17, 10, 20, 64, 48, 1, 333})).ok());
  ASSERT_TRUE(device_->capture_window());
  EXPECT_EQ(device_->capture_window()->width, 64u);
  EXPECT_EQ(device_->capture_window()->exposure, 333u);

  ASSERT_TRUE(Send(Packet({35, 1, 2, 3, 4, 5, 6})).ok());
  ASSERT_EQ(device_->secure_tests().size(), 1u);
  // The stored test leaves out the command word, so index 5 is the packet's word 6.
  EXPECT_EQ(device_->secure_tests()[0][5], 6u);
  ASSERT_TRUE(Send(Packet({36})).ok());
  const Bytes fuses = ReadOk(16);
  EXPECT_EQ(Word(fuses, 0), 0x11111111u);
  EXPECT_EQ(Word(fuses, 3), 0x44444444u);

  // Commands are logged in the order sent, whether or not they answer; here just 3 and 36 queued
  // something to read.
  EXPECT_EQ(device_->CommandLog(), (std::vector<uint32_t>{2, 3, 3, 13, 17, 35, 36}));
  EXPECT_EQ(device_->queued_answers(), 0u) << "every answer read";
}

TEST_F(TarnholtDeviceTest, NvmBlocksAndBytes) {
  TarnholtOptions options;
  TarnholtCalibration calibration;
  calibration.capture_x = 24;
  calibration.capture_width = 1600;
  options.nvm = TarnholtNvm::Calibrated(calibration).WithChangeRecord(24, 3, 7, 2);
  Plug(std::move(options));
  ASSERT_TRUE(Send(Packet({8, 0})).ok());
  EXPECT_EQ(ReadOk(16).size(), 16u) << "reply first";
  const Bytes page = ReadOk(4096);
  ASSERT_EQ(page.size(), 4096u);
  // Offsets 288 and 292 are 0x120 and 0x124 of the settings page, the capture area's x and width.
  // The change record's four bytes start at 512.
  EXPECT_EQ(page[288] | page[289] << 8, 24);
  EXPECT_EQ(page[292] | page[293] << 8, 1600);
  EXPECT_EQ((Bytes{page[512], page[513], page[514], page[515]}), (Bytes{24, 3, 7, 2}));

  // A block written in three pieces, answered after the last.
  Bytes block(4096);
  // The pattern repeats every 256 bytes, and the later pieces start at 1000 and 4000, which aren't
  // multiples of 256. A piece stored at the wrong place, such as the block's start, would
  // therefore fail the comparison.
  for (size_t k = 0; k < block.size(); ++k) block[k] = static_cast<uint8_t>(k * 7);
  ASSERT_TRUE(Send(Packet({7, 4096})).ok());
  // After command 7 the device takes OUT transfers as raw block data, not packets, until 4096
  // bytes are in: 1000 + 3000 + 96. The check before each piece shows that no answer is queued
  // early.
  for (auto [from, to] : {std::pair{0, 1000}, std::pair{1000, 4000}, std::pair{4000, 4096}}) {
    Bytes piece(block.begin() + from, block.begin() + to);
    EXPECT_EQ(device_->queued_answers(), 0u);
    ASSERT_TRUE(handle_->Bulk(kCommandEndpoint, piece, kTimeoutMs).ok());
  }
  EXPECT_EQ(Word(ReadOk(16), 0), 0u);
  const TarnholtNvm nvm = device_->nvm();
  const Bytes stored(nvm.bytes().begin() + 4096, nvm.bytes().begin() + 8192);
  EXPECT_EQ(stored, block);

  // Command 20 takes the value first and then the address, command 21 the address alone. Byte 515
  // held 2, the end of the change record, so reading 0xAB proves the write.
  ASSERT_TRUE(Send(Packet({20, 0xAB, 515})).ok());
  ASSERT_TRUE(Send(Packet({21, 515})).ok());
  EXPECT_EQ(Word(ReadOk(16), 0), 0xABu);

  // Write-protected: taken and answered, but nothing changes.
  device_->SetNvmWriteProtected(true);
  ASSERT_TRUE(Send(Packet({20, 0x01, 515})).ok());
  ASSERT_TRUE(Send(Packet({21, 515})).ok());
  EXPECT_EQ(Word(ReadOk(16), 0), 0xABu);
  // Protection is lifted first so that the refusals below can come only from the offsets.
  device_->SetNvmWriteProtected(false);

  // Outside the memory: the packet is refused.
  EXPECT_EQ(Send(Packet({8, 16 * 4096})).status, TransferStatus::kStall);
  // Offset 100 is refused at the command itself, so no data phase opens. If one did, the next
  // packet would be swallowed as block bytes instead of stalling.
  EXPECT_EQ(Send(Packet({7, 100})).status, TransferStatus::kStall) << "not a block offset";
  EXPECT_EQ(Send(Packet({21, 1u << 20})).status, TransferStatus::kStall);
}

TEST_F(TarnholtDeviceTest, BlankMemoryReadsAllOnes) {
  TarnholtOptions options;
  options.nvm = TarnholtNvm::Blank();
  Plug(std::move(options));
  ASSERT_TRUE(Send(Packet({8, 0})).ok());
  // The 16-byte reply has to be read off first, since a read ends with the answer it is taking
  // from and would not reach the page.
  ReadOk(16);
  EXPECT_EQ(ReadOk(4096), Bytes(4096, 0xFF));
}

TEST_F(TarnholtDeviceTest, IdentityInBothForms) {
  Plug();
  // The long form carries the serial at byte 96 and the device name at 128, both zero-terminated,
  // which the string comparisons rely on.
  ASSERT_TRUE(Send(Packet({32, 160})).ok());
  const Bytes id = ReadOk(160);
  ASSERT_EQ(id.size(), 160u);
  EXPECT_STREQ(reinterpret_cast<const char*>(id.data() + 96), "TH-0001");
  EXPECT_STREQ(reinterpret_cast<const char*>(id.data() + 128), "Tarnholt Scanner");
  ASSERT_TRUE(Send(Packet({32, 32, 0})).ok());
  // Asks for 64 bytes on purpose: only a read larger than the answer shows that the answer itself
  // stops at 32.
  EXPECT_EQ(ReadOk(64).size(), 32u) << "the short form ends after 32 bytes";
  // The third word picks what the 32-byte form returns: 0 the short identity, 1 the unique id.
  ASSERT_TRUE(Send(Packet({32, 32, 1})).ok());
  const Bytes unique = ReadOk(32);
  EXPECT_EQ(unique[0], 1);
  EXPECT_EQ(unique[1], 0x01);
  EXPECT_EQ(unique[7], 0xCD);
}

TEST_F(TarnholtDeviceTest, ImagesComeAsHeaderThenDataInAnyPieces) {
  Plug();
  device_->QueueImage(Sized(600, 500));
  ASSERT_TRUE(Send(Packet({10})).ok());
  // The header in two halves.
  Bytes header = ReadOk(8);
  // The second read continues where the first stopped, so a partly read answer must stay at the
  // front of the queue.
  const Bytes rest = ReadOk(8);
  header.insert(header.end(), rest.begin(), rest.end());
  EXPECT_EQ(Word(header, 0), 300000u);
  EXPECT_EQ(Word(header, 1), 600u);
  EXPECT_EQ(Word(header, 2), 500u);
  std::vector<size_t> pieces;
  size_t total = 0;
  while (total < 300000) {
    const Bytes got = ReadOk(65536);
    // An empty read would leave total unchanged and the loop running forever, so it ends the test.
    ASSERT_FALSE(got.empty());
    pieces.push_back(got.size());
    total += got.size();
  }
  // Four full reads move 262144 of the 300000 bytes, which leaves 37856 for the last one.
  EXPECT_EQ(pieces, (std::vector<size_t>{65536, 65536, 65536, 65536, 37856}));
  EXPECT_EQ(device_->queued_answers(), 0u);

  // After a capture window the default image takes its size: still and
  // roll whole, the preview at half resolution each way.
  ASSERT_TRUE(Send(Packet({17, 0, 0, 40, 30, 1, 100})).ok());
  // Commands 10 and 0 give 40 * 30 = 1200 bytes and the preview, command 5, gives 20 * 15 = 300.
  // The 2000-byte read below is larger than both, so its size is the image's own.
  for (const auto& [command, width, height] :
       {std::tuple{10u, 40u, 30u}, std::tuple{5u, 20u, 15u}, std::tuple{0u, 40u, 30u}}) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(Send(Packet({command})).ok());
    header = ReadOk(16);
    EXPECT_EQ(Word(header, 0), width * height);
    EXPECT_EQ(Word(header, 1), width);
    EXPECT_EQ(Word(header, 2), height);
    EXPECT_EQ(ReadOk(2000).size(), width * height);
  }
}

TEST_F(TarnholtDeviceTest, ImageSourceSeesTheLightAndThePreviewScale) {
  Plug();
  std::vector<ImageRequest> seen;
  // The source holds a reference to a local, so no image may be requested once this test body has
  // returned.
  device_->SetImageSource([&seen](const ImageRequest& request) {
    seen.push_back(request);
    return Sized(4, 2);
  });
  ASSERT_TRUE(Send(Packet({17, 0, 0, 40, 30, 1, 100})).ok());
  ASSERT_TRUE(Send(Packet({13, 700, 1})).ok());
  ASSERT_TRUE(Send(Packet({10})).ok());
  ASSERT_TRUE(Send(Packet({13})).ok());
  ASSERT_TRUE(Send(Packet({5})).ok());
  // Nothing has been read yet, so both calls happened while the commands were being sent. Each
  // request therefore carries the light state of that moment: on for the still, off for the
  // preview.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].light_on);
  EXPECT_EQ(seen[0].subsample, 1);
  EXPECT_EQ(seen[0].window_width, 40);
  EXPECT_FALSE(seen[1].light_on);
  EXPECT_EQ(seen[1].subsample, 2);
  // The device halves the 40 x 30 window before it asks the source, which then renders 20 x 15 as
  // given and must not divide by subsample again.
  EXPECT_EQ(seen[1].window_width, 20);
  EXPECT_EQ(seen[1].window_height, 15);
}

TEST_F(TarnholtDeviceTest, ScriptedHeaderFaults) {
  Plug();
  // Queued images are used up one per image command, in this order.
  device_->QueueImage(Declaring(0));
  device_->QueueImage(Declaring(300));
  ScriptedImage silent = Sized(20, 10);
  silent.silent = true;
  device_->QueueImage(silent);
  ASSERT_TRUE(Send(Packet({0})).ok());
  EXPECT_EQ(Word(ReadOk(16), 0), 0u);
  EXPECT_EQ(device_->queued_answers(), 0u) << "no data after a 0-byte header";
  ASSERT_TRUE(Send(Packet({0})).ok());
  EXPECT_EQ(Word(ReadOk(16), 0), 300u);
  EXPECT_EQ(ReadOk(1000).size(), 300u) << "the device sends what it announced";
  ASSERT_TRUE(Send(Packet({0})).ok());
  Bytes got;
  EXPECT_EQ(Read(16, &got).status, TransferStatus::kTimeout) << "no answer at all";
  // The silent image counts as a request too, although it sent nothing.
  EXPECT_EQ(device_->image_requests(), 3);
}

TEST_F(TarnholtDeviceTest, ResetDropsQueuedAnswersAndRefusedWrites) {
  Plug();
  ASSERT_TRUE(Send(Packet({36})).ok());
  ASSERT_TRUE(Send(Packet({4})).ok());
  EXPECT_EQ(device_->resets(), 1);
  EXPECT_EQ(device_->queued_answers(), 0u);
  // One byte short of a whole packet, so the device can't take it as a command.
  Bytes short_packet(31, 0);
  EXPECT_EQ(handle_->Bulk(kCommandEndpoint, short_packet, kTimeoutMs).status,
            TransferStatus::kStall);
  ASSERT_TRUE(Send(Packet({99, 1, 2})).ok()) << "unknown commands are taken";
  EXPECT_EQ(device_->queued_answers(), 0u) << "and answer nothing";
  // Byte 0 is the low byte of the command word, so the unknown command was logged even though it
  // had no effect.
  EXPECT_EQ(device_->PacketLog().back()[0], 99);
  // The count covers answers, not time: the first 36 loses its answer and the second is answered
  // again.
  device_->SilenceAnswers(1);
  ASSERT_TRUE(Send(Packet({36})).ok());
  EXPECT_EQ(device_->queued_answers(), 0u) << "silenced";
  ASSERT_TRUE(Send(Packet({36})).ok());
  EXPECT_EQ(device_->queued_answers(), 1u);
}

// Faults of the transfer itself come from the bus: n failures then
// success, and the device unplugged in the middle of an image.
TEST_F(TarnholtDeviceTest, BusFaultsOnBothPipes) {
  Plug();
  FaultRule failing;
  failing.kind = RequestKind::kBulkOut;
  failing.endpoint = kCommandEndpoint;
  failing.fault = FaultKind::kIoError;
  failing.times = 2;
  bus_->InjectFault(id_, failing);
  EXPECT_FALSE(Send(Packet({13, 1, 1})).ok());
  EXPECT_FALSE(Send(Packet({13, 1, 1})).ok());
  EXPECT_TRUE(Send(Packet({13, 1, 1})).ok()) << "the third attempt goes through";

  // 160000 bytes take three reads of 65536, so a fault after the header and one piece strikes in
  // the middle of the image.
  device_->QueueImage(Sized(400, 400));
  FaultRule unplug;
  unplug.kind = RequestKind::kBulkIn;
  unplug.endpoint = kImageEndpoint;
  unplug.fault = FaultKind::kDisconnect;
  unplug.skip = 2;  // header and the first piece arrive
  bus_->InjectFault(id_, unplug);
  ASSERT_TRUE(Send(Packet({10})).ok());
  ReadOk(16);
  EXPECT_EQ(ReadOk(65536).size(), 65536u);
  Bytes got;
  // The result of the read that meets the unplugging is left open; what must hold is that the read
  // after it reports the device gone.
  Read(65536, &got);
  EXPECT_EQ(Read(65536, &got).status, TransferStatus::kNoDevice);
}

TEST(TarnholtRegistrationTest, EveryModelIsBuiltInWithItsProductId) {
  sim::registry::SimulatorRegistry registry;
  sim::registry::RegisterBuiltInSimulators(registry);
  platform::FakeClock clock;
  platform::usb::SimulatedBus bus(clock);
  for (const TarnholtModel& model : kTarnholtModels) {
    const sim::registry::SimulatorEntry* entry = registry.Find(model.name);
    ASSERT_NE(entry, nullptr) << model.name;
    EXPECT_EQ(entry->product_id, model.product_id);
    EXPECT_EQ(entry->type_code, 0) << "no scanner-API type";
    // An explicit serial together with number 1 must come out unchanged, without a number added to
    // it.
    auto device = registry.Create(model.name, {&clock, "TH-9", 1});
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->Descriptor().product_id, model.product_id);
    EXPECT_EQ(device->Descriptor().serial, "TH-9");
  }
}

// The G1's data comes in whole granules once a read passes one granule,
// one more than the length covers (the host's transport reads exactly that).
TEST(VirtualG1Test, DataPaddedToTheGranuleRule) {
  // Up to 1024 bytes go out as they are. Beyond that the length becomes (length / 1024 + 1) *
  // 1024, so 2048, already two whole granules, still gets a third. 936 * 560 is 524160, which
  // holds 511 whole granules and is sent as 512, or 524288 bytes.
  const struct {
    size_t length, sent;
  } cases[] = {{16, 16}, {1024, 1024}, {1025, 2048}, {2048, 3072}, {936 * 560, 524288}};
  for (const auto& c : cases) EXPECT_EQ(G1PaddedLength(c.length), c.sent) << c.length;
}

TEST(VirtualG1Test, ShortIdentityFieldsEndWithinTheirBytes) {
  // The fields start at 0, 12, 21 and 27 and are 12, 9, 6 and 5 bytes long, 32 in all. Each gives
  // its last byte to the terminating zero, so 11, 8, 5 and 4 characters survive; without those
  // zeros a string would run on into the next field.
  const std::vector<uint8_t> id =
      G1ShortIdentity("2024-03-05-long", "08:15:00:00", "Scanner", "1.2.3.4");
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(id.data())), "2024-03-05-");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(id.data() + 12)), "08:15:00");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(id.data() + 21)), "Scann");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(id.data() + 27)), "1.2.");
}

}  // namespace
}  // namespace sim::tarnholt

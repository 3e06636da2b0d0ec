// The virtual type-6 scanner as the diagnosis program meets it: on the CyUSB
// class, with the speed query and echo, the firmware description, the byte
// memory written with 0xDD, the 8 KiB I2C memory behind 0xD6 / 0xD7, full
// frames (the program never switches to the window), 0xEF with the header's
// byte 0, brightness that follows the settings, and the faults its frame
// reader must survive.
#include <gtest/gtest.h>

#include <numeric>

#include "platform/testing/fake_clock.h"
#include "platform/usb/fault_rule.h"
#include "sim/frame_pair/generated_print.h"
#include "sim/frame_pair/placement_script.h"
#include "sim/frame_pair/testing/diagnosis_host.h"
#include "sim/type6/type6_device.h"

namespace sim::type6 {
namespace {

using Bytes = std::vector<uint8_t>;
using platform::usb::FaultKind;
using platform::usb::FaultRule;
using sim::frame_pair::testing::DiagnosisHost;
using sim::frame_pair::testing::DiagnosisSettings;

constexpr size_t kFullBytes = size_t{kRawWidth} * kRawHeight;

std::shared_ptr<const sim::frame_pair::FramePairScene> Scene() {
  static const auto scene = MakeType6Scene(
      *sim::frame_pair::GeneratedPrint(kOutputWidth, kOutputHeight, 9), Type6DiagnosisOptions());
  return scene;
}

double Mean(const Bytes& f) { return std::accumulate(f.begin(), f.end(), 0.0) / f.size(); }

class Type6DiagnosisTest : public ::testing::Test {
 protected:
  void Start(Type6Options options = Type6DiagnosisOptions()) {
    device_ = std::make_shared<Type6Device>(Scene(), std::move(options), clock_);
    id_ = bus_->Plug(device_);
    host_ = std::make_unique<DiagnosisHost>(bus_);
    ASSERT_EQ(host_->DeviceCount(), 1) << "listed in the CyUSB class";
    ASSERT_TRUE(host_->Open());
  }
  // The byte memory as the program reads it: address with 0xDE, value with 0xDF.
  std::optional<uint8_t> Memory(uint8_t address) {
    if (!host_->Write(0xDE, {address})) return std::nullopt;
    const auto b = host_->Read(0xDF, 1);
    if (!b) return std::nullopt;
    return (*b)[0];
  }

  platform::FakeClock clock_;
  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(clock_);
  std::shared_ptr<Type6Device> device_;
  platform::usb::DeviceId id_ = 0;
  std::unique_ptr<DiagnosisHost> host_;
};

TEST_F(Type6DiagnosisTest, TheKitsBindingIsNotListedInTheCyUsbClass) {
  device_ = std::make_shared<Type6Device>(Scene(), Type6DefaultOptions(), clock_);
  bus_->Plug(device_);
  EXPECT_EQ(DiagnosisHost(bus_).DeviceCount(), 0);
}

TEST_F(Type6DiagnosisTest, AnswersTheOpenAndTheFirmwareDescription) {
  Start();
  EXPECT_EQ(host_->Read(0xD1, 1), Bytes{2}) << "speed query, one byte in";
  EXPECT_TRUE(host_->Write(0xE1, {2})) << "speed echo, one byte out";
  EXPECT_EQ(device_->State().speed_echo, 2);
  const auto info = host_->Read(0xC6, 64);
  ASSERT_TRUE(info);
  const auto text = [&](size_t at) {
    return std::string(reinterpret_cast<const char*>(info->data() + at));
  };
  EXPECT_EQ(text(0), "Nov 20 2025");
  EXPECT_EQ(text(12), "10:42:07");
  EXPECT_EQ(text(21), "DkU");
  EXPECT_EQ(text(29), "2.13");
  EXPECT_FALSE(host_->Read(0xC6, 32)) << "the block is 64 bytes";
}

TEST_F(Type6DiagnosisTest, ByteMemoryReadsAndWritesOneByteAtATime) {
  Start();
  struct Row {
    uint8_t address;
    uint8_t value;  // of the calibrated memory
    const char* why;
  };
  const Row rows[] = {{4, 6, "hardware version"},    {7, 2, "its last number"},
                      {96, 0, "exposure high byte"}, {97, 230, "exposure low byte"},
                      {112, 118, "window c"},        {161, 312 & 0xFF, "scale x low byte"}};
  for (const Row& row : rows) EXPECT_EQ(Memory(row.address), row.value) << row.why;
  EXPECT_TRUE(host_->Write(0xDD, {98, 0x10}));
  EXPECT_EQ(Memory(98), 0x10);
  EXPECT_EQ(device_->State6().memory[98], 0x10);
  EXPECT_TRUE(host_->Write(0xDD, {173, 1})) << "the last byte";
  EXPECT_FALSE(host_->Write(0xDD, {174, 1})) << "past the memory";
  EXPECT_FALSE(host_->Write(0xDD, {1})) << "address and value";
}

TEST_F(Type6DiagnosisTest, I2cMemoryTakesTheWholeThirteenBitAddress) {
  Start();
  // A page-aligned chunk, then a byte off the page, at high addresses.
  Bytes chunk(32);
  std::iota(chunk.begin(), chunk.end(), uint8_t{1});
  Bytes packet{0xAE, 0x1F, 0xE0, 32};
  packet.insert(packet.end(), chunk.begin(), chunk.end());
  EXPECT_TRUE(host_->Write(0xD6, packet));
  EXPECT_TRUE(host_->Write(0xD6, {0xAE, 0x01, 0x23, 1, 0x5A}));
  EXPECT_EQ(host_->ReadEeprom(0x1FE0, 32), chunk);
  EXPECT_EQ(host_->ReadEeprom(0x0123, 1), Bytes{0x5A});
  EXPECT_EQ(device_->EepromBytes(0x1FFF, 1), Bytes{32});
  EXPECT_EQ(host_->ReadEeprom(0x0010, 5), Bytes(5, 0xFF)) << "never written";
  EXPECT_FALSE(host_->Write(0xD6, {0xAE, 0, 0, 2, 1})) << "count and data disagree";
  EXPECT_FALSE(host_->Read(0xD7, 4)) << "a write does not arm a read";
}

TEST_F(Type6DiagnosisTest, FullFramesUntilTheWindowIsAskedFor) {
  Start();
  for (uint8_t request : {0xE1, 0xE2})
    EXPECT_EQ(host_->Frame(request, kFullBytes).size(), kFullBytes);
  EXPECT_FALSE(device_->State6().cropped);
  ASSERT_TRUE(host_->Write(0xEA, {1}));
  EXPECT_EQ(host_->Frame(0xE1, size_t{kWindowWidth} * kWindowHeight).size(),
            size_t{kWindowWidth} * kWindowHeight);
}

TEST_F(Type6DiagnosisTest, FrameDoneMustEchoTheHeadersFirstByte) {
  Start();
  const auto answer = host_->Read(0xE1, 6);
  ASSERT_TRUE(answer);
  ASSERT_EQ(host_->BulkRead(kFullBytes).size(), kFullBytes);
  EXPECT_FALSE(host_->Write(0xEF, {0})) << "the kit's 0 is not the diagnosis echo";
  EXPECT_TRUE(host_->Write(0xEF, {(*answer)[0]}));
}

TEST_F(Type6DiagnosisTest, BrightnessFollowsThePlaceAfterTheLastSettingsPacket) {
  Start();
  device_->SetScript(sim::frame_pair::EmptyScript());
  // Frames are negatives: more exposure, a brighter platen in the raw frame. The first frame
  // after a packet is lit at its normal-high exposure, later ones at its advanced exposure,
  // whichever header asks for them.
  ASSERT_TRUE(host_->Write(0xC0, DiagnosisSettings(/*normal_high=*/230, /*advanced=*/100)));
  const double kit_first = Mean(host_->Frame(0xE1, kFullBytes));
  const double kit_second = Mean(host_->Frame(0xE2, kFullBytes));
  EXPECT_GT(kit_first, kit_second + 5) << "the kit's order: N right after the packet, then A";

  // The diagnosis program's DkR550 asks 0xE2 first and reads its advanced frame with 0xE1.
  ASSERT_TRUE(host_->Write(0xC0, DiagnosisSettings(230, 600)));
  const double first = Mean(host_->Frame(0xE2, kFullBytes));
  const double second = Mean(host_->Frame(0xE1, kFullBytes));
  const double retried = Mean(host_->Frame(0xE1, kFullBytes));
  EXPECT_NEAR(first, kit_first, 3) << "normal-high lights the first frame, even on 0xE2";
  EXPECT_GT(second, first + 5) << "the advanced exposure lights the second frame, even on 0xE1";
  EXPECT_GT(retried, first + 5) << "a frame asked again before the next packet stays advanced";
}

TEST_F(Type6DiagnosisTest, FaultsTheFrameReaderMeets) {
  Start();
  // Frame requests refused for two tries, then answered.
  device_->FailRequest(0xE2, 0, 2);
  EXPECT_FALSE(host_->Read(0xE2, 6));
  EXPECT_FALSE(host_->Read(0xE2, 6));
  EXPECT_EQ(host_->Frame(0xE2, kFullBytes).size(), kFullBytes);
  // A refused frame-done.
  device_->FailRequest(0xEF, 0, 1);
  EXPECT_TRUE(host_->Frame(0xE1, kFullBytes).empty());
  EXPECT_EQ(host_->Frame(0xE1, kFullBytes).size(), kFullBytes);
  // A short bulk read.
  bus_->InjectFault(
      id_, {platform::usb::RequestKind::kBulkIn, 0x81, {}, FaultKind::kShortTransfer, 0, 1, 1000});
  ASSERT_TRUE(host_->Read(0xE2, 6));
  EXPECT_EQ(host_->BulkRead(kFullBytes).size(), 1000u);
  // Unplugged while the frame is read.
  bus_->InjectFault(id_, FaultRule::OnBulk(0x81, FaultKind::kDisconnect));
  ASSERT_TRUE(host_->Read(0xE1, 6));
  EXPECT_TRUE(host_->BulkRead(kFullBytes).empty());
  EXPECT_FALSE(host_->Read(0xE1, 6)) << "gone";
}

}  // namespace
}  // namespace sim::type6

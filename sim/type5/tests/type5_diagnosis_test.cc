// The virtual type-5 scanner as the diagnosis program meets it: on the CyUSB
// class, its speed query and echo beside the kit's register write and frame
// header of the same request codes, the firmware description, the EEPROM
// fields the program reads in each factory state, and full frames.
#include <gtest/gtest.h>

#include "platform/testing/fake_clock.h"
#include "sim/frame_pair/generated_print.h"
#include "sim/frame_pair/testing/diagnosis_host.h"
#include "sim/type5/type5_device.h"

namespace sim::type5 {
namespace {

using Bytes = std::vector<uint8_t>;
using sim::frame_pair::testing::DiagnosisHost;

// Each test calls Start itself, because the EEPROM image has to be chosen before the device is
// built.
class Type5DiagnosisTest : public ::testing::Test {
 protected:
  // May run again within one test, but only after the previous host is dropped and its device
  // unplugged: the count check wants exactly one device on the bus.
  void Start(EepromImage eeprom = Type5Eeprom()) {
    Type5Options options;
    options.config = sim::frame_pair::ForDiagnosis(Type5Config());
    options.config.eeprom = std::move(eeprom);
    // Generated once and reused by later calls; the device takes its print by value, so the shared
    // one stays unchanged.
    static const auto print = sim::frame_pair::GeneratedPrint(kOutputWidth, kOutputHeight, 5);
    device_ = std::make_shared<Type5Device>(*print, std::move(options), clock_);
    id_ = bus_->Plug(device_);
    host_ = std::make_unique<DiagnosisHost>(bus_);
    ASSERT_EQ(host_->DeviceCount(), 1);
    ASSERT_TRUE(host_->Open());
  }

  // Declared first because the bus and the device are built on it; members are destroyed in
  // reverse order, so the host goes first and the clock last.
  platform::FakeClock clock_;
  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(clock_);
  std::shared_ptr<Type5Device> device_;
  platform::usb::DeviceId id_ = 0;
  std::unique_ptr<DiagnosisHost> host_;
};

TEST_F(Type5DiagnosisTest, SameRequestCodesTheOtherWayBelongToTheProgram) {
  Start();
  EXPECT_EQ(host_->Read(0xD1, 1), Bytes{2}) << "IN 0xD1: speed";
  // Register 3 lies outside the window registers 22-29, so this write cannot crop the image and
  // the frame read below still has its full size.
  EXPECT_TRUE(host_->Write(0xD1, {3, 0})) << "OUT 0xD1: the kit's register write";
  EXPECT_TRUE(host_->Write(0xE1, {2})) << "OUT 0xE1: speed echo";
  EXPECT_EQ(device_->State5().common.speed_echo, 2);
  EXPECT_EQ(host_->Frame(0xE1, kFrameBytes).size(), kFrameBytes) << "IN 0xE1: frame header";
  const auto info = host_->Read(0xC6, 64);
  ASSERT_TRUE(info);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info->data() + 29)), "2.13");
}

TEST_F(Type5DiagnosisTest, EepromFieldsTheProgramReadsInEachFactoryState) {
  struct Field {
    uint16_t address;
    Bytes bytes;
    const char* what;
  };
  struct State {
    const char* name;
    EepromImage image;
    std::vector<Field> fields;
  };
  // Pads the text with zeros to n bytes, as the EEPROM field holds it; the text must not be longer
  // than n. "KXT-0001" in 32 bytes is 8 characters and 24 zeros.
  const auto text = [](std::string_view t, size_t n) {
    Bytes b(n, 0);
    std::copy(t.begin(), t.end(), b.begin());
    return b;
  };
  // The field addresses are block start plus offset: normal exposure is 48 + 4 = 52, and V is 80 +
  // 16 = 96, where 355 reads 0x01 0x63. The read at 0x0130 checks the high address byte: cut to
  // 0x30 = 48 it would return the zeros that open the settings block, not 0xFF.
  const State states[] = {
      {"calibrated",
       Type5Eeprom(),
       {{4, {5, 0, 1, 0}, "hardware version"},
        {10, {'Q', '1', 20, 25, 11, 3}, "CID and date"},
        {16, text("KXT-0001", 32), "DkU serial"},
        {52, {0x01, 0xA4, 0, 0, 0x00, 0xA0, 0}, "normal 420, advanced 160"},
        {72, {0x02, 0x58, 0}, "normal-high 600"},
        {80, {1, 0, 0, 0, 0x02, 0x00, 0x01, 0xF2}, "LFD flag and references"},
        {96, {0x01, 0x63, 0x03, 0x39}, "crop V, W"},
        {104, text("KXTM-0001", 32), "module serial"},
        {0x0130, Bytes(4, 0xFF), "past the first 256 bytes"}}},
      {"erased",
       EepromImage::Blank(),
       {{48, Bytes(32, 0xFF), "settings"}, {96, Bytes(4, 0xFF), "crop"}}},
      {"zeroed", EepromImage::Zeroed(), {{48, Bytes(32, 0), "settings"}}},
  };
  for (const State& state : states) {
    SCOPED_TRACE(state.name);
    Start(state.image);
    for (const Field& f : state.fields)
      EXPECT_EQ(host_->ReadEeprom(f.address, static_cast<uint8_t>(f.bytes.size())), f.bytes)
          << f.what;
    // The host goes before its device is unplugged, and both before the next Start plugs in
    // another.
    host_.reset();
    bus_->Unplug(id_);
  }
}

}  // namespace
}  // namespace sim::type5

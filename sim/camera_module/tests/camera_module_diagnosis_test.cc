// The virtual camera module as the diagnosis program meets it: on the CyUSB
// class through the vendor-library layer, without the kit's set-up, with the
// requests only that program sends and frames read as a byte stream.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/usb/cy_usb_device.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "platform/usb/win_types.h"
#include "sim/camera_module/camera_module_device.h"
#include "sim/camera_module/camera_module_geometry.h"
#include "sim/camera_module/test_print.h"
#include "sim/vendor_device/frame_trailer.h"

namespace sim::camera_module {
namespace {

using platform::usb::CCyControlEndPoint;
using vendor_device::FrameTrailer;

struct Personality {
  ModuleType type;
  int row_bytes;
  int first_pixel;
};
constexpr Personality kPersonalities[] = {
    {ModuleType::kType2, 640, 0}, {ModuleType::kType3, 784, 72}, {ModuleType::kType4, 656, 11}};

class CameraModuleDiagnosisTest : public ::testing::Test {
 protected:
  void Plug(CameraModuleOptions o) {
    std::vector<sim::fingerprint::Impression> prints;
    prints.push_back(StripedPrint(o.type == ModuleType::kType3 ? 260 : kOutputWidth,
                                  o.type == ModuleType::kType3 ? 340 : kOutputHeight));
    device_ = std::make_shared<CameraModuleDevice>(std::move(prints), std::move(o));
    id_ = bus_->Plug(device_);
    cy_ = std::make_unique<platform::usb::CCyUSBDevice>(manager_, nullptr,
                                                        platform::usb::kGuidCyUsb, false);
    ASSERT_EQ(cy_->DeviceCount(), 1) << "the module is listed in the CyUSB class";
    ASSERT_TRUE(cy_->Open(0));
  }
  void Unplug() {
    cy_.reset();
    bus_->Unplug(id_);
    device_.reset();
  }
  // Vendor requests as the diagnosis transport sends them: out with value 1
  // and index 0, in with value 2 and index 8.
  bool Write(uint8_t request, std::vector<uint8_t> data) {
    CCyControlEndPoint* ep = Control(request, 1, 0);
    long n = static_cast<long>(data.size());
    return ep->Write(data.data(), n);
  }
  bool Read(uint8_t request, std::vector<uint8_t>& data) {
    CCyControlEndPoint* ep = Control(request, 2, 8);
    long n = static_cast<long>(data.size());
    return ep->Read(data.data(), n) && n == static_cast<long>(data.size());
  }
  CCyControlEndPoint* Control(uint8_t request, uint16_t value, uint16_t index) {
    CCyControlEndPoint* ep = cy_->ControlEndPt();
    ep->target = CCyControlEndPoint::Target::kDevice;
    ep->req_type = CCyControlEndPoint::ReqType::kVendor;
    ep->req_code = request;
    ep->value = value;
    ep->index = index;
    ep->SetTimeout(500);
    return ep;
  }
  // A bulk read from entry 2 of the endpoint list, where the diagnosis
  // transport reads frames; the bytes that arrived.
  std::vector<uint8_t> BulkRead(size_t length) {
    std::vector<uint8_t> data(length);
    auto* ep = cy_->EndPoints(2);
    EXPECT_NE(ep, nullptr);
    if (ep == nullptr) return {};
    EXPECT_TRUE(ep->is_in());
    ep->SetXferSize(static_cast<long>(length));
    ep->SetTimeout(500);
    long n = static_cast<long>(length);
    EXPECT_TRUE(ep->XferData(data.data(), n));
    data.resize(static_cast<size_t>(n));
    return data;
  }

  platform::FakeClock clock_;
  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(clock_);
  std::shared_ptr<platform::usb::DeviceManager> manager_ =
      platform::usb::DeviceManager::Create(bus_);
  std::shared_ptr<CameraModuleDevice> device_;
  platform::usb::DeviceId id_{};
  std::unique_ptr<platform::usb::CCyUSBDevice> cy_;
};

TEST_F(CameraModuleDiagnosisTest, EveryPersonalityAnswersTheOpenAndStreamsWithoutSetUp) {
  for (const Personality& p : kPersonalities) {
    SCOPED_TRACE(static_cast<int>(p.type));
    Plug(DiagnosisOptions(p.type));
    // The speed query and its echo.
    std::vector<uint8_t> speed(1);
    ASSERT_TRUE(Read(0xD1, speed));
    EXPECT_EQ(speed[0], 1);
    EXPECT_TRUE(Write(0xE1, speed));
    EXPECT_EQ(device_->Snapshot().speed_echo, std::optional<uint8_t>(1));
    // Request 0 (a logical code a model does not map) is refused.
    std::vector<uint8_t> zero(1);
    EXPECT_FALSE(Write(0x00, zero));
    // The light byte is logged, not taken as a sensor switch: frames flow
    // with a clean trailer whichever byte came last, and without any of the
    // kit's set-up.
    EXPECT_TRUE(Write(0xC2, {1}));
    EXPECT_TRUE(Write(0xC6, {0}));
    const size_t pixels = size_t(p.row_bytes) * 480;
    std::vector<uint8_t> frame = BulkRead(pixels + 64);
    ASSERT_EQ(frame.size(), pixels + 64) << "one read takes pixels and trailer";
    FrameTrailer t = FrameTrailer::Decode(std::span<const uint8_t, 64>(frame.data() + pixels, 64));
    EXPECT_EQ(t.name, "HV7131");
    EXPECT_EQ(t.status, 0);
    const std::vector<uint8_t> picture = device_->LastPixels();
    EXPECT_EQ(frame[size_t(240) * p.row_bytes + p.first_pixel + 320], picture[240 * 640 + 320]);
    EXPECT_TRUE(Write(0xC2, {0}));
    // Two reads: the pixel block, then the trailer right after it.
    if (p.type != ModuleType::kType2) {
      EXPECT_EQ(BulkRead(pixels).size(), pixels);
      frame = BulkRead(64);
      ASSERT_EQ(frame.size(), 64u);
      t = FrameTrailer::Decode(std::span<const uint8_t, 64>(frame.data(), 64));
      EXPECT_EQ(t.name, "HV7131");
      EXPECT_EQ(t.status, 0);
      EXPECT_EQ(t.counter, 1u);
    }
    const auto state = device_->Snapshot();
    EXPECT_EQ(state.light_bytes, (std::vector<uint8_t>{1, 0}));
    EXPECT_FALSE(state.sensor_on);
    Unplug();
  }
}

TEST_F(CameraModuleDiagnosisTest, RegisterMemoryPackets) {
  Plug(DiagnosisOptions(ModuleType::kType4));
  EXPECT_TRUE(Write(0xD6, {8, 3, 0x11, 0x22, 0x33}));
  EXPECT_TRUE(Write(0xD6, {166, 8, 1, 2, 3, 4, 5, 6, 7, 8})) << "the last 8 bytes";
  EXPECT_TRUE(Write(0xD6, {9, 2}));
  std::vector<uint8_t> data(2);
  ASSERT_TRUE(Read(0xD7, data));
  EXPECT_EQ(data, (std::vector<uint8_t>{0x22, 0x33}));
  struct Refused {
    std::vector<uint8_t> packet;
    const char* why;
  };
  const Refused refused[] = {
      {{170, 5}, "past the 174 bytes"},
      {{0, 9}, "more than 8 bytes"},
      {{0, 0}, "no bytes"},
      {{0, 2, 1}, "data shorter than its count"},
  };
  for (const Refused& r : refused) EXPECT_FALSE(Write(0xD6, r.packet)) << r.why;
  const auto memory = device_->Snapshot().register_memory;
  EXPECT_EQ(memory[10], 0x33);
  EXPECT_EQ(memory[173], 8);
  EXPECT_EQ(memory[0], 0);
}

TEST_F(CameraModuleDiagnosisTest, TheKitViewKeepsItsOwnRequests) {
  // Without the diagnosis view the module answers only what the kit sends.
  auto o = Type3Options();
  o.binding = platform::usb::DriverBinding::kCyUsb;
  Plug(o);
  EXPECT_FALSE(Write(0xD6, {0, 1}));
  EXPECT_FALSE(Write(0xE1, {1}));
}

TEST_F(CameraModuleDiagnosisTest, AFullSpeedType2FrameIsSplitSoOneReadComesBackShort) {
  auto o = DiagnosisOptions(ModuleType::kType2);
  o.link_speed = 0;
  Plug(o);
  const std::vector<uint8_t> first = BulkRead(size_t{640} * 480 + 64);
  EXPECT_EQ(first.size(), size_t{640} * 480 / 2 + 64);
}

TEST_F(CameraModuleDiagnosisTest, AnErasedIdBlockReadsAsSerialStartingWith0xFF) {
  auto o = DiagnosisOptions(ModuleType::kType3);
  o.serial = std::string(32, '\xFF');
  Plug(o);
  std::vector<uint8_t> id(32);
  ASSERT_TRUE(Read(0xC9, id));
  EXPECT_EQ(id[0], 0xFF);
}

}  // namespace
}  // namespace sim::camera_module

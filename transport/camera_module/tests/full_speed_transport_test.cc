// The type-2 transport on a full-speed link: both pipes are read at once by
// transfer threads, so these run on the system clock with a module that
// answers at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport/camera_module/dk_u400_tq.h"
#include "transport/camera_module/tests/camera_module_fixture.h"

namespace transport {
namespace {

using sim::camera_module::Type2Options;
using test_support::CameraModuleFixture;
using test_support::FaultKind;
using test_support::FaultRule;

constexpr size_t kFrame = 307200 + 64;

class Type2TransportTest : public CameraModuleFixture {
 protected:
  Type2TransportTest() {
    bus_ = std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
    manager_ = platform::usb::DeviceManager::Create(bus_);
  }
  std::unique_ptr<CDkU400Tq> OpenTransport(
      sim::camera_module::CameraModuleOptions o = Type2Options()) {
    device_ = Plug(std::move(o));
    auto t = std::make_unique<CDkU400Tq>(nullptr, manager_);
    EXPECT_EQ(t->Open(0), 1);
    EXPECT_EQ(t->SetSensorOn(1), 1);
    bus_->ClearRequests();
    return t;
  }
  std::shared_ptr<sim::camera_module::CameraModuleDevice> device_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kFrame);
};

TEST_F(Type2TransportTest, FullSpeedFrameIsRebuiltFromBothPipes) {
  auto o = Type2Options();
  o.link_speed = 0;
  auto t = OpenTransport(o);
  uint32_t counter = 99;
  ASSERT_EQ(t->ReadFrame(buffer_.data(), buffer_.size(), &counter), 1);
  // 2400 pieces of 64 bytes on each pipe, the trailer after the first's.
  int first = 0, second = 0;
  for (const auto& r : bus_->Requests()) {
    if (r.kind != test_support::RequestKind::kBulkIn) continue;
    EXPECT_TRUE(r.result.ok());
    if (r.endpoint == sim::camera_module::kType2FirstPipe)
      first += static_cast<int>(r.result.transferred);
    if (r.endpoint == sim::camera_module::kType2SecondPipe)
      second += static_cast<int>(r.result.transferred);
  }
  EXPECT_EQ(first, 2400 * 64 + 64);
  EXPECT_EQ(second, 2400 * 64);
  EXPECT_EQ(std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + 307200), device_->LastPixels());
  EXPECT_EQ(counter, 0u);
  EXPECT_EQ(std::string(buffer_.begin() + 307200 + 4, buffer_.begin() + 307200 + 10), "HV7131");
}

TEST_F(Type2TransportTest, FailureOnOnePipeFailsTheFrameAndTheNextComesWhole) {
  auto o = Type2Options();
  o.link_speed = 0;
  auto t = OpenTransport(o);
  FaultRule r = FaultRule::OnBulk(sim::camera_module::kType2SecondPipe, FaultKind::kStall);
  Fault(r);
  EXPECT_EQ(t->ReadFrame(buffer_.data(), buffer_.size(), nullptr), 0);
  // The next frame comes whole again.
  EXPECT_EQ(t->ReadFrame(buffer_.data(), buffer_.size(), nullptr), 1);
}

}  // namespace
}  // namespace transport

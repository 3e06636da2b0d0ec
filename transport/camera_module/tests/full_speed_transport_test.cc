// The type-2 transport on a full-speed link: both pipes are read at once by
// transfer threads, so these run on the system clock with a module that
// answers at once (or soon), or with the module's time on the fake clock;
// a busy host's own waits run on a clock of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/usb/usb_host.h"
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

// The host of a busy machine: the simulated bus's devices, with the host's
// own waits (the asynchronous transfers') on a clock whose waits that are not
// met at once run out at once, as for a host too busy to run a transfer's
// thread before it looks. The module's own time stays the bus's.
class BusyHost final : public platform::usb::UsbHost {
 public:
  explicit BusyHost(std::shared_ptr<platform::usb::SimulatedBus> bus) : bus_(std::move(bus)) {}
  std::vector<platform::usb::DeviceInfo> Enumerate() override { return bus_->Enumerate(); }
  std::unique_ptr<platform::usb::UsbDeviceHandle> Open(platform::usb::DeviceId id) override {
    return bus_->Open(id);
  }
  std::unique_ptr<platform::usb::UsbDeviceHandle> OpenShared(platform::usb::DeviceId id) override {
    return bus_->OpenShared(id);
  }
  platform::usb::Subscription Subscribe(platform::usb::BusListener listener) override {
    return bus_->Subscribe(std::move(listener));
  }
  platform::Clock& clock() const override { return clock_; }
  bool AcceptNotificationRegistration(platform::usb::DeviceId device) override {
    return bus_->AcceptNotificationRegistration(device);
  }
  std::optional<std::vector<platform::usb::CompatibleDriver>> CompatibleDrivers(
      platform::usb::DeviceId device) override {
    return bus_->CompatibleDrivers(device);
  }

 private:
  const std::shared_ptr<platform::usb::SimulatedBus> bus_;
  mutable platform::FakeClock clock_{1'000'000, std::chrono::milliseconds(0)};
};

enum class ModuleTime { kReal, kFake };

class BusyHostTest : public CameraModuleFixture {
 protected:
  // The module's time runs on the system clock (kReal) or on the fixture's
  // fake clock (kFake).
  explicit BusyHostTest(ModuleTime time) {
    if (time == ModuleTime::kReal) {
      bus_ = std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
    }
    manager_ = platform::usb::DeviceManager::Create(std::make_shared<BusyHost>(bus_));
  }
  std::unique_ptr<CDkU400Tq> OpenFullSpeed() {
    auto o = Type2Options();
    o.link_speed = 0;
    device_ = Plug(o);
    auto t = std::make_unique<CDkU400Tq>(nullptr, manager_);
    EXPECT_EQ(t->Open(0), 1);
    EXPECT_EQ(t->SetSensorOn(1), 1);
    bus_->ClearRequests();
    return t;
  }
  int Aborts(uint8_t pipe) const {
    int n = 0;
    for (const auto& r : bus_->Requests()) {
      n += r.kind == test_support::RequestKind::kAbortPipe && r.endpoint == pipe ? 1 : 0;
    }
    return n;
  }
  std::shared_ptr<sim::camera_module::CameraModuleDevice> device_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kFrame);
};

// A sound module on a busy host, its answer waiting on its pipes from the
// frame request on, or coming over some of its time as a full-speed link
// carries a frame: every frame comes whole, and no pipe is aborted.
class Type2BusyHostTest : public BusyHostTest {
 protected:
  Type2BusyHostTest() : BusyHostTest(ModuleTime::kReal) {}
};

TEST_F(Type2BusyHostTest, ASoundModulesFramesComeWholeHoweverLateTheHostRunsItsReads) {
  struct Case {
    const char* what;
    int mode;
    size_t pixels;
    uint32_t on_the_wire_ms;  // of each half, of the module's own time
  } cases[] = {
      {"full window, halves waiting", 1, 307200, 0},
      {"full window, halves coming", 1, 307200, 20},
      {"half window, halves coming", 0, 76800, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = OpenFullSpeed();
    ASSERT_EQ(t->SetCaptureMode(c.mode), 1);
    for (uint8_t pipe :
         {sim::camera_module::kType2FirstPipe, sim::camera_module::kType2SecondPipe}) {
      if (c.on_the_wire_ms == 0) break;
      FaultRule coming =
          FaultRule::Delayed(FaultRule::OnBulk(pipe, FaultKind::kDelay), c.on_the_wire_ms);
      coming.times = -1;
      Fault(coming);
    }
    for (uint32_t round = 0; round < 10; ++round) {
      SCOPED_TRACE(round);
      uint32_t counter = 99;
      ASSERT_EQ(t->ReadFrame(buffer_.data(), buffer_.size(), &counter), 1)
          << "a sound module's frame was refused";
      EXPECT_EQ(counter, round);
      EXPECT_EQ(std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + c.pixels),
                device_->LastPixels());
    }
    EXPECT_EQ(Aborts(sim::camera_module::kType2FirstPipe), 0) << "no pipe was aborted";
    EXPECT_EQ(Aborts(sim::camera_module::kType2SecondPipe), 0) << "no pipe was aborted";
    bus_->ClearFaults();
    bus_->Unplug(id_);
  }
}

// However busy the host, a silent pipe still ends the read, once the
// module's own time for the frame has run out (on the fake clock): the frame
// is refused, the silent pipe is aborted, and the next frame comes.
class Type2BusyHostSilentPipeTest : public BusyHostTest {
 protected:
  Type2BusyHostSilentPipeTest() : BusyHostTest(ModuleTime::kFake) {}
};

TEST_F(Type2BusyHostSilentPipeTest, ASilentPipeEndsTheReadWhenTheModulesTimeRunsOut) {
  struct Case {
    const char* what;
    uint8_t silent;
    uint8_t other;
  } cases[] = {
      {"first pipe silent", sim::camera_module::kType2FirstPipe,
       sim::camera_module::kType2SecondPipe},
      {"second pipe silent", sim::camera_module::kType2SecondPipe,
       sim::camera_module::kType2FirstPipe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = OpenFullSpeed();
    Fault(FaultRule::OnBulk(c.silent, FaultKind::kTimeout));
    const platform::Millis start = clock_.NowMs();
    EXPECT_EQ(t->ReadFrame(buffer_.data(), buffer_.size(), nullptr), 0);
    EXPECT_EQ(clock_.NowMs() - start, CDkU400Tq::kTwoPipeTimeoutMs)
        << "the module's own time ends the read";
    EXPECT_GE(Aborts(c.silent), 1) << "the silent pipe is aborted";
    EXPECT_EQ(Aborts(c.other), 0) << "the pipe that answered is left alone";
    EXPECT_FALSE(t->DeviceGone());
    EXPECT_EQ(t->ReadFrame(buffer_.data(), buffer_.size(), nullptr), 1) << "the next frame";
    bus_->Unplug(id_);
  }
}

}  // namespace
}  // namespace transport

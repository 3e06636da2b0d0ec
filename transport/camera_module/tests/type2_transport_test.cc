// The type-2 transport on the virtual module over the vendor library: the
// opening sequence, one- and two-pipe frames, windows and the product check.
#include <gtest/gtest.h>

#include <functional>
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

// The requests to a module that answers late (each after 950 ms of its 1 s)
// stop once the owner's capture is to end: the next one is refused at once
// and never reaches the module. A module that answers at once, or a capture
// that goes on, is sent every request.
TEST_F(Type2TransportTest, ALateModuleIsSentNothingOnceTheCaptureIsToEnd) {
  struct Case {
    bool late;
    bool stop;
    int result;
    int requests;
    platform::Millis took;
  } cases[] = {
      {false, true, 1, 1, 0},
      {true, false, 1, 1, 950},
      {true, true, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "late " << c.late << ", stop " << c.stop);
    device_ = Plug(Type2Options());
    CDkU400Tq t(nullptr, manager_, clock_);
    ASSERT_EQ(t.Open(0), 1);
    bool stop = false;
    t.SetRequestStop([&] { return stop; });
    FaultRule late;
    late.kind = platform::usb::RequestKind::kControl;
    late.times = -1;
    if (c.late) Fault(FaultRule::Late(late, 950));
    ASSERT_EQ(t.SetSensorOn(1), 1) << "the capture's first request";
    stop = c.stop;
    bus_->ClearRequests();
    const platform::Millis start = clock_.NowMs();
    EXPECT_EQ(t.SetSensorOn(0), c.result);
    EXPECT_EQ(clock_.NowMs() - start, c.took);
    EXPECT_EQ(static_cast<int>(Log().size()), c.requests);
    bus_->ClearFaults();
    (void)t.Close();
    bus_->Unplug(id_);
  }
}

TEST_F(Type2TransportTest, OpenSequence) {
  for (uint8_t speed : {uint8_t{1}, uint8_t{0}}) {
    auto o = Type2Options();
    o.link_speed = speed;
    device_ = Plug(o);
    bus_->ClearRequests();
    CDkU400Tq t(nullptr, manager_);
    ASSERT_EQ(t.Open(0), 1);
    EXPECT_EQ(Log(),
              (std::vector<std::string>{"D3 01", "CD 00", "C2 00", "D1", "CB 00 00", "CB 01 00",
                                        "C3 30 05", "C3 31 20", "C3 32 20", "C3 33 20", "D4"}));
    EXPECT_EQ(t.high_speed(), speed);
    EXPECT_EQ(t.capture_mode(), 1);
    // The window carries the link's exposure.
    EXPECT_EQ(device_->Snapshot().exposure, speed ? 600000u : 200000u);
    bus_->Unplug(id_);
  }
}

TEST_F(Type2TransportTest, OpenRefusesAnotherProductAndIndexFifty) {
  auto o = sim::camera_module::Type3Options();
  o.binding = platform::usb::DriverBinding::kCyUsb;
  Plug(o);
  CDkU400Tq t(nullptr, manager_);
  EXPECT_EQ(t.device_count(), 1);
  EXPECT_EQ(t.Open(0), 0);
  EXPECT_FALSE(t.IsOpen());
  EXPECT_EQ(t.Open(50), 0);
  EXPECT_EQ(t.SetSensorOn(1), 0) << "nothing open: requests are refused";
}

TEST_F(Type2TransportTest, HighSpeedFrameOnOnePipe) {
  auto t = OpenTransport();
  uint32_t counter = 99;
  ASSERT_EQ(t->ReadFrame(buffer_.data(), buffer_.size(), &counter), 1);
  EXPECT_EQ(Log(), (std::vector<std::string>{"C6 00", "bulk " + std::to_string(kFrame)}));
  EXPECT_EQ(std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + 307200), device_->LastPixels());
  EXPECT_EQ(counter, 0u);
  ASSERT_EQ(t->ReadFrame(buffer_.data(), buffer_.size(), &counter), 1);
  EXPECT_EQ(counter, 1u);
}

TEST_F(Type2TransportTest, HalfWindowReadsAQuarterFrame) {
  auto t = OpenTransport();
  ASSERT_EQ(t->SetCaptureMode(0), 1);
  EXPECT_EQ(t->capture_mode(), 0);
  bus_->ClearRequests();
  ASSERT_EQ(t->ReadFrame(buffer_.data(), buffer_.size(), nullptr), 1);
  EXPECT_EQ(Log(), (std::vector<std::string>{"C6 01", "bulk " + std::to_string(76800 + 64)}));
  EXPECT_EQ(std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + 76800), device_->LastPixels());
}

TEST_F(Type2TransportTest, FailedFramesLeaveTheCounter) {
  struct Case {
    const char* what;
    std::function<void()> inject;
    size_t size;
  };
  const Case cases[] = {
      {"buffer without room for the trailer", [] {}, 307200},
      {"bad trailer text", [this] { device_->InjectTrailer(1, "HX7131", 0); }, kFrame},
      {"short transfer",
       [this] { Fault(FaultRule::Short(FaultRule::OnBulk(0x86, FaultKind::kStall), 1000)); },
       kFrame},
      {"timeout", [this] { Fault(FaultRule::OnBulk(0x86, FaultKind::kTimeout)); }, kFrame},
  };
  for (const Case& c : cases) {
    auto t = OpenTransport();
    c.inject();
    uint32_t counter = 77;
    std::vector<uint8_t> buffer(c.size, 0xAB);
    EXPECT_EQ(t->ReadFrame(buffer.data(), buffer.size(), &counter), 0) << c.what;
    EXPECT_EQ(counter, 77u) << c.what;
    EXPECT_FALSE(t->DeviceGone()) << c.what << ": the module is still there";
    bus_->Unplug(id_);
  }
}

// A module pulled out fails its requests and frames for good: the transport
// says it is gone (until it is closed), so a capture ends instead of asking
// again.
TEST_F(Type2TransportTest, APulledOutModuleIsReportedGone) {
  auto t = OpenTransport();
  ASSERT_EQ(t->ReadFrame(buffer_.data(), buffer_.size(), nullptr), 1);
  EXPECT_FALSE(t->DeviceGone());
  bus_->Unplug(id_);
  EXPECT_EQ(t->ReadFrame(buffer_.data(), buffer_.size(), nullptr), 0);
  EXPECT_TRUE(t->DeviceGone());
  EXPECT_EQ(t->Close(), 1);
  EXPECT_FALSE(t->DeviceGone()) << "closed";
}

TEST_F(Type2TransportTest, RequestsReportTheirTransfer) {
  auto t = OpenTransport();
  uint8_t block[32] = {'A', 'B'};
  EXPECT_EQ(t->WriteIdBlock(block), 1);
  uint8_t info[2] = {0x12, 0x34};
  EXPECT_EQ(t->WriteDeviceInfo(info), 1);
  uint8_t back[32] = {};
  EXPECT_EQ(t->ReadIdBlock(back), 1);
  EXPECT_EQ(back[1], 'B');
  Fault(FaultRule::OnControl(0xC8, FaultKind::kStall));
  EXPECT_EQ(t->WriteIdBlock(block), 0);
  Fault(FaultRule::OnControl(0xD5, FaultKind::kStall));
  EXPECT_EQ(t->WriteDeviceInfo(info), 0);
  EXPECT_EQ(t->SetExposure(380000), 1);
  EXPECT_EQ(device_->Snapshot().exposure, 380000u);
}

// A refused frame request, register write or window request fails the call
// that sent it: a frame the module was not asked for is no answer, and a
// module that missed its window streams frames of another size. The window
// request on its own still reports 0 and moves the capture mode.
TEST_F(Type2TransportTest, RefusedRequestsFailTheirCalls) {
  struct Case {
    const char* what;
    uint8_t refused;
    std::function<int(CDkU400Tq&)> call;
  };
  const Case cases[] = {
      {"frame request", 0xC6,
       [this](CDkU400Tq& t) { return t.ReadFrame(buffer_.data(), buffer_.size(), nullptr); }},
      {"register write of the capture mode", 0xC3,
       [](CDkU400Tq& t) { return t.SetCaptureMode(1); }},
      {"window of the capture mode", 0xD4, [](CDkU400Tq& t) { return t.SetCaptureMode(0); }},
  };
  for (const Case& c : cases) {
    auto t = OpenTransport();
    EXPECT_EQ(c.call(*t), 1) << c.what << " taken";
    Fault(FaultRule::OnControl(c.refused, FaultKind::kStall));
    EXPECT_EQ(c.call(*t), 0) << c.what << " refused";
    bus_->Unplug(id_);
  }
  auto t = OpenTransport();
  Fault(FaultRule::OnControl(0xD4, FaultKind::kStall));
  EXPECT_EQ(t->SetWindow(160, 120, 320, 240, 200000, 0), 0);
  EXPECT_EQ(t->capture_mode(), 0) << "the mode follows the window asked for";
  EXPECT_EQ(t->SetWindow(0, 0, 640, 480, 200000, 1), 0) << "taken, and still 0";
  EXPECT_EQ(t->capture_mode(), 1);
}

}  // namespace
}  // namespace transport

// The type-2 transport over the EZ-USB device files: its reader threads run
// beside the calling thread, so these run on the system clock with a module
// that answers at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport/camera_module/dk_u400_tq98.h"
#include "transport/camera_module/tests/camera_module_fixture.h"

namespace transport {
namespace {

using sim::camera_module::Type2Options;
using test_support::CameraModuleFixture;
using test_support::FaultKind;
using test_support::FaultRule;

constexpr size_t kFrame = 307200 + 64;

class EzusbTransportTest : public CameraModuleFixture {
 protected:
  EzusbTransportTest() {
    bus_ = std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
    manager_ = platform::usb::DeviceManager::Create(bus_);
  }
  std::unique_ptr<CDkU400Tq98> OpenTransport(uint8_t link_speed) {
    auto o = Type2Options();
    o.ezusb = true;
    o.link_speed = link_speed;
    device_ = Plug(o);
    auto t = std::make_unique<CDkU400Tq98>(manager_);
    EXPECT_EQ(t->Open(0), 1);
    EXPECT_EQ(t->SetSensorOn(1), 1);
    bus_->ClearRequests();
    return t;
  }
  std::shared_ptr<sim::camera_module::CameraModuleDevice> device_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kFrame);
};

TEST_F(EzusbTransportTest, OpenSequenceReadsAFrameBeforeTheWindow) {
  auto o = Type2Options();
  o.ezusb = true;
  device_ = Plug(o);
  CDkU400Tq98 t(manager_);
  ASSERT_EQ(t.Open(0), 1);
  EXPECT_EQ(t.device_count(), 1);
  std::vector<std::string> log = Log();
  // Opening the control file for each request leaves no trace on the bus;
  // the frame read of SetCaptureMode comes before the window request.
  const std::vector<std::string> head(log.begin(), log.begin() + 6);
  EXPECT_EQ(head,
            (std::vector<std::string>{"D3 01", "CD 00", "C2 00", "D1", "CB 00 00", "CB 01 00"}));
  EXPECT_EQ(log[6], "C6 00");
  EXPECT_EQ(log.back(), "D4");
  EXPECT_EQ(t.Open(1), 0);
  EXPECT_EQ(t.Open(50), 0);
}

TEST_F(EzusbTransportTest, HighSpeedFrameInPiecesOfAtMost49152) {
  auto t = OpenTransport(1);
  uint32_t counter = 0;
  ASSERT_EQ(t->ReadFrame(buffer_.data(), buffer_.size(), &counter), 1);
  EXPECT_EQ(std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + 307200), device_->LastPixels());
  // 307264 = 6 x 49152 + 12352.
  EXPECT_EQ(t->reader_reads(0), 7);
  EXPECT_GT(counter, 0u);
}

TEST_F(EzusbTransportTest, FullSpeedFrameFromBothReaders) {
  auto t = OpenTransport(0);
  ASSERT_EQ(t->ReadFrame(buffer_.data(), buffer_.size(), nullptr), 1);
  EXPECT_EQ(std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + 307200), device_->LastPixels());
  // 153664 = 3 x 49152 + 6208: three pieces, then the rest in one read.
  EXPECT_EQ(t->reader_reads(0), 4);
  EXPECT_EQ(t->reader_reads(1), 4);
}

TEST_F(EzusbTransportTest, BadTrailerOrStalledPipeFailsAndTheNextFrameComes) {
  auto t = OpenTransport(0);
  device_->InjectTrailer(1, "HV7X31", 0);
  EXPECT_EQ(t->ReadFrame(buffer_.data(), buffer_.size(), nullptr), 0);
  EXPECT_EQ(t->ReadFrame(buffer_.data(), buffer_.size(), nullptr), 1);
  FaultRule stall = FaultRule::OnBulk(sim::camera_module::kType2SecondPipe, FaultKind::kStall);
  Fault(stall);
  EXPECT_EQ(t->ReadFrame(buffer_.data(), buffer_.size(), nullptr), 0);
  EXPECT_EQ(t->ReadFrame(buffer_.data(), buffer_.size(), nullptr), 1);
  std::vector<uint8_t> small(307200);
  EXPECT_EQ(t->ReadFrame(small.data(), small.size(), nullptr), 0) << "no room for the trailer";
}

TEST_F(EzusbTransportTest, CloseJoinsTheReadersAndUnplugDoesNotHang) {
  auto t = OpenTransport(0);
  ASSERT_EQ(t->ReadFrame(buffer_.data(), buffer_.size(), nullptr), 1);
  EXPECT_FALSE(t->DeviceGone());
  bus_->Unplug(id_);
  EXPECT_EQ(t->ReadFrame(buffer_.data(), buffer_.size(), nullptr), 0);
  EXPECT_TRUE(t->DeviceGone()) << "the module's control file is gone with it";
  EXPECT_EQ(t->Close(), 1);
  EXPECT_FALSE(t->DeviceGone()) << "closed";
}

// The frame request is tried up to 20 times; when none is taken the read
// fails without waiting for a frame nobody asked for. A refused window
// fails the capture mode.
TEST_F(EzusbTransportTest, RefusedRequestsFailTheirCalls) {
  auto t = OpenTransport(1);
  FaultRule refusals = FaultRule::OnControl(0xC6, FaultKind::kStall);
  refusals.times = 19;
  Fault(refusals);
  EXPECT_EQ(t->ReadFrame(buffer_.data(), buffer_.size(), nullptr), 1) << "the 20th try is taken";
  refusals.times = 20;
  Fault(refusals);
  bus_->ClearRequests();
  EXPECT_EQ(t->ReadFrame(buffer_.data(), buffer_.size(), nullptr), 0);
  EXPECT_EQ(Count("bulk"), 0) << "no frame is read after 20 refusals";
  Fault(FaultRule::OnControl(0xD4, FaultKind::kStall));
  EXPECT_EQ(t->SetCaptureMode(0), 0);
  EXPECT_EQ(t->capture_mode(), 0) << "the mode follows the window asked for";
  EXPECT_EQ(t->SetCaptureMode(1), 1);
}

}  // namespace
}  // namespace transport

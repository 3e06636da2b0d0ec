// The type-4 transport on the virtual module: opening, frame reads with
// their retries and limits, the EEPROM and the frame dumps.
#include <gtest/gtest.h>

#include <cstdarg>
#include <functional>
#include <string>
#include <vector>

#include "platform/dump_image_hook.h"
#include "transport/camera_module/dk_u410_tq.h"
#include "transport/camera_module/tests/camera_module_fixture.h"

namespace transport {
namespace {

using sim::camera_module::Type4Options;
using test_support::CameraModuleFixture;
using test_support::FaultKind;
using test_support::FaultRule;

constexpr int kRaw = 656 * 480;

class Type4TransportTest : public CameraModuleFixture {
 protected:
  std::unique_ptr<CDkU410Tq> OpenTransport(
      sim::camera_module::CameraModuleOptions o = Type4Options()) {
    device_ = Plug(std::move(o));
    auto t = std::make_unique<CDkU410Tq>(nullptr, manager_, clock_);
    EXPECT_EQ(t->Open(0), 1);
    // The module reports a sensor error on frames taken while it is off.
    EXPECT_EQ(t->SetSensorOn(1), 1);
    bus_->ClearRequests();
    return t;
  }
  std::shared_ptr<sim::camera_module::CameraModuleDevice> device_;
  std::vector<uint8_t> image_ = std::vector<uint8_t>(CDkU410Tq::kImageBytes);
};

TEST_F(Type4TransportTest, OpenReadsInfoAndSpeedAndMarksTheLink) {
  for (uint8_t speed : {uint8_t{1}, uint8_t{0}}) {
    auto o = Type4Options();
    o.link_speed = speed;
    device_ = Plug(o);
    CDkU410Tq t(nullptr, manager_, clock_);
    ASSERT_EQ(t.Open(0), 1);
    const std::vector<std::string> expected{"C7", "D1", "D1", speed == 1 ? "E1 01" : "E1 00"};
    const std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()), expected);
    EXPECT_EQ(t.link_answer(), speed);
    EXPECT_EQ(t.high_speed(), speed);
    bus_->Unplug(id_);
  }
}

TEST_F(Type4TransportTest, OpenRefusesAnotherModel) {
  Plug(sim::camera_module::Type3Options());
  CDkU410Tq t(nullptr, manager_, clock_);
  EXPECT_EQ(t.Open(0), 0);
}

TEST_F(Type4TransportTest, GoodFrameTakesThePictureOutOfTheRawRows) {
  auto t = OpenTransport();
  int elapsed = -1;
  ASSERT_EQ(t->ReadFrame(image_.data(), &elapsed), 1);
  EXPECT_EQ(image_, device_->LastPixels());
  EXPECT_EQ(Log(), (std::vector<std::string>{"C6 00", "bulk " + std::to_string(kRaw), "bulk 64"}));
  EXPECT_EQ(elapsed, 0);  // the fake clock stands still
}

TEST_F(Type4TransportTest, WrongTrailerTextResynchronisesAndReadsAgain) {
  auto t = OpenTransport();
  device_->InjectTrailer(1, "HV71X1", 0);
  ASSERT_EQ(t->ReadFrame(image_.data(), nullptr), 1);
  EXPECT_EQ(Log(), (std::vector<std::string>{"C6 00", "bulk 314880", "bulk 64", "bulk 314944",
                                             "C6 00", "bulk 314880", "bulk 64"}));
  EXPECT_EQ(t->frame_failures(), 0) << "one failure is forgiven by the next good frame";
}

TEST_F(Type4TransportTest, FramesWhileTheSensorIsOffReportASensorError) {
  auto t = OpenTransport();
  EXPECT_EQ(t->SetSensorOn(0), 1);
  EXPECT_EQ(t->ReadFrameData(image_.data(), nullptr), camera_module::kFrameSensorError);
}

TEST_F(Type4TransportTest, LinkAnswerTwoFailsEveryFrameWithoutBulkReads) {
  auto o = Type4Options();
  o.link_speed = 2;
  auto t = OpenTransport(o);
  EXPECT_EQ(t->ReadFrameData(image_.data(), nullptr), camera_module::kPixelReadFailed);
  EXPECT_EQ(t->ReadFrame(image_.data(), nullptr), 0);
  EXPECT_EQ(Count("bulk"), 0);
  EXPECT_EQ(Count("C6"), 5) << "five attempts, then the call gives up";
}

TEST_F(Type4TransportTest, FrameTimeoutsFollowTheLinkAnswer) {
  for (uint8_t speed : {uint8_t{1}, uint8_t{0}}) {
    auto o = Type4Options();
    o.link_speed = speed;
    auto t = OpenTransport(o);
    Fault(FaultRule::OnBulk(0x82, FaultKind::kTimeout));
    int elapsed = 0;
    EXPECT_EQ(t->ReadFrameData(image_.data(), &elapsed), camera_module::kPixelReadFailed);
    EXPECT_EQ(elapsed, speed == 1 ? 200 : 6000);
    bus_->Unplug(id_);
  }
}

TEST_F(Type4TransportTest, FrameReadResultsOfDeviceFaults) {
  struct Case {
    const char* what;
    std::function<void()> inject;
    camera_module::FrameReadResult result;
  };
  const Case cases[] = {
      {"pixel stall", [this] { Fault(FaultRule::OnBulk(0x82, FaultKind::kStall)); },
       camera_module::kPixelReadFailed},
      {"short pixels",
       [this] { Fault(FaultRule::Short(FaultRule::OnBulk(0x82, FaultKind::kStall), 100)); },
       camera_module::kPixelReadFailed},
      {"trailer stall",
       [this] {
         FaultRule r = FaultRule::OnBulk(0x82, FaultKind::kStall);
         r.skip = 1;
         Fault(r);
       },
       camera_module::kTrailerReadFailed},
      {"sensor error", [this] { device_->InjectTrailer(1, "HV7131", 0x01); },
       camera_module::kFrameSensorError},
      {"frame error", [this] { device_->InjectTrailer(1, "HV7131", 0x10); },
       camera_module::kFrameStatusError},
      {"bad text and frame error", [this] { device_->InjectTrailer(1, "XX7131", 0x10); },
       camera_module::kFrameStatusError},
  };
  for (const Case& c : cases) {
    auto t = OpenTransport();
    c.inject();
    EXPECT_EQ(t->ReadFrameData(image_.data(), nullptr), c.result) << c.what;
    bus_->Unplug(id_);
  }
}

TEST_F(Type4TransportTest, BadFrameCountCarriesAcrossCalls) {
  auto t = OpenTransport();
  // Three bad frames, then a good one: the call succeeds but the count stays.
  device_->InjectTrailer(3, "HV7131", 0x10);
  ASSERT_EQ(t->ReadFrame(image_.data(), nullptr), 1);
  EXPECT_EQ(t->frame_failures(), 3);
  EXPECT_EQ(clock_.SleptMs(), 3u * 200);
  // Two more bad frames now exhaust the limit of the next call.
  device_->InjectTrailer(2, "HV7131", 0x01);
  bus_->ClearRequests();
  EXPECT_EQ(t->ReadFrame(image_.data(), nullptr), 0);
  EXPECT_EQ(Count("C6"), 2);
  EXPECT_EQ(t->frame_failures(), 0) << "reset when giving up";
  // Ten good frames after a bad patch forgive it (the first comes with it).
  device_->InjectTrailer(3, "HV7131", 0x10);
  ASSERT_EQ(t->ReadFrame(image_.data(), nullptr), 1);
  for (int i = 2; i < 10; ++i) {
    ASSERT_EQ(t->ReadFrame(image_.data(), nullptr), 1);
    EXPECT_EQ(t->frame_failures(), 3) << i;
  }
  ASSERT_EQ(t->ReadFrame(image_.data(), nullptr), 1);
  EXPECT_EQ(t->frame_failures(), 0);
}

TEST_F(Type4TransportTest, RefusedFrameRequestsGiveUpAfterFifty) {
  auto t = OpenTransport();
  FaultRule r = FaultRule::OnControl(0xC6, FaultKind::kStall);
  r.times = -1;
  Fault(r);
  EXPECT_EQ(t->ReadFrame(image_.data(), nullptr), 0);
  EXPECT_EQ(Count("C6"), 51);
  EXPECT_EQ(t->request_retries(), 0);
  EXPECT_EQ(Count("bulk"), 0);
  // A few refusals then a taken request: the frame is read and the count reset.
  bus_->ClearRequests();
  bus_->Unplug(id_);
  t = OpenTransport();
  r.times = 3;
  Fault(r);
  EXPECT_EQ(t->ReadFrame(image_.data(), nullptr), 1);
  EXPECT_EQ(Count("C6"), 4);
  EXPECT_EQ(t->request_retries(), 0);
}

// The caller's stop check ends the retries of a frame read, asked before
// each retry only: refusals that come at once keep their fifty retries while
// the caller's capture goes on, and a request that waited out its whole
// timeout is not tried again once the capture is to end. Such a wait also
// marks the device as hanging, which a refusal does not.
TEST_F(Type4TransportTest, AStopCheckEndsTheFrameRequestRetries) {
  struct Case {
    FaultKind fault;
    int stop_after_asks;  // the stop check answers true from this ask on
    int requests;
    bool hanging;
    const char* reason;
  } cases[] = {
      {FaultKind::kStall, 1000, 51, false, "refused at once, never stopped: every retry"},
      {FaultKind::kStall, 3, 4, false, "refused at once, stopped at the fourth ask"},
      {FaultKind::kTimeout, 0, 1, true, "unanswered, stopped: no retry"},
  };
  for (const Case& c : cases) {
    auto t = OpenTransport();
    FaultRule r = FaultRule::OnControl(0xC6, c.fault);
    r.times = -1;
    Fault(r);
    int asks = 0;
    const platform::Millis start = clock_.NowMs();
    EXPECT_EQ(t->ReadFrame(image_.data(), nullptr, [&] { return asks++ >= c.stop_after_asks; }), 0)
        << c.reason;
    EXPECT_EQ(Count("C6"), c.requests) << c.reason;
    EXPECT_EQ(t->device_hanging(), c.hanging) << c.reason;
    EXPECT_EQ(t->request_retries(), 0) << c.reason;
    if (c.hanging) {
      EXPECT_LE(clock_.NowMs() - start, 10'000u) << c.reason << ": one request's timeout";
      // The next read of the ending capture sends nothing to the hanging device.
      EXPECT_EQ(t->ReadFrame(image_.data(), nullptr, [] { return true; }), 0) << c.reason;
      EXPECT_EQ(Count("C6"), c.requests) << c.reason;
    }
    bus_->ClearFaults();
    EXPECT_EQ(t->ReadFrame(image_.data(), nullptr), 1) << c.reason << ": the next read";
    EXPECT_FALSE(t->device_hanging()) << c.reason;
    bus_->ClearRequests();
    bus_->Unplug(id_);
  }
}

TEST_F(Type4TransportTest, EepromRangesAndFailures) {
  auto t = OpenTransport();
  uint8_t buffer[9] = {};
  struct Case {
    int address, count, result, requests;
  };
  const Case cases[] = {
      {250, 7, 0, 0}, {0, 9, 0, 0},    {256, 1, 0, 0}, {-1, 1, 0, 0},
      {0, 0, 0, 0},   {248, 8, 1, 16}, {0, 2, 1, 4},
  };
  for (const Case& c : cases) {
    bus_->ClearRequests();
    EXPECT_EQ(t->ReadEeprom(c.address, buffer, c.count), c.result) << c.address << "/" << c.count;
    EXPECT_EQ(static_cast<int>(Log().size()), c.requests) << c.address << "/" << c.count;
  }
  EXPECT_EQ(buffer[0], 17);
  EXPECT_EQ(buffer[1], 5);
  // A refused address set-up fails the read, whatever the following read gave.
  Fault(FaultRule::OnControl(0xD8, FaultKind::kStall));
  EXPECT_EQ(t->ReadEeprom(0, buffer, 2), 0);
}

TEST_F(Type4TransportTest, GoodFramesAreDumpedWithACountedName) {
  static std::vector<std::string> names;
  names.clear();
  auto writer = [](const uint8_t*, int w, int h, const char* format, va_list args) {
    char name[64];
    std::vsnprintf(name, sizeof name, format, args);
    names.push_back(std::string(name) + " " + std::to_string(w) + "x" + std::to_string(h));
  };
  auto t = OpenTransport();
  CDkU410Tq::ResetDumpCounter();
  const platform::ImageDumpWriter previous = platform::SetImageDumpWriter(writer);
  device_->InjectTrailer(1, "HV7131", 0x10);  // bad frames are not dumped
  EXPECT_EQ(t->ReadFrame(image_.data(), nullptr), 1);
  EXPECT_EQ(t->ReadFrame(image_.data(), nullptr), 1);
  platform::SetImageDumpWriter(previous);
  EXPECT_EQ(names,
            (std::vector<std::string>{"ei_tq4_00001.ebm 640x480", "ei_tq4_00002.ebm 640x480"}));
}

}  // namespace
}  // namespace transport

// Capture threads of the frame-pair transports run to their end against the
// virtual type-5 and type-7 scanners (and the stand-in where a stream must
// confirm a finger), on a fake clock: finger counts, frozen frames, read
// failures, cropping and device failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/thread.h"
#include "transport/frame_pair/tests/capture_fixture.h"

namespace transport::test_support {
namespace {

using Lines = std::vector<std::string>;

class CaptureScenariosTest : public CaptureFixture {};

// Pairs until the stream confirms a finger laid on at pair 6, by
// sensitivity: detections count from the fourth pair on (the ring holds
// three); type 5 also needs the status rise (the median of five reads, at
// pair 8) before its count may grow past one, then count threshold + 3
// detections; type 7 counts from the first detection.
TEST_F(CaptureScenariosTest, FingerFlagAfterTheCountThreshold) {
  struct Case {
    bool type7;
    int sensitivity;
    int flagged_pair;
  } cases[] = {{false, 0, 14}, {false, 7, 11}, {true, 0, 13}, {true, 7, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "type " << (c.type7 ? 7 : 5) << " sensitivity " << c.sensitivity);
    std::unique_ptr<FramePairTransport> t;
    if (c.type7) {
      auto seven = OpenScripted<CDkU700>(6, 40, "seven");
      seven->SetSensitivity(c.sensitivity);
      seven->SetStreamStopMode(1);
      ASSERT_EQ(seven->StartStreamThread(), 1);
      t = std::move(seven);
    } else {
      auto five = OpenScripted<CDkU600>(6, 40, "five");
      five->SetSensitivity(c.sensitivity);
      five->SetStreamStopMode(1);
      ASSERT_EQ(five->StartStreamThread(), 1);
      t = std::move(five);
    }
    ASSERT_TRUE(WaitUntil([&] { return Ended(*t); }));
    EXPECT_EQ(t->latest_index(), c.flagged_pair);
    EXPECT_EQ(scripted_->pairs(), static_cast<uint64_t>(c.flagged_pair + 1));
    EXPECT_EQ(scripted_->last_flags(), 0) << "the sensor is switched off";
    t.reset();
    UnplugLast();
  }
}

// A type-5 stream that starts while the finger already rests: the status
// detector learns the finger's level as its baseline and never reads a
// finger, so its "no finger" may not make the stream forget the finger the
// images show for ever. The stream confirms it well before the device's 60
// pairs run out.
TEST_F(CaptureScenariosTest, StreamStartedOnARestingFingerConfirmsIt) {
  auto t = OpenScripted<CDkU600>(0, 60, "resting");
  t->SetStreamStopMode(1);
  ASSERT_EQ(t->StartStreamThread(), 1);
  ASSERT_TRUE(WaitUntil([&] { return Ended(*t); }));
  std::vector<uint8_t> record(CDkU600::kRecordBytes);
  ASSERT_EQ(t->GetLatestFrame(record.data()), 1);
  EXPECT_EQ(record[CDkU600::kFlagOffset], 1) << "the last pair confirmed the finger";
  EXPECT_LT(scripted_->pairs(), 60u) << "the stream ended on the finger, not on the device";
}

TEST_F(CaptureScenariosTest, EmptySensorStreamsWithoutAFlag) {
  auto t = Open5(EmptyScript(), 52);
  t->SetStreamStopMode(1);
  ASSERT_EQ(t->StartStreamThread(), 1);
  ASSERT_TRUE(WaitUntil([&] { return Ended(*t); }));
  EXPECT_EQ(t->latest_index(), 51 % 50);
  EXPECT_EQ(t->wrapped(), 1) << "52 pairs went round the ring";
  std::vector<uint8_t> record(CDkU600::kRecordBytes);
  ASSERT_EQ(t->GetLatestFrame(record.data()), 1);
  EXPECT_EQ(record[CDkU600::kFlagOffset], 0);
}

TEST_F(CaptureScenariosTest, FrozenFramesNeverConfirmAFinger) {
  // Confirmation takes 3 + 8 pairs; 20 leave room.
  auto t = Open7(PressAt(0), 20);
  device7_->SetFrozenSensor(true);
  t->SetStreamStopMode(1);
  ASSERT_EQ(t->StartStreamThread(), 1);
  ASSERT_TRUE(WaitUntil([&] { return Ended(*t); }));
  EXPECT_EQ(device7_->State().pairs, 20u) << "ran until the device stopped, never confirmed";
  EXPECT_EQ(t->latest_index(), 19);
  t.reset();
  UnplugLast();

  // The same with a stand-in whose frames repeat: and without the repeat,
  // the stand-in's finger is confirmed.
  for (bool frozen : {true, false}) {
    auto stand_in = OpenScripted<CDkU700>(0, 20, "stand-in", frozen);
    stand_in->SetStreamStopMode(1);
    ASSERT_EQ(stand_in->StartStreamThread(), 1);
    ASSERT_TRUE(WaitUntil([&] { return Ended(*stand_in); }));
    EXPECT_EQ(scripted_->pairs(), frozen ? 20u : 11u) << (frozen ? "frozen" : "live");
    stand_in.reset();
    UnplugLast();
  }
}

TEST_F(CaptureScenariosTest, AShortFrameIsAFailedRead) {
  auto t = Open5(EmptyScript(), 3);
  bus_->InjectFault(ids_.back(), FaultRule{.kind = RequestKind::kBulkIn,
                                           .fault = FaultKind::kShortTransfer,
                                           .short_length = 387071});
  ASSERT_EQ(t->StartStreamThread(), 1);
  ASSERT_TRUE(WaitUntil([&] { return Ended(*t); }));
  const Lines log = Log();
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(Lines(log.begin(), log.begin() + 5),
            (Lines{"C2 04", "E2", "bulk 387072!", "EF", "reset"}));
  EXPECT_EQ(t->latest_index(), 1) << "three status reads, two complete pairs";
  EXPECT_EQ(t->cropped(), 0);
}

TEST_F(CaptureScenariosTest, FourFailuresCropAndSixEndTheThread) {
  {
    auto t = Open5(EmptyScript(), 8);
    bus_->InjectFault(
        ids_.back(),
        FaultRule{.kind = RequestKind::kBulkIn, .fault = FaultKind::kStall, .times = 4});
    ASSERT_EQ(t->StartStreamThread(), 1);
    ASSERT_TRUE(WaitUntil([&] { return Ended(*t); }));
    EXPECT_EQ(t->cropped(), 1);
    EXPECT_TRUE(device5_->State().cropped);
    EXPECT_EQ(t->latest_index(), 3) << "the four passes after the failures complete";
    const Lines log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "bulk 258048"), 8);
  }
  UnplugLast();
  {
    auto t = Open7(EmptyScript(), 20);
    bus_->InjectFault(
        ids_.back(),
        FaultRule{.kind = RequestKind::kBulkIn, .fault = FaultKind::kStall, .times = -1});
    ASSERT_EQ(t->StartStreamThread(), 1);
    ASSERT_TRUE(WaitUntil([&] { return Ended(*t); }));
    EXPECT_EQ(device7_->State().pairs, 6u) << "the sixth failed A frame ends the thread";
    EXPECT_EQ(t->cropped(), 1);
    EXPECT_TRUE(device7_->State().cropped);
    EXPECT_EQ(t->latest_index(), -1);
    const Lines log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "EA"), 2) << "after failures 4 and 5";
  }
}

// Ridges that run across the output's rows run along the raw frame's
// columns: in the cropped mode only every second raw column comes, and the
// widened odd columns are means of their neighbours, flat across. The
// finger must still be seen, by single captures and by the stream, as it is
// in the full mode.
TEST_F(CaptureScenariosTest, CroppedModeStillSeesRidgesAlongTheColumns) {
  sim::fingerprint::Impression print =
      sim::vendor_device::testing::StripedPrint(sim::type7::kViewWidth, sim::type7::kViewHeight, 6);
  for (int y = 0; y < print.image.height(); ++y)
    for (int x = 0; x < print.image.width(); ++x) print.image.at(x, y) = y % 6 < 3 ? 0 : 255;
  for (bool cropped : {false, true}) {
    SCOPED_TRACE(cropped ? "cropped" : "full");
    device7_ = std::make_shared<Type7Device>(print, Config7(PressAt(0)), bus_->clock());
    ids_.push_back(bus_->Plug(device7_));
    StopAfter(*device7_, 30);
    auto t = OpenLast<CDkU700>();
    if (cropped) {
      ASSERT_EQ(t->SetCroppedMode(), 1);
    }
    std::vector<uint8_t> frame(CDkU700::kTransferBytes);
    int finger = 0;
    ASSERT_EQ(t->CaptureFrame(frame.data(), &finger), 1);
    EXPECT_EQ(finger, 1) << "single capture";
    t->SetStreamStopMode(1);
    ASSERT_EQ(t->StartStreamThread(), 1);
    ASSERT_TRUE(WaitUntil([&] { return Ended(*t); }));
    std::vector<uint8_t> record(CDkU700::kRecordBytes);
    ASSERT_EQ(t->GetLatestFrame(record.data()), 1);
    EXPECT_EQ(record[CDkU700::kRecordBytes - 1], 1) << "the stream confirmed the finger";
    EXPECT_LT(device7_->State().pairs, 30u) << "before the device stopped";
    t.reset();
    UnplugLast();
  }
}

// The device keeps its cropped mode until it is plugged in anew; a fresh
// transport starts full, so its first frame read comes back short. That read
// takes it to the cropped mode too, and it captures from then on.
TEST_F(CaptureScenariosTest, AFreshTransportFollowsAScannerLeftCropped) {
  auto first = Open7(PressAt(0));
  ASSERT_EQ(first->SetCroppedMode(), 1);
  first.reset();
  auto fresh = OpenLast<CDkU700>();
  EXPECT_EQ(fresh->cropped(), 0);
  std::vector<uint8_t> frame(CDkU700::kTransferBytes);
  int finger = 0;
  ASSERT_EQ(fresh->CaptureFrame(frame.data(), &finger), 1);
  EXPECT_EQ(finger, 1);
  EXPECT_EQ(fresh->cropped(), 1);
  const Lines log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "bulk 524288!"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "bulk 261120"), 1);
  ASSERT_EQ(fresh->CaptureFrame(frame.data(), &finger), 1);
  const Lines again = Log();
  EXPECT_EQ(std::count(again.begin(), again.end(), "bulk 261120"), 2);
  EXPECT_EQ(std::count(again.begin(), again.end(), "bulk 524288!"), 1) << "no second detour";
}

TEST_F(CaptureScenariosTest, DeviceFailuresEndTheThreadWithTheRunFlagCleared) {
  struct Case {
    const char* why;
    FaultRule rule;       // on the bus
    uint8_t refused = 0;  // or refused by the device after two accepted
  } cases[] = {
      {"status request fails", {.kind = RequestKind::kControl, .request = 0xE2, .skip = 3}},
      {"settings request fails", {.kind = RequestKind::kControl, .request = 0xC0, .skip = 2}},
      {"header request fails", {.kind = RequestKind::kControl, .request = 0xE1, .skip = 2}},
      {"device refuses the header", {}, 0xE1},
      // Last: the device is gone afterwards.
      {"unplugged during a frame",
       {.kind = RequestKind::kBulkIn, .fault = FaultKind::kDisconnect, .skip = 5}},
  };
  for (bool type7 : {false, true}) {
    // One device per type for all cases (a virtual scanner takes a while to
    // build in a sanitizer build); a new transport for each.
    sim::frame_pair::FramePairDevice* device;
    if (type7) {
      device7_ = Plug7(Config7(EmptyScript()));
      device = device7_.get();
    } else {
      device5_ = Plug5(Options5(EmptyScript()));
      device = device5_.get();
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.why << (type7 ? " (type 7)" : " (type 5)"));
      std::unique_ptr<FramePairTransport> t;
      if (type7)
        t = OpenLast<CDkU700>();
      else
        t = OpenLast<CDkU600>();
      if (c.refused)
        device->FailRequest(c.refused, 2, -1);
      else
        bus_->InjectFault(ids_.back(), c.rule);
      ASSERT_EQ(type7 ? static_cast<CDkU700&>(*t).StartStreamThread()
                      : static_cast<CDkU600&>(*t).StartStreamThread(),
                1);
      ASSERT_TRUE(WaitUntil([&] { return Ended(*t); }));
      EXPECT_EQ(t->run_flag(), 0);
      EXPECT_LE(t->latest_index(), 2) << "the pairs before the failure stay";
      EXPECT_GE(t->latest_index(), 0);
      t.reset();
      bus_->ClearFaults();
      if (c.refused) device->FailRequest(c.refused, 0, 0);
    }
    UnplugLast();
  }
}

}  // namespace
}  // namespace transport::test_support

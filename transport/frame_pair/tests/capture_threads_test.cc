// Capture threads of the frame-pair transports against the virtual type-5
// and type-7 scanners, on a fake clock (the devices answer at once, waits
// cost nothing): scenarios that run a thread to its end, and the model's
// thread reading, stopping and restarting while a capture thread runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/thread.h"
#include "transport/frame_pair/dk_u600.h"
#include "transport/frame_pair/dk_u700.h"
#include "transport/frame_pair/tests/frame_pair_fixture.h"

namespace transport::test_support {
namespace {

using Lines = std::vector<std::string>;

// Real time, generous: the thread sanitizer slows the per-pixel work of the
// devices and the detectors a great deal.
bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class CaptureThreadsTest : public ::testing::Test, public FramePairFixture {
 protected:
  CaptureThreadsTest() : FramePairFixture(clock_) {}

  template <typename T>
  std::unique_ptr<T> OpenLast() {
    auto t = std::make_unique<T>(nullptr, manager_, clock_);
    EXPECT_EQ(t->Open(static_cast<int>(bus_->Enumerate().size()) - 1), 1);
    bus_->ClearRequests();
    return t;
  }
  std::unique_ptr<CDkU600> Open5(PresenceScript script, int pairs = -1) {
    device5_ = Plug5(Options5(std::move(script)));
    if (pairs >= 0) StopAfter(*device5_, pairs);
    return OpenLast<CDkU600>();
  }
  // The stand-in scanner (see PlugScripted), with a finger from `pair` on:
  // stream confirmations on the virtual scanners depend on whether their
  // frame means repeat, a matter of the scene.
  template <typename T>
  std::unique_ptr<T> OpenScripted(int pair, int pairs, const char* serial, bool frozen = false) {
    std::vector<bool> fingers(static_cast<size_t>(pair), false);
    fingers.push_back(true);
    scripted_ =
        PlugScripted({.model = std::is_same_v<T, CDkU700> ? ScriptedFramePairDevice::Model::kType7
                                                          : ScriptedFramePairDevice::Model::kType5,
                      .fingers = fingers,
                      .pairs_before_stall = static_cast<uint64_t>(pairs),
                      .serial = serial,
                      .frozen = frozen});
    return OpenLast<T>();
  }
  std::unique_ptr<CDkU700> Open7(PresenceScript script, int pairs = -1) {
    device7_ = Plug7(Config7(std::move(script)));
    if (pairs >= 0) StopAfter(*device7_, pairs);
    return OpenLast<CDkU700>();
  }
  void UnplugLast() {
    bus_->Unplug(ids_.back());
    ids_.pop_back();
    bus_->ClearRequests();
  }
  static bool Ended(const FramePairTransport& t) { return t.run_flag() == 0; }

  platform::FakeClock clock_;
  std::shared_ptr<Type5Device> device5_;
  std::shared_ptr<Type7Device> device7_;
  std::shared_ptr<ScriptedFramePairDevice> scripted_;
};

// Pairs until the stream confirms a finger laid on at pair 6, by
// sensitivity: detections count from the fourth pair on (the ring holds
// three); type 5 also needs the status rise (the median of five reads, at
// pair 8) before its count may grow past one, then count threshold + 3
// detections; type 7 counts from the first detection.
TEST_F(CaptureThreadsTest, FingerFlagAfterTheCountThreshold) {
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

TEST_F(CaptureThreadsTest, EmptySensorStreamsWithoutAFlag) {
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

TEST_F(CaptureThreadsTest, FrozenFramesNeverConfirmAFinger) {
  auto t = Open7(PressAt(0), 30);
  device7_->SetFrozenSensor(true);
  t->SetStreamStopMode(1);
  ASSERT_EQ(t->StartStreamThread(), 1);
  ASSERT_TRUE(WaitUntil([&] { return Ended(*t); }));
  EXPECT_EQ(device7_->State().pairs, 30u) << "ran until the device stopped, never confirmed";
  EXPECT_EQ(t->latest_index(), 29);
  t.reset();
  UnplugLast();

  // The same with a stand-in whose frames repeat: and without the repeat,
  // the stand-in's finger is confirmed.
  for (bool frozen : {true, false}) {
    auto stand_in = OpenScripted<CDkU700>(0, 30, "stand-in", frozen);
    stand_in->SetStreamStopMode(1);
    ASSERT_EQ(stand_in->StartStreamThread(), 1);
    ASSERT_TRUE(WaitUntil([&] { return Ended(*stand_in); }));
    EXPECT_EQ(scripted_->pairs(), frozen ? 30u : 11u) << (frozen ? "frozen" : "live");
    stand_in.reset();
    UnplugLast();
  }
}

TEST_F(CaptureThreadsTest, AShortFrameIsAFailedRead) {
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

TEST_F(CaptureThreadsTest, FourFailuresCropAndSixEndTheThread) {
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

TEST_F(CaptureThreadsTest, DeviceFailuresEndTheThreadWithTheRunFlagCleared) {
  struct Case {
    const char* why;
    FaultRule rule;       // on the bus
    uint8_t refused = 0;  // or refused by the device after two accepted
  } cases[] = {
      {"unplugged during a frame",
       {.kind = RequestKind::kBulkIn, .fault = FaultKind::kDisconnect, .skip = 5}},
      {"status request fails", {.kind = RequestKind::kControl, .request = 0xE2, .skip = 3}},
      {"settings request fails", {.kind = RequestKind::kControl, .request = 0xC0, .skip = 2}},
      {"header request fails", {.kind = RequestKind::kControl, .request = 0xE1, .skip = 2}},
      {"device refuses the status", {}, 0xE2},
      {"device refuses the settings", {}, 0xC0},
      {"device refuses the header", {}, 0xE1},
  };
  for (const Case& c : cases) {
    for (bool type7 : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.why << (type7 ? " (type 7)" : " (type 5)"));
      std::unique_ptr<FramePairTransport> t;
      sim::frame_pair::FramePairDevice* device;
      if (type7) {
        t = Open7(EmptyScript());
        device = device7_.get();
      } else {
        t = Open5(EmptyScript());
        device = device5_.get();
      }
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
      UnplugLast();
    }
  }
}

TEST_F(CaptureThreadsTest, StartStopAndRestartAfterAThreadEndedByItself) {
  auto t = Open5(EmptyScript(), 2);
  ASSERT_EQ(t->StartStreamThread(), 1);
  ASSERT_TRUE(WaitUntil([&] { return Ended(*t); }));
  EXPECT_EQ(t->latest_index(), 1);

  // The ended thread is joined by the next start, which resets the ring.
  device5_->FailRequest(0xE2, 0, 0);
  ASSERT_EQ(t->StartStreamThread(), 1);
  EXPECT_EQ(t->StartAutoCaptureThread(), 0) << "one thread at a time";
  ASSERT_TRUE(WaitUntil([&] { return t->latest_index() >= 2; }));
  EXPECT_EQ(t->StopStreamThread(), 1);
  EXPECT_EQ(t->run_flag(), 0);
  const uint64_t pairs = device5_->State().pairs;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(device5_->State().pairs, pairs) << "nothing runs after the stop";

  bus_->ClearRequests();
  device5_->SetScript(PressAt(0));
  ASSERT_EQ(t->StartAutoCaptureThread(), 1);
  ASSERT_TRUE(WaitUntil([&] { return device5_->State().pairs >= 3; }));
  EXPECT_EQ(t->StopAutoCaptureThread(), 1);
  EXPECT_EQ(t->Close(), 1);
  EXPECT_EQ(t->StopStreamThread(), 1) << "stopping with no thread is harmless";
}

TEST_F(CaptureThreadsTest, Type7AutoCaptureFlagsAPressedFinger) {
  auto t = Open7(PressAt(3));
  ASSERT_EQ(t->StartAutoCaptureThread(), 1);
  std::vector<uint8_t> record(CDkU700::kRecordBytes);
  bool flagged = false;
  ASSERT_TRUE(WaitUntil([&] {
    if (t->GetLatestFrame(record.data())) flagged = flagged || record.back() == 1;
    bus_->ClearRequests();
    return flagged || Ended(*t);
  }));
  EXPECT_TRUE(flagged);
  EXPECT_EQ(t->StopAutoCaptureThread(), 1);
}

// A sparse sample of a frame: a copy torn by the writer (part of one pair,
// part of a later one) differs from every frame the device sent.
uint64_t Sample(const uint8_t* frame, size_t bytes) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < bytes; i += 61) h = (h ^ frame[i]) * 1099511628211ull;
  return h ^ frame[bytes - 1];
}

// The model's thread copies pairs while the capture thread writes the next
// ones: every handed-out pair is whole, the A and N frames of one pair.
TEST_F(CaptureThreadsTest, LatestFrameFromAnotherThreadWhileStreaming) {
  constexpr int kPairs = 24;
  auto t = Open5(EmptyScript(), kPairs);
  RecordWholeFrames();
  std::mutex mutex;
  std::vector<std::pair<uint64_t, uint64_t>> copies;  // A, N
  platform::Thread reader;
  ASSERT_EQ(t->StartStreamThread(), 1);
  reader.Start([&](std::stop_token) {
    std::vector<uint8_t> record(CDkU600::kRecordBytes);
    while (t->run_flag()) {
      if (!t->GetLatestFrame(record.data())) continue;
      const auto a = Sample(record.data() + CDkU600::kFrameBytes, CDkU600::kFrameBytes);
      const auto n = Sample(record.data(), CDkU600::kFrameBytes);
      std::lock_guard lock(mutex);
      copies.emplace_back(a, n);
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return Ended(*t); }));
  reader.Join();

  // The pairs as sent: each E2 is followed by its A frame, each E1 by its N.
  std::vector<std::pair<uint64_t, uint64_t>> sent;
  uint64_t a = 0;
  for (const auto& r : bus_->Requests()) {
    if (r.kind != RequestKind::kBulkIn || r.data.size() != CDkU600::kFrameBytes) continue;
    const uint64_t h = Sample(r.data.data(), r.data.size());
    if (a == 0) {
      a = h;
    } else {
      sent.emplace_back(a, h);
      a = 0;
    }
  }
  ASSERT_EQ(sent.size(), static_cast<size_t>(kPairs));
  std::lock_guard lock(mutex);
  EXPECT_FALSE(copies.empty());
  for (const auto& copy : copies)
    EXPECT_NE(std::find(sent.begin(), sent.end(), copy), sent.end()) << "a torn pair";
}

// Two type-5 scanners (stand-ins, see PlugScripted) and a type-7 scanner
// stream at once; each keeps its own frame means, so each confirms its own
// finger at its own pair.
TEST_F(CaptureThreadsTest, TwoTransportsAtOnce) {
  auto five = OpenScripted<CDkU600>(6, 40, "five");
  auto five_device = scripted_;
  auto other = OpenScripted<CDkU600>(12, 40, "other");
  auto other_device = scripted_;
  auto seven = OpenScripted<CDkU700>(6, 40, "seven");
  auto seven_device = scripted_;
  five->SetStreamStopMode(1);
  other->SetStreamStopMode(1);
  seven->SetStreamStopMode(1);
  ASSERT_EQ(five->StartStreamThread(), 1);
  ASSERT_EQ(other->StartStreamThread(), 1);
  ASSERT_EQ(seven->StartStreamThread(), 1);
  ASSERT_TRUE(WaitUntil([&] {
    bus_->ClearRequests();
    return Ended(*five) && Ended(*other) && Ended(*seven);
  }));
  // Each keeps its own frame means: the two type-5 streams, whose frames
  // repeat each other's, do not take one for the other's frozen sensor.
  EXPECT_EQ(five->latest_index(), 14);
  EXPECT_EQ(other->latest_index(), 20);
  EXPECT_EQ(seven->latest_index(), 13);
  EXPECT_EQ(five_device->pairs(), 15u);
  EXPECT_EQ(other_device->pairs(), 21u);
  EXPECT_EQ(seven_device->pairs(), 14u);
}

}  // namespace
}  // namespace transport::test_support

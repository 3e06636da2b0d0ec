// Capture threads of the frame-pair transports against scripted devices on
// the system clock: the devices answer at once, so the threads run at full
// speed while the test polls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "transport/frame_pair/dk_u600.h"
#include "transport/frame_pair/dk_u700.h"
#include "transport/frame_pair/tests/frame_pair_fixture.h"

namespace transport::test_support {
namespace {

using Lines = std::vector<std::string>;

// Generous: the thread sanitizer slows the per-pixel work a hundredfold.
bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Empty pairs 0..5, a finger from pair 6 on.
std::vector<bool> PressAt(int pair) {
  std::vector<bool> script(static_cast<size_t>(pair), false);
  script.push_back(true);
  return script;
}

class CaptureThreadsTest : public ::testing::Test, public FramePairFixture {
 protected:
  CaptureThreadsTest() : FramePairFixture(platform::SystemClock()) {}

  template <typename T>
  std::unique_ptr<T> OpenAt(int index) {
    auto t = std::make_unique<T>(nullptr, manager_, platform::SystemClock());
    EXPECT_EQ(t->Open(index), 1);
    return t;
  }
  std::unique_ptr<CDkU600> Open5(ScriptedFramePairDevice::Options options) {
    options.model = Model::kType5;
    device_ = Plug(std::move(options));
    auto t = OpenAt<CDkU600>(static_cast<int>(bus_->Enumerate().size()) - 1);
    bus_->ClearRequests();
    return t;
  }
  std::unique_ptr<CDkU700> Open7(ScriptedFramePairDevice::Options options) {
    options.model = Model::kType7;
    device_ = Plug(std::move(options));
    auto t = OpenAt<CDkU700>(static_cast<int>(bus_->Enumerate().size()) - 1);
    bus_->ClearRequests();
    return t;
  }
  static bool Ended(const FramePairTransport& t) { return t.run_flag() == 0; }

  std::shared_ptr<ScriptedFramePairDevice> device_;
};

// Pairs until the stream confirms a finger pressed at pair 6, by sensitivity:
// type 5 needs the status rise (pair 8) before its count grows past the
// count threshold + 2; type 7 counts from the first detection.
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
    ScriptedFramePairDevice::Options options{.fingers = PressAt(6), .pairs_before_stall = 40};
    if (c.type7) {
      auto seven = Open7(options);
      seven->SetSensitivity(c.sensitivity);
      seven->SetStreamStopMode(1);
      ASSERT_EQ(seven->StartStreamThread(), 1);
      t = std::move(seven);
    } else {
      auto five = Open5(options);
      five->SetSensitivity(c.sensitivity);
      five->SetStreamStopMode(1);
      ASSERT_EQ(five->StartStreamThread(), 1);
      t = std::move(five);
    }
    ASSERT_TRUE(WaitUntil([&] { return Ended(*t); }));
    EXPECT_EQ(t->latest_index(), c.flagged_pair);
    EXPECT_EQ(device_->pairs(), static_cast<uint64_t>(c.flagged_pair + 1));
    EXPECT_EQ(device_->last_flags(), 0) << "the sensor is switched off";
    t.reset();
    bus_->Unplug(ids_.back());
    bus_->ClearRequests();
  }
}

TEST_F(CaptureThreadsTest, EmptySensorStreamsWithoutAFlag) {
  auto t = Open5({.fingers = {false}, .pairs_before_stall = 60});
  t->SetStreamStopMode(1);
  ASSERT_EQ(t->StartStreamThread(), 1);
  ASSERT_TRUE(WaitUntil([&] { return Ended(*t); }));
  EXPECT_EQ(t->latest_index(), 59 % 50);
  EXPECT_EQ(t->wrapped(), 1) << "60 pairs went round the ring";
  std::vector<uint8_t> record(CDkU600::kRecordBytes);
  ASSERT_EQ(t->GetLatestFrame(record.data()), 1);
  EXPECT_EQ(record[CDkU600::kFlagOffset], 0);
}

TEST_F(CaptureThreadsTest, FrozenFramesNeverConfirmAFinger) {
  auto t = Open7({.fingers = {true}, .pairs_before_stall = 30, .frozen = true});
  t->SetStreamStopMode(1);
  ASSERT_EQ(t->StartStreamThread(), 1);
  ASSERT_TRUE(WaitUntil([&] { return Ended(*t); }));
  EXPECT_EQ(device_->pairs(), 30u) << "ran until the device stopped, never confirmed";
  EXPECT_EQ(t->latest_index(), 29);
}

TEST_F(CaptureThreadsTest, AShortFrameIsAFailedRead) {
  auto t = Open5({.fingers = {false}, .pairs_before_stall = 3});
  bus_->InjectFault(ids_.back(), FaultRule{.kind = RequestKind::kBulkIn,
                                           .fault = FaultKind::kShortTransfer,
                                           .short_length = 387071});
  ASSERT_EQ(t->StartStreamThread(), 1);
  ASSERT_TRUE(WaitUntil([&] { return Ended(*t); }));
  const Lines log = Log();
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(Lines(log.begin(), log.begin() + 5),
            (Lines{"C2 04", "E2", "bulk 387072!", "EF A2", "reset"}));
  EXPECT_EQ(t->latest_index(), 1) << "three status reads, two complete pairs";
  EXPECT_EQ(t->cropped(), 0);
}

TEST_F(CaptureThreadsTest, FourFailuresCropAndSixEndTheThread) {
  {
    auto t = Open5({.fingers = {false}, .pairs_before_stall = 8});
    bus_->InjectFault(
        ids_.back(),
        FaultRule{.kind = RequestKind::kBulkIn, .fault = FaultKind::kStall, .times = 4});
    ASSERT_EQ(t->StartStreamThread(), 1);
    ASSERT_TRUE(WaitUntil([&] { return Ended(*t); }));
    EXPECT_EQ(t->cropped(), 1);
    EXPECT_EQ(t->latest_index(), 3) << "the four passes after the failures complete";
    const Lines log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "bulk 258048"), 8);
  }
  {
    auto t = Open7({.fingers = {false}, .pairs_before_stall = 20, .serial = "7"});
    bus_->InjectFault(
        ids_.back(),
        FaultRule{.kind = RequestKind::kBulkIn, .fault = FaultKind::kStall, .times = -1});
    ASSERT_EQ(t->StartStreamThread(), 1);
    ASSERT_TRUE(WaitUntil([&] { return Ended(*t); }));
    EXPECT_EQ(device_->pairs(), 6u) << "the sixth failed A frame ends the thread";
    EXPECT_EQ(t->cropped(), 1);
    EXPECT_EQ(t->latest_index(), -1);
    const Lines log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "EA"), 2) << "after failures 4 and 5";
  }
}

TEST_F(CaptureThreadsTest, DeviceFailuresEndTheThreadWithTheRunFlagCleared) {
  struct Case {
    const char* why;
    FaultRule rule;
  } cases[] = {
      {"unplugged during a frame",
       {.kind = RequestKind::kBulkIn, .fault = FaultKind::kDisconnect, .skip = 5}},
      {"status request fails", {.kind = RequestKind::kControl, .request = 0xE2, .skip = 3}},
      {"settings request fails", {.kind = RequestKind::kControl, .request = 0xC0, .skip = 2}},
      {"header request fails", {.kind = RequestKind::kControl, .request = 0xE1, .skip = 2}},
  };
  for (const Case& c : cases) {
    for (bool type7 : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.why << (type7 ? " (type 7)" : " (type 5)"));
      ScriptedFramePairDevice::Options options{.fingers = {false}};
      std::unique_ptr<FramePairTransport> t;
      if (type7) {
        auto seven = Open7(options);
        bus_->InjectFault(ids_.back(), c.rule);
        ASSERT_EQ(seven->StartStreamThread(), 1);
        t = std::move(seven);
      } else {
        auto five = Open5(options);
        bus_->InjectFault(ids_.back(), c.rule);
        ASSERT_EQ(five->StartStreamThread(), 1);
        t = std::move(five);
      }
      ASSERT_TRUE(WaitUntil([&] { return Ended(*t); }));
      EXPECT_EQ(t->run_flag(), 0);
      EXPECT_LE(t->latest_index(), 2) << "the pairs before the failure stay";
      t.reset();
      bus_->ClearFaults();
      bus_->Unplug(ids_.back());
      bus_->ClearRequests();
    }
  }
}

TEST_F(CaptureThreadsTest, StartStopAndRestartAfterAThreadEndedByItself) {
  auto t = Open5({.fingers = {false}, .pairs_before_stall = 2});
  ASSERT_EQ(t->StartStreamThread(), 1);
  ASSERT_TRUE(WaitUntil([&] { return Ended(*t); }));
  EXPECT_EQ(t->latest_index(), 1);

  // The ended thread is joined by the next start, which resets the ring.
  device_->SetScript({false}, std::nullopt);
  ASSERT_EQ(t->StartStreamThread(), 1);
  EXPECT_EQ(t->StartAutoCaptureThread(), 0) << "one thread at a time";
  ASSERT_TRUE(WaitUntil([&] { return t->latest_index() >= 2; }));
  EXPECT_EQ(t->StopStreamThread(), 1);
  EXPECT_EQ(t->run_flag(), 0);
  const uint64_t pairs = device_->pairs();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(device_->pairs(), pairs) << "nothing runs after the stop";

  bus_->ClearRequests();
  device_->SetScript({true}, std::nullopt);
  ASSERT_EQ(t->StartAutoCaptureThread(), 1);
  ASSERT_TRUE(WaitUntil([&] { return device_->pairs() >= 3; }));
  EXPECT_EQ(t->StopAutoCaptureThread(), 1);
  EXPECT_EQ(t->Close(), 1);
  EXPECT_EQ(t->StopStreamThread(), 1) << "stopping with no thread is harmless";
}

TEST_F(CaptureThreadsTest, Type7AutoCaptureFlagsAPressedFinger) {
  auto t = Open7({.fingers = PressAt(3)});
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

// The model's thread copies pairs while the capture thread writes the next
// ones: every handed-out pair is whole (both frames of one pair).
TEST_F(CaptureThreadsTest, LatestFrameFromAnotherThreadWhileStreaming) {
  auto t = Open5({.fingers = {false}, .pairs_before_stall = 60});
  std::atomic<int> handed_out{0};
  std::atomic<int> torn{0};
  platform::Thread reader;
  ASSERT_EQ(t->StartStreamThread(), 1);
  reader.Start([&](std::stop_token) {
    std::vector<uint8_t> record(CDkU600::kRecordBytes);
    while (t->run_flag()) {
      if (!t->GetLatestFrame(record.data())) continue;
      ++handed_out;
      // Both frames of a pair carry the pair's brightness shift from their
      // first pixel to their last: a copy torn by the writer would mix two.
      const uint8_t* n = record.data();
      const uint8_t* a = n + CDkU600::kFrameBytes;
      constexpr int kRampSpan = 895 / 16 + 431 / 8;
      const int last = CDkU600::kFrameBytes - 1;
      if (a[last] - a[0] != kRampSpan || n[last] - n[0] != kRampSpan || n[0] != a[0]) ++torn;
    }
  });
  while (t->run_flag()) {
    bus_->ClearRequests();  // the bus keeps every frame otherwise
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  reader.Join();
  EXPECT_GT(handed_out.load(), 0);
  EXPECT_EQ(torn.load(), 0);
}

TEST_F(CaptureThreadsTest, TwoTransportsAtOnce) {
  auto five = Open5({.fingers = PressAt(6), .pairs_before_stall = 40, .serial = "five"});
  auto five_device = device_;
  auto other = Open5({.fingers = PressAt(12), .pairs_before_stall = 40, .serial = "other"});
  auto other_device = device_;
  auto seven = Open7({.fingers = PressAt(6), .pairs_before_stall = 40, .serial = "seven"});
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
  EXPECT_EQ(five->latest_index(), 14);
  EXPECT_EQ(other->latest_index(), 20);
  EXPECT_EQ(seven->latest_index(), 13);
  EXPECT_EQ(five_device->pairs(), 15u);
  EXPECT_EQ(other_device->pairs(), 21u);
}

}  // namespace
}  // namespace transport::test_support

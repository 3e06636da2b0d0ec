// Capture threads of the frame-pair transports beside the model's thread,
// which reads, stops and restarts them while they run (label threads: run
// under the thread sanitizer too); on a fake clock with the virtual
// scanners answering at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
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

class CaptureThreadsTest : public CaptureFixture {};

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
  auto t = Open7(PressAt(3), 40);  // ends by itself should it never flag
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
  constexpr int kPairs = 16;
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

// A fake clock that counts the waits of late answers, so the test knows when the stream thread is
// inside one; its long grace (real time a wait gives other threads before the fake time jumps)
// leaves ample time to ask for the stop there.
class LateAnswerClock final : public platform::Clock {
 public:
  static constexpr uint32_t kLateMs = 4'750;  // just within the 5 s control timeout
  platform::Millis NowMs() const override { return fake_.NowMs(); }
  void SleepMs(uint32_t ms) override { fake_.SleepMs(ms); }
  bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                 platform::Millis deadline, const std::function<bool()>& ready) override {
    // A late answer's wait, not the 5 s wait of a transfer for its answer.
    const platform::Millis now = fake_.NowMs();
    if (deadline >= now + kLateMs && deadline < now + kLateMs + 100) ++late_waits_;
    return fake_.WaitUntil(cv, lock, deadline, ready);
  }
  int late_waits() const { return late_waits_.load(); }

 private:
  platform::FakeClock fake_{1'000'000, std::chrono::milliseconds(1'000)};
  std::atomic<int> late_waits_{0};
};

class LateAnswerThreadsTest : public ::testing::Test, public FramePairFixture {
 protected:
  LateAnswerThreadsTest() : FramePairFixture(clock_) {}
  LateAnswerClock clock_;
};

// The N header of each pass is answered late, just within its timeout: a stop asked while the
// stream thread waits for it ends the thread with that answer. The frame it announced is read, but
// no acknowledgement follows (nor any other request): to a late device each would cost about as
// long again, and the stop would wait for them all.
TEST_F(LateAnswerThreadsTest, AStopDuringALateAnswerSendsNothingAfterIt) {
  for (const bool type7 : {false, true}) {
    SCOPED_TRACE(type7 ? "type 7" : "type 5");
    std::unique_ptr<FramePairTransport> t;
    platform::usb::DeviceId id{};
    if (type7) {
      (void)Plug7(Config7(PressAt(0)));
      id = ids_.back();
      auto u700 = std::make_unique<CDkU700>(nullptr, manager_, clock_);
      ASSERT_EQ(u700->Open(static_cast<int>(bus_->Enumerate().size()) - 1), 1);
      ASSERT_EQ(u700->StartStreamThread(), 1);
      t = std::move(u700);
    } else {
      (void)Plug5(Options5(PressAt(0)));
      id = ids_.back();
      auto u600 = std::make_unique<CDkU600>(nullptr, manager_, clock_);
      ASSERT_EQ(u600->Open(static_cast<int>(bus_->Enumerate().size()) - 1), 1);
      ASSERT_EQ(u600->StartStreamThread(), 1);
      t = std::move(u600);
    }
    bus_->InjectFault(id, FaultRule::Delayed(FaultRule::OnControl(0xE1, FaultKind::kDelay),
                                             LateAnswerClock::kLateMs));
    const int waits = clock_.late_waits();
    ASSERT_TRUE(WaitUntil([&] { return clock_.late_waits() > waits; }));
    EXPECT_EQ(t->StopStreamThread(), 1);
    // The control requests from the late header on: it is the last one the device saw.
    std::vector<std::string> after;
    for (const RecordedRequest& r : bus_->Requests())
      if (r.kind == RequestKind::kControl) {
        if (r.setup.request == 0xE1) after.clear();
        after.push_back(Describe(r));
      }
    ASSERT_FALSE(after.empty());
    after.erase(after.begin());
    EXPECT_EQ(after, std::vector<std::string>{}) << "requests after the late header";
    bus_->ClearFaults();
    EXPECT_EQ(t->Close(), 1);
    bus_->Unplug(id);
    ids_.pop_back();
  }
}

// A fake clock on which an answer held up `held_ms` waits, before its fake time runs, until
// another thread sleeps on the clock, as StopStreamThread does while it polls for the thread's end
// once it asked the thread to stop: that stop lands while the held-up answer is under way, however
// the threads are scheduled.
class StopDuringHeldAnswerClock final : public platform::Clock {
 public:
  explicit StopDuringHeldAnswerClock(uint32_t held_ms) : held_ms_(held_ms) {}
  platform::Millis NowMs() const override { return fake_.NowMs(); }
  void SleepMs(uint32_t ms) override {
    {
      std::lock_guard hold(mutex_);
      if (holder_ != std::thread::id{} && holder_ != std::this_thread::get_id()) released_ = true;
    }
    released_cv_.notify_all();
    fake_.SleepMs(ms);
  }
  bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                 platform::Millis deadline, const std::function<bool()>& ready) override {
    const platform::Millis now = fake_.NowMs();
    if (deadline >= now + held_ms_ && deadline < now + held_ms_ + 10) {
      std::unique_lock hold(mutex_);
      holder_ = std::this_thread::get_id();
      ++held_answers_;
      released_cv_.wait(hold, [&] { return released_; });
      holder_ = {};
      released_ = false;
    }
    return fake_.WaitUntil(cv, lock, deadline, ready);
  }
  int held_answers() const { return held_answers_.load(); }

 private:
  const uint32_t held_ms_;
  platform::FakeClock fake_;
  std::mutex mutex_;
  std::condition_variable released_cv_;
  std::thread::id holder_;
  bool released_ = false;
  std::atomic<int> held_answers_{0};
};

// Frames the device holds up for 200 ms, within their 300 ms, on a link that answers its control
// requests at once.
class HeldUpFrameThreadsTest : public ::testing::Test, public FramePairFixture {
 protected:
  static constexpr uint32_t kHeldUpMs = 200;
  HeldUpFrameThreadsTest() : FramePairFixture(clock_) {}
  // A transport on the last device plugged, streaming with `fault` on that device.
  template <typename T>
  std::unique_ptr<FramePairTransport> StreamWith(const FaultRule& fault) {
    auto t = std::make_unique<T>(nullptr, manager_, clock_);
    EXPECT_EQ(t->Open(static_cast<int>(bus_->Enumerate().size()) - 1), 1);
    bus_->ClearRequests();
    bus_->InjectFault(ids_.back(), fault);
    EXPECT_EQ(t->StartStreamThread(), 1);
    return t;
  }
  StopDuringHeldAnswerClock clock_{kHeldUpMs};
};

// A stop asked while a frame is being read ends the stream thread after that frame's
// acknowledgement, as after every frame read, and nothing goes out after it: the A frame and the
// N frame alike.
TEST_F(HeldUpFrameThreadsTest, AStopDuringAFrameReadOnAPromptLinkEndsAfterItsAcknowledgement) {
  struct Case {
    bool type7;
    int frame;  // the pass's frame read held up: 0 the A frame, 1 the N frame
  } cases[] = {{false, 0}, {false, 1}, {true, 0}, {true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "type " << (c.type7 ? 7 : 5) << (c.frame == 0 ? ", A frame" : ", N frame"));
    if (c.type7)
      (void)Plug7(Config7(PressAt(0)));
    else
      (void)Plug5(Options5(PressAt(0)));
    const platform::usb::DeviceId id = ids_.back();
    FaultRule held = FaultRule::Delayed(FaultRule::OnBulk(0x81, FaultKind::kDelay), kHeldUpMs);
    held.skip = c.frame;
    const int waits = clock_.held_answers();
    std::unique_ptr<FramePairTransport> t =
        c.type7 ? StreamWith<CDkU700>(held) : StreamWith<CDkU600>(held);
    ASSERT_TRUE(WaitUntil([&] { return clock_.held_answers() > waits; }));
    EXPECT_EQ(t->StopStreamThread(), 1);
    const std::vector<std::string> log = Log();
    const auto last_frame = std::find_if(
        log.rbegin(), log.rend(), [](const std::string& line) { return line.starts_with("bulk"); });
    ASSERT_NE(last_frame, log.rend());
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& line) { return line.starts_with("bulk"); }),
              c.frame + 1)
        << "the held-up frame is the last one read";
    EXPECT_EQ(std::vector<std::string>(last_frame.base(), log.end()),
              std::vector<std::string>{"EF"})
        << "requests after the frame read during the stop";
    bus_->ClearFaults();
    EXPECT_EQ(t->Close(), 1);
    t.reset();
    bus_->Unplug(id);
    ids_.pop_back();
  }
}

}  // namespace
}  // namespace transport::test_support

// The shared frame-pair capture flow over a scripted link and a stand-in frame step: every
// traits field on both of its settings, and the stop rules of the frame steps.
#include "sensor/frame_pair/frame_pair_sensor.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "sensor/frame_pair/presence_windows.h"
#include "sensor/testing/last_captures_access.h"

namespace sensor::frame_pair {
namespace {

constexpr int kScriptImageSide = 96;
constexpr size_t kScriptRecordBytes = 16;
constexpr size_t kScriptFrameBytes = 32;

// What the scripted link answers, and what the core asked of it.
struct LinkScript {
  bool open_ok = true;
  // Start frame and single frame reads: result, finger flag, first byte written on success.
  int start_read = 1;
  int start_finger = 0;
  int single_read = 1;
  int single_finger = 0;
  int thread_start = 1;
  bool thread_running = true;
  bool control_failing = false;
  // Pairs in the ring: first byte the pair's mark, last byte its finger flag; an empty entry is a
  // step that finds nothing new.
  std::deque<std::vector<uint8_t>> ring;
  std::vector<SensorFlags> flags_sent;
  int start_frames_read = 0;
  // Run as the core sends the capturing flags and as it reads the start frame.
  std::function<void()> at_capture_flags;
  std::function<void()> at_start_frame;
  // Run as the core sends any flags, and as it stops a capture thread that was started.
  std::function<void()> at_any_flags;
  std::function<void()> at_thread_stop;
  int stream_threads_started = 0;
  int stream_threads_stopped = 0;
  int auto_threads_started = 0;
};

class ScriptedLink : public FramePairLink {
 public:
  explicit ScriptedLink(LinkScript* s) : s_(s) {}
  int Open(int) override { return s_->open_ok ? 1 : 0; }
  int Close() override { return 1; }
  int ReadUsbSpeed() override { return 1; }
  int ReadEeprom(int, uint8_t*, int) override { return 1; }
  void SetSensitivityIndex(int) override {}
  int SetSensorFlags(const SensorFlags& flags) override {
    s_->flags_sent.push_back(flags);
    if (flags == kSensorFlagsCapturing && s_->at_capture_flags) s_->at_capture_flags();
    if (s_->at_any_flags) s_->at_any_flags();
    return s_->control_failing ? 0 : 1;
  }
  int ReadDeviceInfo(uint8_t*) override { return 1; }
  int WriteDeviceInfo(const uint8_t*) override { return 1; }
  int ReadIdBlock(uint8_t*) override { return 1; }
  int WriteIdBlock(const uint8_t*) override { return 1; }
  const char* GetDevicePath() override { return "scripted"; }
  int64_t GetDeviceHandle() override { return 7; }
  int CaptureFrame(uint8_t* frame, int* finger) override {
    *finger = s_->single_finger;
    if (s_->single_read != 0) frame[0] = 0x10;
    return s_->single_read;
  }
  int CaptureFrameForStream(uint8_t* frame, int* finger, const StopCheck&) override {
    ++s_->start_frames_read;
    if (s_->at_start_frame) s_->at_start_frame();
    *finger = s_->start_finger;
    if (s_->start_read != 0) frame[0] = 0x20;
    return s_->start_read;
  }
  void SetCaptureMode(int) override {}
  int StartStreamThread() override { return ++s_->stream_threads_started, s_->thread_start; }
  int StopStreamThread() override {
    if (s_->stream_threads_started > s_->stream_threads_stopped) {
      ++s_->stream_threads_stopped;
      if (s_->at_thread_stop) s_->at_thread_stop();
    }
    return 1;
  }
  int StartAutoCaptureThread() override { return ++s_->auto_threads_started, s_->thread_start; }
  int StopAutoCaptureThread() override { return 1; }
  bool CaptureThreadRunning() override { return s_->thread_running; }
  bool ControlFailing() override { return s_->control_failing; }
  int GetLatestFrame(uint8_t* record) override {
    if (s_->ring.empty()) return 0;
    if (s_->ring.front().empty()) {  // a step that finds nothing new
      s_->ring.pop_front();
      return 0;
    }
    std::copy(s_->ring.front().begin(), s_->ring.front().end(), record);
    s_->ring.pop_front();
    return 1;
  }

 private:
  LinkScript* s_;
};

FramePairTraits ScriptTraits() {
  FramePairTraits t;
  t.image_width = kScriptImageSide;
  t.image_height = kScriptImageSide;
  t.record_bytes = kScriptRecordBytes;
  t.frame_buffer_bytes = kScriptFrameBytes;
  t.presence = {{24, 48, 72}, {24, 48, 72}, kScriptImageSide};
  t.network_code = "KXT";
  t.max_model_file_path = 64;
  return t;
}

// A model on the core whose frame step copies a pair's mark into its output image and records
// the first byte of each background it is given.
class ScriptedSensor final : public FramePairSensor {
 public:
  ScriptedSensor(const FramePairTraits& traits, LinkScript* s, platform::Clock& clock)
      : FramePairSensor(traits, std::make_unique<ScriptedLink>(s), clock),
        output_(static_cast<size_t>(traits.image_width) * traits.image_height, 0) {
    // Each scripted sensor stands for a scanner in a process of its own: their made-up images
    // repeat from object to object, as no live scanner's do, and would be refused as repeats.
    testing::LastCapturesAccess::ForgetEverything();
    (void)OpenDevice(0);
  }
  int OpenDevice(int index) override { return OpenLink(index) ? 1 : 0; }
  // A stop as an abort raises it, without waiting for the capture to end on this thread.
  void RaiseStop() { stop_event_.Set(); }
  void SetFakeVerdict(int verdict) { fake_verdict_ = verdict; }

  std::vector<int> backgrounds;         // first byte of each background taken, -1 for an estimate
  std::function<void()> at_background;  // run as a background is taken

 private:
  bool BeginFrameStream() override { return streaming_ = true; }
  void EndFrameStream() override { streaming_ = false; }
  bool FrameStreamRunning() const override { return streaming_; }
  bool TakeBackgroundFrame(const uint8_t* start_frame, bool finger_on) override {
    backgrounds.push_back(finger_on ? -1 : start_frame[0]);
    if (at_background) at_background();
    return true;
  }
  bool StepFramePair(uint8_t* record, int* finger_on) override {
    output_[0] = record[0];
    *finger_on = record[kScriptRecordBytes - 1] != 0 ? 1 : 0;
    return true;
  }
  uint8_t* OutputImage() override { return output_.data(); }

  std::vector<uint8_t> output_;
  bool streaming_ = false;
};

std::vector<uint8_t> Pair(uint8_t mark, bool finger) {
  std::vector<uint8_t> record(kScriptRecordBytes, 0);
  record[0] = mark;
  record[kScriptRecordBytes - 1] = finger ? 1 : 0;
  return record;
}

struct StepOutcome {
  int result;
  int stop;
  int mark;  // first output byte when a pair was yielded, else -1
};

StepOutcome NextFrame(ScriptedSensor& sensor) {
  uint8_t* image = nullptr;
  int finger = 0, stop = 0;
  const int r =
      sensor.GetNextFrame(&image, nullptr, nullptr, nullptr, &finger, nullptr, &stop, nullptr);
  return {r, stop, image != nullptr ? image[0] : -1};
}

StepOutcome PollFrame(ScriptedSensor& sensor) {
  uint8_t* image = nullptr;
  int finger = 0, stop = 0;
  const int r = sensor.PollAutoCapture(&image, nullptr, nullptr, &finger, &stop);
  return {r, stop, image != nullptr ? image[0] : -1};
}

TEST(FramePairSensorTest, AFailedStartFrameGoesOnWhiteOrRefusesAsTheTraitsSay) {
  struct Case {
    const char* why;
    FailedStartFrame rule;
    int start_read;
    int started;
    std::vector<int> backgrounds;
  } cases[] = {
      {"a read start frame is the background", FailedStartFrame::kWhiteBackground, 1, 1, {0x20}},
      {"a read start frame is the background", FailedStartFrame::kRefusesCapture, 1, 1, {0x20}},
      {"an unread start frame leaves a white background",
       FailedStartFrame::kWhiteBackground,
       0,
       1,
       {255}},
      {"an unread start frame starts nothing", FailedStartFrame::kRefusesCapture, 0, 0, {}},
  };
  for (const Case& c : cases) {
    for (bool automatic : {false, true}) {
      platform::FakeClock clock;
      LinkScript s;
      s.start_read = c.start_read;
      FramePairTraits traits = ScriptTraits();
      traits.failed_start_frame = c.rule;
      ScriptedSensor sensor(traits, &s, clock);
      const int started = automatic ? sensor.StartAutoCapture() : sensor.StartStreaming();
      EXPECT_EQ(started, c.started) << c.why << (automatic ? " (automatic)" : " (stream)");
      EXPECT_EQ(sensor.backgrounds, c.backgrounds) << c.why;
      EXPECT_EQ(s.stream_threads_started + s.auto_threads_started, c.started) << c.why;
      EXPECT_EQ(sensor.background_taken(), c.started == 1) << c.why;
      (void)(automatic ? sensor.StopAutoCapture() : sensor.StopStreaming(0));
    }
  }
}

TEST(FramePairSensorTest, ACaptureThreadThatFailsToStartIsReportedOnlyWhereTheTraitsCheck) {
  struct Case {
    bool checks;
    int thread_start;
    int started;
  } cases[] = {{true, 1, 1}, {true, 0, 0}, {false, 1, 1}, {false, 0, 1}};
  for (const Case& c : cases) {
    platform::FakeClock clock;
    LinkScript s;
    s.thread_start = c.thread_start;
    FramePairTraits traits = ScriptTraits();
    traits.checks_capture_thread_start = c.checks;
    ScriptedSensor sensor(traits, &s, clock);
    EXPECT_EQ(sensor.StartStreaming(), c.started) << c.checks << c.thread_start;
    (void)sensor.StopStreaming(0);
    EXPECT_EQ(sensor.StartAutoCapture(), c.started) << c.checks << c.thread_start;
    (void)sensor.StopAutoCapture();
    EXPECT_EQ(s.stream_threads_started, 1);
    EXPECT_EQ(s.auto_threads_started, 1);
  }
}

// The capture thread ended with two pairs still in the ring: both are handed out, and only the
// sixth step in a row that finds the thread gone stops the capture.
TEST(FramePairSensorTest, PairsLeftByAnEndedThreadComeOutBeforeTheSixthStepStops) {
  for (bool automatic : {false, true}) {
    platform::FakeClock clock;
    LinkScript s;
    ScriptedSensor sensor(ScriptTraits(), &s, clock);
    ASSERT_EQ(automatic ? sensor.StartAutoCapture() : sensor.StartStreaming(), 1);
    s.ring = {Pair(0x31, false), Pair(0x32, false)};
    s.thread_running = false;
    const auto step = [&] { return automatic ? PollFrame(sensor) : NextFrame(sensor); };
    const StepOutcome first = step();
    EXPECT_EQ(first.result, 1);
    EXPECT_EQ(first.mark, 0x31);
    EXPECT_EQ(first.stop, 0);
    const StepOutcome second = step();
    EXPECT_EQ(second.mark, 0x32);
    EXPECT_EQ(second.stop, 0);
    for (int i = 3; i <= 5; ++i) {
      const StepOutcome empty = step();
      EXPECT_EQ(empty.result, 0) << i;
      EXPECT_EQ(empty.stop, 0) << "step " << i << " still waits";
    }
    const StepOutcome sixth = step();
    EXPECT_EQ(sixth.result, 0);
    EXPECT_EQ(sixth.stop, 1) << "the sixth step without the thread stops";

    // A thread that runs again between steps restarts the count.
    (void)(automatic ? sensor.StopAutoCapture() : sensor.StopStreaming(0));
    s.thread_running = true;
    ASSERT_EQ(automatic ? sensor.StartAutoCapture() : sensor.StartStreaming(), 1);
    for (int i = 0; i < 5; ++i) {
      s.thread_running = false;
      EXPECT_EQ(step().stop, 0);
    }
    s.thread_running = true;
    EXPECT_EQ(step().stop, 0);
    s.thread_running = false;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(step().stop, 0) << "the count started again";
    EXPECT_EQ(step().stop, 1);
  }
}

TEST(FramePairSensorTest, AStreamStopsAtItsTimeoutWhileAutomaticCaptureWaitsForAFinger) {
  platform::FakeClock clock;
  LinkScript s;
  ScriptedSensor sensor(ScriptTraits(), &s, clock);
  ASSERT_EQ(sensor.SetTimeout(1000), 0);
  ASSERT_EQ(sensor.StartStreaming(), 1);
  EXPECT_EQ(NextFrame(sensor).stop, 0);
  clock.Advance(1000);
  s.ring = {Pair(0x41, true)};
  const StepOutcome late = NextFrame(sensor);
  EXPECT_EQ(late.stop, 1);
  EXPECT_EQ(late.result, 1) << "the pair found with the stop is still handed out";
  EXPECT_EQ(late.mark, 0x41);
  (void)sensor.StopStreaming(0);

  ASSERT_EQ(sensor.StartAutoCapture(), 1);
  clock.Advance(100000);
  EXPECT_EQ(PollFrame(sensor).stop, 0) << "no timeout";
  sensor.RaiseStop();
  EXPECT_EQ(PollFrame(sensor).stop, 1);
  (void)sensor.StopAutoCapture();
}

// A reported stop that lifts again (the timeout raised in the middle of a stream) continues the
// count of gone-thread steps or starts it again.
TEST(FramePairSensorTest, AStopThatLiftsKeepsOrRestartsTheGoneThreadCountAsTheTraitsSay) {
  for (bool restarts : {true, false}) {
    platform::FakeClock clock;
    LinkScript s;
    FramePairTraits traits = ScriptTraits();
    traits.stop_restarts_thread_gone_count = restarts;
    ScriptedSensor sensor(traits, &s, clock);
    ASSERT_EQ(sensor.SetTimeout(1000), 0);
    ASSERT_EQ(sensor.StartStreaming(), 1);
    s.thread_running = false;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(NextFrame(sensor).stop, 0);
    clock.Advance(1000);
    ASSERT_EQ(NextFrame(sensor).stop, 1);
    ASSERT_EQ(sensor.SetTimeout(100000), 0);
    int steps_to_stop = 0;
    while (NextFrame(sensor).stop == 0 && steps_to_stop < 10) ++steps_to_stop;
    EXPECT_EQ(steps_to_stop + 1, restarts ? 6 : 3);
    (void)sensor.StopStreaming(0);
  }
}

TEST(FramePairSensorTest, AFingerAtTheStreamStartIsRefusedOnlyWithTheCheckWhereTheTraitsSay) {
  struct Case {
    bool refuses;
    int check;
    int started;
  } cases[] = {{true, 1, kFingerOnSensor}, {true, 0, 1}, {false, 1, 1}, {false, 0, 1}};
  for (const Case& c : cases) {
    platform::FakeClock clock;
    LinkScript s;
    s.start_finger = 1;
    FramePairTraits traits = ScriptTraits();
    traits.refuses_finger_at_stream_start = c.refuses;
    ScriptedSensor sensor(traits, &s, clock);
    sensor.SetFingerOnCheck(c.check);
    EXPECT_EQ(sensor.StartStreaming(), c.started) << c.refuses << c.check;
    EXPECT_EQ(s.stream_threads_started, c.started == 1 ? 1 : 0);
    if (c.started == 1) {
      EXPECT_EQ(sensor.backgrounds, std::vector<int>{-1}) << "an estimate";
    }
    EXPECT_FALSE(sensor.background_taken()) << "a finger is no finger-free background";
    (void)sensor.StopStreaming(0);
    // The single capture ends at once with the refusal.
    uint8_t* image = nullptr;
    EXPECT_EQ(sensor.CaptureImage(&image, nullptr, nullptr),
              c.started == kFingerOnSensor ? kFingerOnSensor : 0);
  }
}

TEST(FramePairSensorTest, CaptureImageReturnsTheFirstPairWithAFinger) {
  platform::FakeClock clock;
  LinkScript s;
  s.ring = {Pair(0x51, false), Pair(0x52, false), Pair(0x53, true), Pair(0x54, true)};
  ScriptedSensor sensor(ScriptTraits(), &s, clock);
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  ASSERT_EQ(sensor.CaptureImage(&image, &width, &height), 1);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image[0], 0x53);
  EXPECT_EQ(width, kScriptImageSide);
  EXPECT_EQ(height, kScriptImageSide);
  EXPECT_EQ(s.ring.size(), 1u);
  EXPECT_EQ(s.flags_sent.back(), kSensorFlagsCleared) << "the sensor is off after the capture";
}

TEST(FramePairSensorTest, TheFingerTestBelievesAnUnreadFrameOnlyWhereTheTraitsSay) {
  struct Case {
    bool needs_read;
    int read;
    int finger;
    int on;
  } cases[] = {{true, 1, 1, 1}, {true, 0, 1, 0}, {false, 0, 1, 1}, {false, 1, 0, 0}};
  for (const Case& c : cases) {
    platform::FakeClock clock;
    LinkScript s;
    s.single_read = c.read;
    s.single_finger = c.finger;
    FramePairTraits traits = ScriptTraits();
    traits.finger_test_needs_frame_read = c.needs_read;
    ScriptedSensor sensor(traits, &s, clock);
    s.flags_sent.clear();
    EXPECT_EQ(sensor.IsFingerOn(), c.on) << c.needs_read << c.read << c.finger;
    EXPECT_EQ(s.flags_sent, (std::vector<SensorFlags>{kSensorFlagsCapturing, kSensorFlagsCleared}));
  }
}

TEST(FramePairSensorTest, TheModelFlagIsClearedOnlyWhereTheTraitsSay) {
  for (bool clears : {true, false}) {
    platform::FakeClock clock;
    LinkScript s;
    FramePairTraits traits = ScriptTraits();
    traits.clears_model_flag = clears;
    ScriptedSensor sensor(traits, &s, clock);
    int model_flag = 9, finger = 9;
    (void)sensor.GetNextFrame(nullptr, nullptr, nullptr, nullptr, &finger, &model_flag, nullptr,
                              nullptr);
    EXPECT_EQ(model_flag, clears ? 0 : 9);
    EXPECT_EQ(finger, 0) << "the other outs are cleared either way";
  }
}

// An abort, or a stream out of time, on a link whose last request failed sends no sensor-off on
// the way out; a plain stop or an abort on a sound link does.
TEST(FramePairSensorTest, AnAbortOnAFailingLinkLeavesTheSensorAsItIs) {
  struct Case {
    bool abort;
    bool failing;
    bool out_of_time;  // a stream only: automatic capture has no time limit
    bool cleared;
  } cases[] = {{false, false, false, true}, {false, true, false, true}, {true, false, false, true},
               {true, true, false, false},  {false, false, true, true}, {false, true, true, false}};
  for (const Case& c : cases) {
    for (bool automatic : {false, true}) {
      if (automatic && c.out_of_time) continue;
      platform::FakeClock clock;
      LinkScript s;
      ScriptedSensor sensor(ScriptTraits(), &s, clock);
      ASSERT_EQ(sensor.SetTimeout(1000), 0);
      ASSERT_EQ(automatic ? sensor.StartAutoCapture() : sensor.StartStreaming(), 1);
      if (c.abort) sensor.RaiseStop();
      if (c.out_of_time) clock.Advance(1000);
      s.control_failing = c.failing;
      s.flags_sent.clear();
      (void)(automatic ? sensor.StopAutoCapture() : sensor.StopStreaming(0));
      EXPECT_EQ(s.flags_sent.size(), c.cleared ? 1u : 0u)
          << c.abort << c.failing << c.out_of_time << (automatic ? " automatic" : " stream");
    }
  }
}

// Every control request of the device waits out its transfer timeout. Whatever the capture start
// still has in mind once its time is up (the start frame, the capture thread, the sensor-off on
// the way out) would cost another transfer timeout each: the capture ends within its timeout and
// at most the one request under way when the time ran out.
TEST(FramePairSensorTest, HangingRequestsEndACaptureWithinItsTimeoutAndOneTransferTimeout) {
  constexpr platform::Millis kTransferTimeoutMs = 5000;
  struct Variant {
    const char* name;
    FailedStartFrame start_frame;
    StreamStartStopCheck stop_check;
  } variants[] = {
      {"white background, stop event around the start frame", FailedStartFrame::kWhiteBackground,
       StreamStartStopCheck::kStopEventAroundStartFrame},
      {"refused start, stop event around the start frame", FailedStartFrame::kRefusesCapture,
       StreamStartStopCheck::kStopEventAroundStartFrame},
      {"white background, stop looked at after the start frame", FailedStartFrame::kWhiteBackground,
       StreamStartStopCheck::kShouldStopAfterStartFrame},
  };
  for (const Variant& v : variants) {
    // Time up during the flags request, during the start frame, and while streaming.
    for (int timeout_ms : {5000, 10000, 12000}) {
      platform::FakeClock clock;
      LinkScript s;
      s.control_failing = true;
      s.start_read = 0;
      const auto hang = [&clock] { clock.Advance(kTransferTimeoutMs); };
      s.at_any_flags = hang;
      s.at_start_frame = hang;
      s.at_thread_stop = hang;  // the thread ends once its request under way gave up
      FramePairTraits traits = ScriptTraits();
      traits.failed_start_frame = v.start_frame;
      traits.stream_start_stop_check = v.stop_check;
      ScriptedSensor sensor(traits, &s, clock);
      ASSERT_EQ(sensor.SetTimeout(timeout_ms), 0);
      const platform::Millis began = clock.NowMs();
      uint8_t* image = nullptr;
      EXPECT_EQ(sensor.CaptureImage(&image, nullptr, nullptr), 0) << v.name << ", " << timeout_ms;
      EXPECT_LE(clock.NowMs() - began, timeout_ms + kTransferTimeoutMs)
          << v.name << ", timeout " << timeout_ms << " ms";
    }
  }
}

TEST(FramePairSensorTest, AClosedObjectTakesNoCaptureAndTouchesNoLink) {
  platform::FakeClock clock;
  LinkScript s;
  s.open_ok = false;
  ScriptedSensor sensor(ScriptTraits(), &s, clock);
  EXPECT_EQ(sensor.open_index(), -1);
  EXPECT_EQ(sensor.StartStreaming(), 0);
  EXPECT_EQ(sensor.StartAutoCapture(), 0);
  EXPECT_EQ(sensor.IsFingerOn(), 0);
  EXPECT_EQ(sensor.ReadDeviceSettings(), 0);
  char serial[8];
  EXPECT_EQ(sensor.ReadSerial(serial, 8), 0);
  EXPECT_TRUE(s.flags_sent.empty());
  EXPECT_EQ(s.stream_threads_started + s.auto_threads_started, 0);
}

// Where a stream start looks for an abort, and whether a capture already out of time may start.
TEST(FramePairSensorTest, AStreamStartLooksForAnAbortWhereTheTraitsSay) {
  enum class When { kAtCaptureFlags, kAtStartFrame, kAtBackground };
  enum class What { kAbort, kTimeout };
  struct Case {
    const char* why;
    StreamStartStopCheck check;
    When when;
    What what;
    int start_frames_read;
    int backgrounds;
    int started;
  } cases[] = {
      {"an abort before the start frame sends nothing more",
       StreamStartStopCheck::kStopEventAroundStartFrame, When::kAtCaptureFlags, What::kAbort, 0, 0,
       0},
      {"the start frame is read before the abort is looked at",
       StreamStartStopCheck::kShouldStopAfterStartFrame, When::kAtCaptureFlags, What::kAbort, 1, 0,
       0},
      {"a capture out of time after its start frame starts no stream",
       StreamStartStopCheck::kShouldStopAfterStartFrame, When::kAtStartFrame, What::kTimeout, 1, 0,
       0},
      {"a start out of time before its start frame sends nothing more",
       StreamStartStopCheck::kStopEventAroundStartFrame, When::kAtCaptureFlags, What::kTimeout, 0,
       0, 0},
      {"a start out of time after its start frame starts no stream",
       StreamStartStopCheck::kStopEventAroundStartFrame, When::kAtStartFrame, What::kTimeout, 1, 1,
       0},
      {"an abort while the background is taken is seen after it",
       StreamStartStopCheck::kStopEventAroundStartFrame, When::kAtBackground, What::kAbort, 1, 1,
       0},
      {"after the background nothing is looked at: the stream starts",
       StreamStartStopCheck::kShouldStopAfterStartFrame, When::kAtBackground, What::kAbort, 1, 1,
       1},
  };
  for (const Case& c : cases) {
    platform::FakeClock clock;
    LinkScript s;
    FramePairTraits traits = ScriptTraits();
    traits.stream_start_stop_check = c.check;
    ScriptedSensor sensor(traits, &s, clock);
    ASSERT_EQ(sensor.SetTimeout(1000), 0);
    const std::function<void()> act = [&] {
      if (c.what == What::kAbort) sensor.RaiseStop();
      if (c.what == What::kTimeout) clock.Advance(1000);
    };
    if (c.when == When::kAtCaptureFlags) s.at_capture_flags = act;
    if (c.when == When::kAtStartFrame) s.at_start_frame = act;
    if (c.when == When::kAtBackground) sensor.at_background = act;
    EXPECT_EQ(sensor.StartStreaming(), c.started) << c.why;
    EXPECT_EQ(s.start_frames_read, c.start_frames_read) << c.why;
    EXPECT_EQ(static_cast<int>(sensor.backgrounds.size()), c.backgrounds) << c.why;
    EXPECT_EQ(s.stream_threads_started, c.started) << c.why;
    (void)sensor.StopStreaming(0);
  }
}

TEST(FramePairSensorTest, AStreamStartClearsTheLastFakeVerdictOnlyWhereTheTraitsSay) {
  for (bool resets : {true, false}) {
    platform::FakeClock clock;
    LinkScript s;
    FramePairTraits traits = ScriptTraits();
    traits.stream_start_resets_fake_verdict = resets;
    ScriptedSensor sensor(traits, &s, clock);
    sensor.SetFakeVerdict(1);
    ASSERT_EQ(sensor.StartStreaming(), 1);
    EXPECT_EQ(sensor.fake_verdict(), resets ? 0 : 1) << resets;
    (void)sensor.StopStreaming(0);
  }
}

// A model without automatic capture answers as the plain sensor does and touches no link.
TEST(FramePairSensorTest, WithoutAutomaticCaptureItsOperationsAnswerAsASensorWithoutIt) {
  platform::FakeClock clock;
  LinkScript s;
  s.ring = {Pair(0x61, true)};
  FramePairTraits traits = ScriptTraits();
  traits.automatic_capture = false;
  ScriptedSensor sensor(traits, &s, clock);
  const size_t flags_before = s.flags_sent.size();
  EXPECT_EQ(sensor.StartAutoCapture(), -1);
  uint8_t kept = 0;
  uint8_t* image = &kept;
  int width = 5, finger = 5, stop = 5;
  EXPECT_EQ(sensor.PollAutoCapture(&image, &width, nullptr, &finger, &stop), 0);
  EXPECT_EQ(image, &kept) << "outs as the caller gave them";
  EXPECT_EQ(width, 5);
  EXPECT_EQ(finger, 5);
  EXPECT_EQ(stop, 5);
  EXPECT_EQ(sensor.StopAutoCapture(), 0);
  EXPECT_EQ(s.auto_threads_started, 0);
  EXPECT_EQ(s.start_frames_read, 0);
  EXPECT_EQ(s.flags_sent.size(), flags_before);
  EXPECT_EQ(s.ring.size(), 1u) << "no pair taken";
}

// The single-image capture loop: its pauses between steps, and when it gives up on an empty ring:
// only once the capture thread has ended (while it runs, a late pair is waited for).
TEST(FramePairSensorTest, TheCaptureLoopPacesAndGivesUpAsTheTraitsSay) {
  const CapturePacing after_verdict{};  // 10 ms after a step without finger or stop
  const CapturePacing every_step{
      .after_frame_ms = 10, .after_empty_ms = 1, .pauses_every_step = true, .max_empty_steps = 3};
  // Far more empty steps of 1 ms than the pacing gives up after, had the thread ended.
  constexpr int kEmptyStepsTimeoutMs = 50;
  struct Case {
    const char* why;
    CapturePacing pacing;
    bool clears_outs;
    std::deque<std::vector<uint8_t>> ring;
    int result;
    platform::Millis slept;
    bool outs_kept;
    bool thread_running = true;
    int timeout_ms = 0;
  } cases[] = {
      {"only the steps before the finger pause, empty or not",
       after_verdict,
       true,
       {Pair(1, false), {}, Pair(3, true)},
       1,
       20,
       false},
      {"every step pauses, the finger's too",
       every_step,
       true,
       {Pair(1, false), Pair(2, false), Pair(3, true)},
       1,
       30,
       false},
      {"empty steps pause briefly; a frame restarts their count",
       every_step,
       true,
       {Pair(1, false), {}, {}, {}, {}, Pair(2, false), {}, {}, {}, {}, Pair(3, true)},
       1,
       38,
       false},
      {"the fifth empty step in a row after the thread ended gives up",
       every_step,
       false,
       {},
       -1,
       4,
       true,
       false},
      {"a capture that gives up clears the outs where the traits say",
       every_step,
       true,
       {},
       -1,
       4,
       false,
       false},
      {"empty steps go on while the thread runs, until the capture's timeout",
       every_step,
       false,
       {},
       0,
       kEmptyStepsTimeoutMs + 1,
       true,
       true,
       kEmptyStepsTimeoutMs},
  };
  for (const Case& c : cases) {
    platform::FakeClock clock;
    LinkScript s;
    s.ring = c.ring;
    FramePairTraits traits = ScriptTraits();
    traits.capture_pacing = c.pacing;
    traits.failed_capture_clears_outs = c.clears_outs;
    ScriptedSensor sensor(traits, &s, clock);
    s.thread_running = c.thread_running;
    ASSERT_EQ(sensor.SetTimeout(c.timeout_ms), 0);
    uint8_t kept = 0;
    uint8_t* image = &kept;
    int width = 7, height = 7;
    const platform::Millis slept_before = clock.SleptMs();
    EXPECT_EQ(sensor.CaptureImage(&image, &width, &height), c.result) << c.why;
    EXPECT_EQ(clock.SleptMs() - slept_before, c.slept) << c.why;
    if (c.result == 1) {
      ASSERT_NE(image, nullptr) << c.why;
      EXPECT_EQ(image[0], c.ring.back()[0]) << c.why;
      EXPECT_EQ(width, kScriptImageSide) << c.why;
    } else {
      EXPECT_EQ(image == &kept && width == 7 && height == 7, c.outs_kept) << c.why;
      if (!c.outs_kept) {
        EXPECT_EQ(image, nullptr) << c.why;
      }
    }
    EXPECT_EQ(s.flags_sent.back(), kSensorFlagsCleared) << c.why;
  }
}

TEST(PresenceWindowsTest, CountsTheWindowsWhoseVarianceReachesTheThreshold) {
  const PresenceWindows windows{{24, 48, 72}, {24, 48, 72}, kScriptImageSide};
  std::vector<uint8_t> image(kScriptImageSide * kScriptImageSide, 100);
  // Stripes of 0 and 200 on a quarter of the centre window's samples, where no other window
  // samples (the windows overlap): variance 2500 there, none elsewhere.
  for (int y = 40; y < 56; ++y)
    for (int x = 40; x < 56; x += 2) image[y * kScriptImageSide + x] = (x / 2) % 2 ? 200 : 0;
  const PresenceMeasure measure = MeasurePresenceWindows(image.data(), windows, 2500);
  EXPECT_EQ(measure.windows, 1);
  EXPECT_DOUBLE_EQ(measure.mean_sum, 900.0);
  EXPECT_EQ(MeasurePresenceWindows(image.data(), windows, 2501).windows, 0);
}

}  // namespace
}  // namespace sensor::frame_pair

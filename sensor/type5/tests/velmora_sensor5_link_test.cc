// The type-5 model's capture starts over a scripted link: the rules of its traits record (a start
// frame that was not read still starts the capture on a white background; a capture thread that
// does not start fails the start), and single frames whose read failed: their finger flag says
// nothing, so neither the finger test nor the raw-frame capture acts on it; and the stop rules of
// its stream steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "sensor/type5/frame_geometry.h"
#include "sensor/type5/type5_transport.h"
#include "sensor/type5/velmora_sensor5.h"

namespace sensor::type5 {
namespace {

struct Type5LinkScript {
  int start_read = 1;
  int single_read = 1;
  int single_finger = 0;
  int single_reads = 0;
  int thread_start = 1;
  int threads_started = 0;
  bool thread_running = true;
};

class ScriptedType5Link : public Type5Transport {
 public:
  explicit ScriptedType5Link(Type5LinkScript* s) : s_(s) {}
  int Open(int) override { return 1; }
  int Close() override { return 1; }
  int ReadUsbSpeed() override { return 1; }
  int ReadEeprom(int, uint8_t*, int) override { return 0; }
  void ApplySensorSettings(const SensorSettingPairs&) override {}
  void SetSensitivityIndex(int) override {}
  int SetSensorFlags(const frame_pair::SensorFlags&) override { return 1; }
  int ReadDeviceInfo(uint8_t*) override { return 1; }
  int WriteDeviceInfo(const uint8_t*) override { return 1; }
  int ReadIdBlock(uint8_t*) override { return 1; }
  int WriteIdBlock(const uint8_t*) override { return 1; }
  int SetModeCC(int) override { return 1; }
  int GetModeCC() override { return 0; }
  void SetAutoModeCC(int) override {}
  int GetAutoModeCC() override { return 0; }
  int IsAutoCaptureSupported() override { return 1; }
  int StartC4() override { return 1; }
  int ReadCA(int*, int*) override { return 1; }
  int StopC4() override { return 1; }
  const char* GetDevicePath() override { return "scripted:type5"; }
  int64_t GetDeviceHandle() override { return 5; }
  int CaptureFrame(uint8_t*, int* finger) override {
    ++s_->single_reads;
    *finger = s_->single_finger;
    return s_->single_read;
  }
  int CaptureFrameForStream(uint8_t* frame, int* finger, const StopCheck&) override {
    *finger = 0;
    // A frame that was read is dark; one that was not stays as the model left it.
    if (s_->start_read != 0) std::fill_n(frame, kRawSize, uint8_t{40});
    return s_->start_read;
  }
  void SetCaptureMode(int) override {}
  int StartStreamThread() override { return ++s_->threads_started, s_->thread_start; }
  int StopStreamThread() override { return 1; }
  int StartAutoCaptureThread() override { return ++s_->threads_started, s_->thread_start; }
  int StopAutoCaptureThread() override { return 1; }
  bool CaptureThreadRunning() override { return s_->thread_running; }
  int GetLatestFrame(uint8_t*) override { return 0; }
  int GetMultiFrameSet(uint8_t* const[4], int[8]) override { return 0; }
  bool CroppedWindow() override { return false; }
  int32_t SensorSettingValue() override { return 420; }

 private:
  Type5LinkScript* s_;
};

std::unique_ptr<CVelmoraSensor5> Type5OnScript(Type5LinkScript* s,
                                               platform::Clock& clock = platform::SystemClock()) {
  return std::make_unique<CVelmoraSensor5>(0, std::make_unique<ScriptedType5Link>(s), clock);
}

int StreamStop(CVelmoraSensor5& sensor) {
  uint8_t* image = nullptr;
  int finger = 0, stop = 0;
  (void)sensor.GetNextFrame(&image, nullptr, nullptr, nullptr, &finger, nullptr, &stop, nullptr);
  return stop;
}

TEST(Type5LinkTest, AStartFrameThatWasNotReadStartsTheCaptureOnAWhiteBackground) {
  for (int read : {1, 0}) {
    Type5LinkScript s;
    s.start_read = read;
    auto sensor = Type5OnScript(&s);
    ASSERT_EQ(sensor->StartStreaming(), 1) << read;
    const uint8_t* background = sensor->frame_step().background_frame();
    const uint8_t level = read != 0 ? 40 : 255;
    EXPECT_TRUE(std::all_of(background, background + kRawSize, [level](uint8_t p) {
      return p == level;
    })) << (read != 0 ? "the frame read" : "a blank frame");
    EXPECT_TRUE(sensor->background_taken());
    (void)sensor->StopStreaming(0);
    EXPECT_EQ(s.threads_started, 1);
  }
}

TEST(Type5LinkTest, ACaptureThreadThatDoesNotStartFailsTheStart) {
  Type5LinkScript s;
  s.thread_start = 0;
  auto sensor = Type5OnScript(&s);
  EXPECT_EQ(sensor->StartStreaming(), 0);
  (void)sensor->StopStreaming(0);
  EXPECT_EQ(sensor->StartAutoCapture(), 0);
  (void)sensor->StopAutoCapture();
  EXPECT_EQ(s.threads_started, 2);
}

// The link may leave any flag behind a failed read; only a frame that was read tells.
TEST(Type5LinkTest, TheFingerTestBelievesOnlyTheFlagOfAFrameThatWasRead) {
  struct Case {
    int read;
    int finger;
    int on;
  } cases[] = {{1, 1, 1}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}};
  for (const Case& c : cases) {
    Type5LinkScript s;
    s.single_read = c.read;
    s.single_finger = c.finger;
    EXPECT_EQ(Type5OnScript(&s)->IsFingerOn(), c.on) << c.read << c.finger;
  }
}

// A failed read is no finger-free frame: the capture ends there and reports no frame (the blank
// buffer is still copied, as after thirty frames with a finger).
TEST(Type5LinkTest, ARawFrameWhoseReadFailedIsNoFingerFreeFrame) {
  struct Case {
    int read;
    int finger;
    int result;
    int reads;
    const char* reason;
  } cases[] = {
      {1, 0, 1, 1, "a finger-free frame at the first read"},
      {1, 1, 0, 30, "a finger on every frame"},
      {0, 0, 0, 1, "the read failed: no frame at all"},
      {0, 1, 0, 1, "the read failed: its flag is not looked at"},
  };
  for (const Case& c : cases) {
    Type5LinkScript s;
    s.single_read = c.read;
    s.single_finger = c.finger;
    auto sensor = Type5OnScript(&s);
    std::vector<uint8_t> raw(kRawSize, 0);
    int width = 0, height = 0;
    EXPECT_EQ(sensor->CaptureRawFrame(raw.data(), &width, &height), c.result) << c.reason;
    EXPECT_EQ(s.single_reads, c.reads) << c.reason;
    EXPECT_EQ(width, kRawWidth) << c.reason;
    EXPECT_EQ(height, kRawHeight) << c.reason;
  }
}

// A step that reports a stop starts the count of steps that found the capture thread gone
// again: once the stop lifts (the timeout raised mid-stream), the capture still grants the thread
// its five steps instead of ending early on the steps counted before the stop.
TEST(Type5LinkTest, AStoppedStepStartsTheGoneThreadCountAgain) {
  platform::FakeClock clock;
  Type5LinkScript s;
  auto sensor = Type5OnScript(&s, clock);
  ASSERT_EQ(sensor->SetTimeout(1000), 0);
  ASSERT_EQ(sensor->StartStreaming(), 1);
  s.thread_running = false;
  for (int i = 0; i < 4; ++i) ASSERT_EQ(StreamStop(*sensor), 0) << "step " << i + 1;
  clock.Advance(1000);
  ASSERT_EQ(StreamStop(*sensor), 1) << "out of time";
  ASSERT_EQ(sensor->SetTimeout(100000), 0);
  int steps = 1;
  while (StreamStop(*sensor) == 0 && steps < 10) ++steps;
  EXPECT_EQ(steps, 6) << "steps after the stop lifted until the gone thread ends the stream";
  (void)sensor->StopStreaming(0);
}

}  // namespace
}  // namespace sensor::type5

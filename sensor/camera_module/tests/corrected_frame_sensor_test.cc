// The camera-module core against a fake link and a scripted model, no bus:
// the device-memory results and the requests they send, the order of the
// sensor switch around finger tests and raw captures, the raw-capture try
// limit, the image-change rule of single captures, and the switch-off when
// the object goes.
#include "sensor/camera_module/corrected_frame_sensor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "sensor/camera_module/image_checks.h"

namespace sensor::camera_module {
namespace {

// Records every call as a short line and answers with `result`.
class RecordingLink final : public CameraModuleLink {
 public:
  explicit RecordingLink(std::vector<std::string>* log) : log_(log) {}
  int Close() override { return Note("close"); }
  int SetSensorOn(int on) override { return Note("sensor " + std::to_string(on)); }
  int ReadDeviceInfo(uint8_t* info) override {
    info[0] = 0x12, info[1] = 0x34;
    return Note("read info");
  }
  int WriteDeviceInfo(const uint8_t*) override { return Note("write info"); }
  int ReadIdBlock(uint8_t* block) override {
    for (int i = 0; i < 32; ++i) block[i] = static_cast<uint8_t>('A' + i % 26);
    return Note("read id");
  }
  int WriteIdBlock(const uint8_t*) override { return Note("write id"); }
  const char* GetDevicePath() override { return "fake path"; }
  int64_t GetDeviceHandle() override { return 42; }
  bool DeviceGone() override { return gone; }

  int result = 1;
  bool gone = false;  // the transport found the module gone

 private:
  int Note(std::string line) {
    log_->push_back(std::move(line));
    return result;
  }
  std::vector<std::string>* log_;
};

// A model whose frames are a script: each entry is one frame read, true when
// it holds a finger. Streaming hands out a settled finger on every frame
// whose image is the next of `images`.
class ScriptedModel final : public CorrectedFrameSensor {
 public:
  ScriptedModel(platform::Clock& clock, std::vector<std::string>* log, bool open)
      : CorrectedFrameSensor(clock, std::make_unique<RecordingLink>(log), kTraits),
        log_(log),
        link_(static_cast<RecordingLink&>(link())) {
    if (open) device_index_ = 0;
  }

  static constexpr CameraModuleTraits kTraits{.default_sensitivity = 4, .blank_level = 255};

  int OpenDevice(int) override { return 0; }
  int SetBrightness(int value) override { return brightness_ = value, 1; }
  int SetSensitivity(int level) override { return sensitivity_ = level, 1; }
  int StartStreaming() override {
    log_->push_back("start");
    BeginCapture();
    return AllocateBuffers() ? 1 : 0;
  }
  int StopStreaming(int) override {
    log_->push_back("stop");
    FreeBuffers();
    EndCapture();
    return 1;
  }
  // The core's frame call around the scripted step; unless the reads fail
  // (`failing_reads`), the script ends the capture once it has run out of
  // images.
  int GetNextFrame(uint8_t** image, void* reserved, int* width, int* height, int* finger_on,
                   int* model_flag, int* stop, uint8_t* copy) override {
    const bool ran_out = images.empty() && !reads_fail;
    const int read = CorrectedFrameSensor::GetNextFrame(image, reserved, width, height, finger_on,
                                                        model_flag, stop, copy);
    if (stop != nullptr && !reads_fail) *stop = ran_out ? 1 : 0;
    return read;
  }
  CameraFrameStep StepCameraFrame(int*, uint8_t*) override {
    ++steps;
    // Only a hang would come this far: end it as an abort does.
    if (steps >= kStepGuard) stop_event_.Set();
    if (images.empty() && reads_fail) {
      // Reads that fail at once; after `failing_reads` of them the module is found gone.
      if (failing_reads-- == 0) link_.gone = true;
      return {};
    }
    if (images.empty()) return {};
    std::memcpy(image_.data(), images.front().data(), kImageBytes);
    images.pop_front();
    return {.read = true,
            .image = image_.data(),
            .width = kImageWidth,
            .height = kImageHeight,
            .finger_on = true};
  }

  static constexpr int kStepGuard = 1000;

  RecordingLink& recording_link() { return link_; }
  int steps = 0;
  // Whether the reads fail at once once the images have run out, and how
  // many of them fail before the transport finds the module gone.
  bool reads_fail = false;
  int failing_reads = 0;
  std::deque<bool> frames;  // ReadFingerFrame answers; an empty script fails the read
  std::deque<std::vector<uint8_t>> images;
  bool prepared = true;  // PrepareModule's answer

 protected:
  bool PrepareModule() override {
    log_->push_back("prepare");
    return prepared;
  }
  void ApplyPendingBrightness() override { log_->push_back("brightness"); }
  bool ReadFingerFrame() override {
    log_->push_back("frame");
    if (frames.empty()) return false;
    const bool finger = frames.front();
    frames.pop_front();
    raw_[0] = static_cast<uint8_t>(frames.size());  // which frame the caller got
    return finger;
  }

 private:
  std::vector<std::string>* log_;
  RecordingLink& link_;
};

using Log = std::vector<std::string>;

TEST(CorrectedFrameSensorTest, DeviceMemoryNeedsBuffersAnOpenDeviceAndTheRequestsResult) {
  platform::FakeClock clock;
  struct Case {
    const char* reason;
    bool open;
    int link_result;
    std::function<int(CameraModuleSensor&)> call;
    int expected;
    Log requests;
  };
  uint8_t bytes[32] = {};
  char text[40] = {};
  const Case cases[] = {
      {"info read", true, 1, [&](auto& s) { return s.ReadDeviceInfo(bytes, 2); }, 1, {"read info"}},
      {"info read refused",
       true,
       0,
       [&](auto& s) { return s.ReadDeviceInfo(bytes, 2); },
       0,
       {"read info"}},
      {"info buffer too short",
       true,
       1,
       [&](auto& s) { return s.ReadDeviceInfo(bytes, 1); },
       0,
       {}},
      {"info without a buffer",
       true,
       1,
       [&](auto& s) { return s.ReadDeviceInfo(nullptr, 2); },
       0,
       {}},
      {"info without a device",
       false,
       1,
       [&](auto& s) { return s.ReadDeviceInfo(bytes, 2); },
       0,
       {}},
      {"info write",
       true,
       1,
       [&](auto& s) { return s.WriteDeviceInfo(bytes, 2); },
       1,
       {"write info"}},
      {"info write refused",
       true,
       0,
       [&](auto& s) { return s.WriteDeviceInfo(bytes, 2); },
       0,
       {"write info"}},
      {"info write too short",
       true,
       1,
       [&](auto& s) { return s.WriteDeviceInfo(bytes, 1); },
       0,
       {}},
      {"id write", true, 1, [&](auto& s) { return s.WriteIdBlock(bytes); }, 1, {"write id"}},
      {"id write refused",
       true,
       0,
       [&](auto& s) { return s.WriteIdBlock(bytes); },
       0,
       {"write id"}},
      {"id write without a block",
       true,
       1,
       [&](auto& s) { return s.WriteIdBlock(nullptr); },
       0,
       {}},
      {"id write without a device",
       false,
       1,
       [&](auto& s) { return s.WriteIdBlock(bytes); },
       0,
       {}},
      {"serial", true, 1, [&](auto& s) { return s.ReadSerial(text, 40); }, 1, {"read id"}},
      {"serial refused: not an empty serial",
       true,
       0,
       [&](auto& s) { return s.ReadSerial(text, 40); },
       0,
       {"read id"}},
      {"serial into no room", true, 1, [&](auto& s) { return s.ReadSerial(text, 0); }, 0, {}},
      {"serial without a device", false, 1, [&](auto& s) { return s.ReadSerial(text, 40); }, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Log log;
    ScriptedModel model(clock, &log, c.open);
    model.recording_link().result = c.link_result;
    EXPECT_EQ(c.call(model), c.expected);
    EXPECT_EQ(log, c.requests);
  }
}

TEST(CorrectedFrameSensorTest, SerialCopiesAtMostTheBlockIntoTheCallersRoom) {
  platform::FakeClock clock;
  Log log;
  ScriptedModel model(clock, &log, true);
  char text[40];
  std::memset(text, '#', sizeof text);
  EXPECT_EQ(model.ReadSerial(text, 40), 1);
  EXPECT_EQ(std::string(text, 32), "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF");
  EXPECT_EQ(text[32], '#') << "only the 32 bytes of the block";
  std::memset(text, '#', sizeof text);
  EXPECT_EQ(model.ReadSerial(text, 3), 1);
  EXPECT_EQ(std::string(text, 4), "ABC#") << "no more than the caller's length";
  EXPECT_STREQ(model.GetDevicePath(), "fake path");
  EXPECT_EQ(model.GetDeviceHandle(), 42);
}

TEST(CorrectedFrameSensorTest, StoredSettingsOutOfRangeReadAsMinusOne) {
  platform::FakeClock clock;
  Log log;
  ScriptedModel model(clock, &log, true);
  EXPECT_EQ(model.GetSensitivity(), 4) << "the traits' default";
  EXPECT_EQ(model.GetBrightness(), CameraModuleSensor::kDefaultBrightness);
  for (int value : {-1, 8, 256}) {
    model.SetSensitivity(value);
    model.SetBrightness(value);
    EXPECT_EQ(model.GetSensitivity(), value >= 0 && value <= 7 ? value : -1) << value;
    EXPECT_EQ(model.GetBrightness(), value >= 0 && value <= 255 ? value : -1) << value;
  }
}

TEST(CorrectedFrameSensorTest, FingerTestSwitchesTheSensorAroundOneFrame) {
  platform::FakeClock clock;
  struct Case {
    const char* reason;
    std::deque<bool> frames;
    int expected;
  };
  const Case cases[] = {
      {"a finger", {true}, 1},
      {"no finger", {false}, 0},
      {"a failed read", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Log log;
    ScriptedModel model(clock, &log, true);
    model.frames = c.frames;
    EXPECT_EQ(model.IsFingerOn(), c.expected);
    EXPECT_EQ(log, (Log{"prepare", "sensor 1", "brightness", "frame", "sensor 0"}));
  }
  Log log;
  ScriptedModel closed(clock, &log, false);
  closed.frames = {true};
  EXPECT_EQ(closed.IsFingerOn(), 0);
  EXPECT_TRUE(log.empty()) << "nothing is sent without a device";
}

// A module that refused its preparation is neither lit nor read, in the
// finger test and the raw capture alike.
TEST(CorrectedFrameSensorTest, RefusedPreparationEndsTheOperationBeforeTheSensorIsLit) {
  platform::FakeClock clock;
  Log log;
  ScriptedModel model(clock, &log, true);
  model.prepared = false;
  model.frames = {true, false};
  EXPECT_EQ(model.IsFingerOn(), 0);
  std::vector<uint8_t> frame(kFrameBytes);
  EXPECT_EQ(model.CaptureRawFrame(frame.data(), nullptr, nullptr), 0);
  EXPECT_EQ(log, (Log{"prepare", "prepare"}));
}

TEST(CorrectedFrameSensorTest, RawCaptureEndsOnAFrameWithoutAFingerOrFailsAfterThirty) {
  platform::FakeClock clock;
  constexpr int kTries = CorrectedFrameSensor::kRawFrameTries;
  struct Case {
    const char* reason;
    std::deque<bool> frames;
    int expected;
    int frames_read;
  };
  const Case cases[] = {
      {"first frame bare", {false}, 1, 1},
      {"finger lifted on the third", {true, true, false, true}, 1, 3},
      {"a failed read ends it too", {true}, 1, 2},
      {"a finger on every try", std::deque<bool>(kTries + 5, true), 0, kTries},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Log log;
    ScriptedModel model(clock, &log, true);
    model.frames = c.frames;
    std::vector<uint8_t> frame(kFrameBytes, 0xEE);
    int width = 0, height = 0;
    EXPECT_EQ(model.CaptureRawFrame(frame.data(), &width, &height), c.expected);
    EXPECT_EQ(std::count(log.begin(), log.end(), "frame"), c.frames_read);
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(Log(log.begin(), log.begin() + 3), (Log{"prepare", "sensor 1", "brightness"}));
    EXPECT_EQ(log.back(), "sensor 0");
    EXPECT_EQ(width, kFrameWidth);
    EXPECT_EQ(height, kFrameHeight);
    // The raw frame of the last read reaches the caller.
    EXPECT_EQ(frame[0], static_cast<uint8_t>(c.frames.size() -
                                             std::min<size_t>(c.frames.size(), c.frames_read)));
  }
  Log log;
  ScriptedModel model(clock, &log, true);
  EXPECT_EQ(model.CaptureRawFrame(nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(log.empty());
}

// The frame call clears every out, then writes the image, its size and the
// finger flag only from a step that read a frame.
TEST(CorrectedFrameSensorTest, FrameCallWritesItsOutsFromTheStep) {
  platform::FakeClock clock;
  Log log;
  ScriptedModel model(clock, &log, true);
  std::vector<uint8_t> print(kImageBytes, 77);
  model.images = {print};
  uint8_t* image = nullptr;
  int width = -1, height = -1, finger = -1, stop = -1;
  EXPECT_EQ(model.GetNextFrame(&image, nullptr, &width, &height, &finger, nullptr, &stop, nullptr),
            1);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image[0], 77);
  EXPECT_EQ(width, kImageWidth);
  EXPECT_EQ(height, kImageHeight);
  EXPECT_EQ(finger, 1);
  uint8_t dummy = 0;
  image = &dummy;
  width = height = finger = -1;
  EXPECT_EQ(model.GetNextFrame(&image, nullptr, &width, &height, &finger, nullptr, &stop, nullptr),
            0);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
  EXPECT_EQ(finger, 0);
  EXPECT_EQ(
      model.GetNextFrame(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0)
      << "every out may be left out";
}

TEST(CorrectedFrameSensorTest, SingleCapturesInsistOnAChangedImage) {
  platform::FakeClock clock;
  Log log;
  ScriptedModel model(clock, &log, true);
  // Two unrelated textures: stripes across and stripes down.
  std::vector<uint8_t> across(kImageBytes), down(kImageBytes);
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      across[y * kImageWidth + x] = (y / 4) % 2 ? 40 : 200;
      down[y * kImageWidth + x] = (x / 6) % 2 ? 30 : 220;
    }
  }
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  model.images = {across};
  EXPECT_EQ(model.CaptureImage(&image, &width, &height), 1) << "the first settled finger";
  EXPECT_EQ(std::memcmp(image, across.data(), kImageBytes), 0);
  EXPECT_EQ(width, kImageWidth);
  EXPECT_EQ(height, kImageHeight);

  // The same finger left in place is passed over until the image changes.
  model.images = {across, across, down};
  EXPECT_EQ(model.CaptureImage(&image, nullptr, nullptr), 1);
  EXPECT_EQ(std::memcmp(image, down.data(), kImageBytes), 0);
  EXPECT_TRUE(model.images.empty());

  // Only the unchanged finger until the capture is to stop: no image.
  model.images = {down, down};
  image = nullptr;
  EXPECT_EQ(model.CaptureImage(&image, nullptr, nullptr), 0);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(log.back(), "stop");
}

// A module that fails every read at once, then is found gone by its transport: the capture
// pauses after each failed read instead of asking again at once, and ends at the first failed
// read after the transport found it gone, though it has no timeout. So does a stream.
TEST(CorrectedFrameSensorTest, AFailedReadPausesAndAModuleFoundGoneEndsTheCapture) {
  constexpr int kFailingReads = 4;
  platform::FakeClock clock;
  Log log;
  ScriptedModel model(clock, &log, true);
  ASSERT_EQ(model.SetTimeout(0), 0);
  model.reads_fail = true;
  model.failing_reads = kFailingReads;
  uint8_t* image = nullptr;
  EXPECT_EQ(model.CaptureImage(&image, nullptr, nullptr), 0);
  EXPECT_EQ(model.steps, kFailingReads + 1) << "reads asked of the module";
  EXPECT_GE(clock.SleptMs(), kFailingReads * CorrectedFrameSensor::kFailedReadPauseMs)
      << "pauses after the failed reads";
  EXPECT_EQ(log.back(), "stop");

  // The stream's frame call says stop once the module is gone, not before.
  model.recording_link().gone = false;
  model.failing_reads = 1;
  model.steps = 0;
  ASSERT_EQ(model.StartStreaming(), 1);
  int stop = -1;
  EXPECT_EQ(
      model.GetNextFrame(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &stop, nullptr), 0);
  EXPECT_EQ(stop, 0) << "a failed read alone";
  EXPECT_EQ(
      model.GetNextFrame(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &stop, nullptr), 0);
  EXPECT_EQ(stop, 1) << "a failed read on a module found gone";
  (void)model.StopStreaming(0);
}

TEST(CorrectedFrameSensorTest, TheObjectSwitchesAnOpenSensorOffAndClosesWhenItGoes) {
  platform::FakeClock clock;
  for (bool open : {true, false}) {
    Log log;
    { ScriptedModel model(clock, &log, open); }
    EXPECT_EQ(log, open ? (Log{"sensor 0", "close"}) : Log{}) << open;
  }
  // A refused switch-off still closes.
  Log log;
  {
    ScriptedModel model(clock, &log, true);
    model.recording_link().result = 0;
  }
  EXPECT_EQ(log, (Log{"sensor 0", "close"}));
}

}  // namespace
}  // namespace sensor::camera_module

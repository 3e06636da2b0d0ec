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
#include <string>
#include <vector>

#include "platform/testing/fake_clock.h"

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

  int result = 1;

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
    return AllocateBuffers() ? 1 : 0;
  }
  int StopStreaming(int) override {
    log_->push_back("stop");
    FreeBuffers();
    return 1;
  }
  // The core's frame call around the scripted step; the script ends the
  // capture once it has run out of images.
  int GetNextFrame(uint8_t** image, void* reserved, int* width, int* height, int* finger_on,
                   int* model_flag, int* stop, uint8_t* copy) override {
    const bool ran_out = images.empty();
    const int read = CorrectedFrameSensor::GetNextFrame(image, reserved, width, height, finger_on,
                                                        model_flag, stop, copy);
    if (stop != nullptr) *stop = ran_out ? 1 : 0;
    return read;
  }
  CameraFrameStep StepCameraFrame(int*, uint8_t*) override {
    if (images.empty()) return {};
    std::memcpy(image_.data(), images.front().data(), kImageBytes);
    images.pop_front();
    return {.read = true,
            .image = image_.data(),
            .width = kImageWidth,
            .height = kImageHeight,
            .finger_on = true};
  }

  RecordingLink& recording_link() { return link_; }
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

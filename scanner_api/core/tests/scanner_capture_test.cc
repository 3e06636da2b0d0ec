// Capture: single-capture results, streaming and automatic starts, the
// workers' frame handling, aborts, and removal and uninitialisation while
// workers run. Scenarios with workers run on the system clock with test
// sensors that answer at once.
#include <easylogging++.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/logging.h"
#include "platform/message_box.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/temp_folder.h"
#include "scanner_api/core/capture_entry_points.h"
#include "scanner_api/core/tests/scanner_api_fixture.h"
#include "scanner_api/testing/capture_end.h"

namespace scanner_api {
namespace {

using testing::Slot;
using testing::TestFrame;
using testing::TestSensor;
using testing::TestSensorScript;

// Waits (bounded) for another thread's progress.
template <typename Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 10000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

// What the capture callback saw.
struct CallbackLog {
  std::atomic<int> frames{0};
  std::atomic<void*> last_handle{nullptr};
  std::atomic<int> last_finger{-1};
  std::atomic<int> last_pixel{-1};
  std::atomic<int> answer{1};
  std::atomic<bool> abort_from_callback{false};
};

int RecordFrame(void* handle, int finger_on, unsigned char* image, int width, int height,
                int resolution, void* user) {
  auto* log = static_cast<CallbackLog*>(user);
  log->last_handle = handle;
  log->last_finger = finger_on;
  log->last_pixel = image[static_cast<size_t>(width) * height - 1];
  EXPECT_EQ(resolution, 500);
  ++log->frames;
  if (log->abort_from_callback) (void)QVS_AbortCapturing(handle);
  return log->answer.load();
}

int Capturing(void* handle) {
  int capturing = -1;
  EXPECT_EQ(QVS_IsCapturing(handle, &capturing), QVS_OK);
  return capturing;
}

std::vector<uint8_t> ImageOf(void* handle) {
  int width = 0, height = 0, resolution = 0;
  EXPECT_EQ(QVS_GetCaptureImageBufferInfo(handle, &width, &height, &resolution), QVS_OK);
  std::vector<uint8_t> image(static_cast<size_t>(width) * static_cast<size_t>(height));
  EXPECT_EQ(QVS_GetCaptureImageBuffer(handle, image.data()), QVS_OK);
  return image;
}

bool AllBytes(const std::vector<uint8_t>& image, uint8_t value) {
  return !image.empty() &&
         std::all_of(image.begin(), image.end(), [value](uint8_t b) { return b == value; });
}

class ScannerCaptureTest : public ScannerApiFixture {
 protected:
  // Adds a scanner of `kind` to the running API; returns its script.
  std::shared_ptr<TestSensorScript> Add(int kind, const std::string& serial = "S") {
    auto script = std::make_shared<TestSensorScript>(kind, serial);
    EXPECT_EQ(Process().AddScannerEntry(kind, std::make_unique<TestSensor>(script)), QVS_OK);
    return script;
  }
  // Adds a scanner whose streams and automatic captures never run out of
  // frames: only an abort, a callback's answer or the API's end stops them.
  std::shared_ptr<TestSensorScript> AddEndless(int kind, const std::string& serial = "S") {
    auto script = Add(kind, serial);
    script->SetEndlessStream(true);
    script->SetResult(Slot::kIsAutoCaptureSupported, 1);
    script->SetEndlessAuto(true);
    return script;
  }
  void* Last() { return Handle(Count() - 1); }
};

TEST_F(ScannerCaptureTest, SingleCaptureResults) {
  enum class Buffer { kCopied, kWhite, kUntouched };
  struct Row {
    const char* why;
    int kind;
    int sensor_result;
    int frame_width;
    int finger_check;
    int expected;
    Buffer buffer;
  };
  const Row rows[] = {
      {"image delivered", 5, 1, 0, 0, QVS_OK, Buffer::kCopied},
      {"image of another size", 5, 1, 100, 0, QVS_ERROR, Buffer::kUntouched},
      {"kind 3 reports a finger left on it as -1", 3, -1, 0, 0, QVS_ERR_FINGER_ON_SENSOR,
       Buffer::kWhite},
      {"-1 elsewhere is a failed capture", 5, -1, 0, 0, QVS_ERR_CAPTURE_FAILED, Buffer::kWhite},
      {"finger left on, check set", 7, -231, 0, 1, QVS_ERR_FINGER_ON_SENSOR, Buffer::kWhite},
      {"finger left on, check not set", 7, -231, 0, 0, QVS_ERR_CAPTURE_FAILED, Buffer::kWhite},
      {"no image", 5, 0, 0, 0, QVS_ERR_CAPTURE_FAILED, Buffer::kWhite},
      {"other failure code", 2, -11, 0, 0, QVS_ERR_CAPTURE_FAILED, Buffer::kWhite},
  };
  StartApi();
  for (const Row& row : rows) {
    auto script = Add(row.kind);
    void* handle = Last();
    if (row.kind == 7) SetInt(handle, QVS_PARAM_FINGER_ON_CHECK, row.finger_check);
    script->SetResult(Slot::kCaptureImage, row.sensor_result);
    TestFrame frame;
    frame.width = row.frame_width;
    frame.height = row.frame_width;
    frame.fill = 0x5A;
    script->SetCaptureFrame(frame);

    EXPECT_EQ(QVS_CaptureSingleImage(handle), row.expected) << row.why;
    const std::vector<uint8_t> image = ImageOf(handle);
    if (row.buffer == Buffer::kCopied) {
      EXPECT_TRUE(testing::ShowsFill(image, 0x5A)) << row.why;
    } else {
      EXPECT_TRUE(AllBytes(image, row.buffer == Buffer::kWhite ? 255 : 0)) << row.why;
    }
    EXPECT_EQ(Record(Count() - 1)->cleared.load(), row.expected == QVS_OK ? 0 : 1) << row.why;
    EXPECT_EQ(Capturing(handle), 0) << row.why;
    EXPECT_EQ(Record(Count() - 1)->sensor->capture_mode(), sensor::kCaptureModeSingle);
  }
}

// The business log's lines written while `body` runs.
template <typename Body>
std::vector<std::string> BusinessLogOf(Body body) {
  const platform::TempFolder folder;
  const auto path = folder / "business.log";
  platform::LogSettings settings;
  settings.to_file = true;
  settings.file_name = path.string();
  platform::ConfigureLogger(platform::Logger::kBusiness, settings);
  body();
  el::Loggers::getLogger("business")->flush();
  // Back to no file; the name still points into the temporary folder, since
  // the logger opens the named file even when it does not write to it.
  platform::LogSettings quiet;
  quiet.file_name = (std::filesystem::temp_directory_path() / "scanner_capture_quiet.log").string();
  platform::ConfigureLogger(platform::Logger::kBusiness, quiet);
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(ScannerCaptureTest, AFailedSingleCaptureIsLoggedAsAnError) {
  StartApi();
  auto script = Add(5);
  void* handle = Last();
  const std::vector<std::string> lines = BusinessLogOf([&] {
    script->SetResult(Slot::kCaptureImage, 0);
    EXPECT_EQ(QVS_CaptureSingleImage(handle), QVS_ERR_CAPTURE_FAILED);
    script->SetResult(Slot::kCaptureImage, 1);
    EXPECT_EQ(QVS_CaptureSingleImage(handle), QVS_OK);
  });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("ERROR"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("QVS_CaptureSingleImage() QVS_ERR_CAPTURE_FAILED"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("INFO"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("QVS_CaptureSingleImage() successful"), std::string::npos) << lines[1];
}

TEST_F(ScannerCaptureTest, FakeFingerCheckPathCapturesWithTheLevel) {
  struct Row {
    const char* why;
    int available;
    int sensor_result;
    int expected;
    bool fake_path;
  };
  const Row rows[] = {
      {"live finger", 1, 0, QVS_OK, true},
      {"fake finger", 1, QVS_ERR_FAKE_FINGER, QVS_ERR_FAKE_FINGER, true},
      {"model without fake detection captures plainly", 0, 0, QVS_OK, false},
  };
  StartApi();
  for (const Row& row : rows) {
    auto script = Add(5);
    void* handle = Last();
    SetInt(handle, QVS_PARAM_FAKE_LEVEL, 3);
    script->SetResult(Slot::kIsFakeDetectionAvailable, row.available);
    script->SetResult(Slot::kCaptureWithFakeLevel, row.sensor_result);
    EXPECT_EQ(QVS_CaptureSingleImage(handle), row.expected) << row.why;
    EXPECT_EQ(script->Calls("CaptureWithFakeLevel"), row.fake_path ? 1 : 0) << row.why;
    if (row.fake_path) {
      EXPECT_EQ(script->LastValue("CaptureWithFakeLevel.level"), 3);
    }
    EXPECT_EQ(Record(Count() - 1)->cleared.load(), row.expected == QVS_OK ? 0 : 1) << row.why;
  }
}

TEST_F(ScannerCaptureTest, StreamingStartResults) {
  struct Row {
    const char* why;
    int kind;
    int start_result;
    int finger_check;
    int expected;
  };
  const Row rows[] = {
      {"started", 5, 1, 0, QVS_OK},
      {"not supported by the sensor", 5, 0, 0, QVS_ERR_NOT_SUPPORTED},
      {"kind 3 with a finger on it", 3, -1, 0, QVS_ERR_FINGER_ON_SENSOR},
      {"-1 on another kind goes on", 2, -1, 0, QVS_OK},
      {"finger on, check set", 7, -231, 1, QVS_ERR_FINGER_ON_SENSOR},
      {"finger on, check not set goes on", 7, -231, 0, QVS_OK},
      {"the network scanner streams", 32, 1, 0, QVS_OK},
      {"the oldest model does not stream", 1, 1, 0, QVS_ERR_NOT_SUPPORTED},
      {"nor the adapter devices", 0, 1, 0, QVS_ERR_NOT_SUPPORTED},
  };
  StartApi();
  CallbackLog log;
  for (const Row& row : rows) {
    auto script = Add(row.kind);
    void* handle = Last();
    if (row.kind == 7) SetInt(handle, QVS_PARAM_FINGER_ON_CHECK, row.finger_check);
    script->SetResult(Slot::kStartStreaming, row.start_result);
    EXPECT_EQ(QVS_StartCapturing(handle, RecordFrame, &log), row.expected) << row.why;
    const bool refused_by_sensor = row.expected != QVS_OK && row.kind != 1 && row.kind != 0;
    EXPECT_EQ(script->StopStreamingFlags(),
              refused_by_sensor ? std::vector<int>{0} : std::vector<int>{})
        << row.why;
    if (row.expected == QVS_OK) {
      EXPECT_EQ(Capturing(handle), 1) << row.why;
      ASSERT_EQ(testing::AbortCapturingAndAwaitEnd(handle), QVS_OK);
      EXPECT_EQ(script->StopStreamingFlags(), std::vector<int>{1}) << row.why;
    }
    EXPECT_EQ(Capturing(handle), 0) << row.why;
  }
  EXPECT_EQ(QVS_StartCapturing(nullptr, RecordFrame, &log), QVS_ERR_INVALID_PARAMETERS);
}

TEST_F(ScannerCaptureTest, ACallbackReturningZeroEndsAfterOneFrame) {
  StartApi();
  auto script = Add(5);
  void* handle = Last();
  script->SetEndlessStream(true);
  CallbackLog log;
  log.answer = 0;
  ASSERT_EQ(QVS_StartCapturing(handle, RecordFrame, &log), QVS_OK);
  ASSERT_EQ(testing::AwaitCaptureEnd(handle), QVS_OK);
  EXPECT_EQ(log.frames.load(), 1);
  EXPECT_EQ(log.last_handle.load(), handle);
  EXPECT_EQ(script->StopStreamingFlags(), std::vector<int>{1});
  EXPECT_EQ(script->Calls("ReleaseStreamBuffers"), 1);
  EXPECT_EQ(Record(0)->cleared.load(), 0);
}

TEST_F(ScannerCaptureTest, StreamingDropsFramesOfAnotherSizeAndStopsWhenTheSensorSays) {
  StartApi();
  auto script = Add(5);
  void* handle = Last();
  TestFrame wrong;
  wrong.width = 10;
  wrong.height = 10;
  wrong.fill = 1;
  TestFrame right;
  right.fill = 2;
  right.fingerOn = 1;
  TestFrame none;
  none.result = 0;
  TestFrame last;
  last.result = 0;
  last.stop = 1;
  script->QueueStreamFrames({wrong, none, right, wrong, last});
  CallbackLog log;
  ASSERT_EQ(QVS_StartCapturing(handle, RecordFrame, &log), QVS_OK);
  ASSERT_EQ(testing::AwaitCaptureEnd(handle), QVS_OK);
  EXPECT_EQ(log.frames.load(), 1);
  EXPECT_EQ(log.last_pixel.load(), 2);
  EXPECT_EQ(log.last_finger.load(), 1);
  EXPECT_TRUE(testing::ShowsFill(ImageOf(handle), 2));
}

TEST_F(ScannerCaptureTest, CallsThatNeedAnIdleScannerAreRefusedWhileStreaming) {
  StartApi();
  auto script = Add(5);
  void* handle = Last();
  TestFrame frame;
  frame.fill = 9;
  script->SetEndlessStream(true, frame);
  CallbackLog log;
  ASSERT_EQ(QVS_StartCapturing(handle, RecordFrame, &log), QVS_OK);
  const testing::CaptureEndGuard capture_end(handle);
  ASSERT_TRUE(Eventually([&] { return log.frames.load() > 0; }));

  EXPECT_EQ(QVS_CaptureSingleImage(handle), QVS_ERR_CAPTURE_RUNNING);
  EXPECT_EQ(script->Calls("CaptureImage"), 0);
  EXPECT_TRUE(testing::ShowsFill(ImageOf(handle), 9))
      << "the failed single capture left the buffer";
  int on = -1;
  EXPECT_EQ(QVS_IsFingerOn(handle, &on), QVS_ERR_CAPTURE_RUNNING);
  EXPECT_EQ(QVS_StartCapturing(handle, RecordFrame, &log), QVS_ERR_CAPTURE_RUNNING);
  int mode = 1;
  script->SetImageSize(64, 64);
  EXPECT_EQ(QVS_SetParameter(handle, QVS_PARAM_IMAGE_SIZE_MODE, &mode), QVS_ERR_CAPTURE_RUNNING);
  EXPECT_EQ(script->LastValue("SetImageSizeMode"), -12345) << "the sensor was not asked";
  EXPECT_EQ(ImageOf(handle).size(), 320u * 480u) << "the buffer under the worker stays";

  ASSERT_EQ(testing::AbortCapturingAndAwaitEnd(handle), QVS_OK);
  EXPECT_EQ(QVS_IsFingerOn(handle, &on), QVS_OK);
  EXPECT_EQ(QVS_SetParameter(handle, QVS_PARAM_IMAGE_SIZE_MODE, &mode), QVS_OK);
  EXPECT_EQ(ImageOf(handle).size(), 64u * 64u);
}

TEST_F(ScannerCaptureTest, TwoStartsAtOnceCannotBothPass) {
  StartApi();
  auto script = Add(5);
  void* handle = Last();
  script->SetEndlessStream(true);
  CallbackLog log;
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> go{false};
    std::atomic<int> started{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> starters;
    for (int i = 0; i < 4; ++i) {
      starters.emplace_back([&] {
        while (!go) std::this_thread::yield();
        const int result = QVS_StartCapturing(handle, RecordFrame, &log);
        (result == QVS_OK ? started : refused)++;
      });
    }
    go = true;
    for (std::thread& t : starters) t.join();
    EXPECT_EQ(started.load(), 1) << "round " << round;
    EXPECT_EQ(refused.load(), 3) << "round " << round;
    ASSERT_EQ(testing::AbortCapturingAndAwaitEnd(handle), QVS_OK);
  }
}

TEST_F(ScannerCaptureTest, AnAbortFromTheCallbackEndsTheCapture) {
  StartApi();
  auto script = Add(6);
  void* handle = Last();
  script->SetEndlessStream(true);
  CallbackLog log;
  log.abort_from_callback = true;
  ASSERT_EQ(QVS_StartCapturing(handle, RecordFrame, &log), QVS_OK);
  ASSERT_EQ(testing::AwaitCaptureEnd(handle), QVS_OK);
  EXPECT_GE(log.frames.load(), 1);
  EXPECT_EQ(script->StopStreamingFlags(), std::vector<int>{1});
}

// What a capture's callback saw of the abort that ended it.
struct AbortSeen {
  std::atomic<int> frames{0};
  std::atomic<bool> ended{false};  // the abort and the wait for the end have returned
  std::atomic<int> frames_after_end{0};
};

int RecordAfterEnd(void*, int, unsigned char*, int, int, int, void* user) {
  auto* seen = static_cast<AbortSeen*>(user);
  if (seen->ended.load()) ++seen->frames_after_end;
  ++seen->frames;
  return 1;
}

// QVS_AbortCapturing returns before the capture has ended, and callbacks may
// begin after it; once QVS_IsCapturing reads 0 none begins any more, so what
// the callback reads may go then. Each round's callback data goes out of
// scope right after the wait (a sanitizer tree sees any later callback).
TEST_F(ScannerCaptureTest, NoCallbackBeginsOnceTheAbortedCaptureHasEnded) {
  for (const bool automatic : {false, true}) {
    SCOPED_TRACE(automatic ? "automatic" : "streaming");
    StartApi();
    auto script = AddEndless(5);
    void* handle = Last();
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE(round);
      AbortSeen seen;
      ASSERT_EQ(automatic ? QVS_StartAutoCapture(handle, RecordAfterEnd, &seen)
                          : QVS_StartCapturing(handle, RecordAfterEnd, &seen),
                QVS_OK);
      const testing::CaptureEndGuard capture_end(handle);
      ASSERT_TRUE(Eventually([&] { return seen.frames.load() > 0; }));
      ASSERT_EQ(testing::AbortCapturingAndAwaitEnd(handle), QVS_OK);
      seen.ended = true;
      const int frames = seen.frames.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      EXPECT_EQ(seen.frames.load(), frames);
      EXPECT_EQ(seen.frames_after_end.load(), 0);
    }
    ASSERT_EQ(QVS_Uninit(), QVS_OK);
  }
}

// The abort reaches the capture's worker before QVS_AbortCapturing returns:
// the callback under way then (or one the worker was about to begin) is the
// last to begin, however quickly frames come. The abort thread still ends
// what the device does; the caller waits for the end before its data goes.
TEST_F(ScannerCaptureTest, AtMostTheCallbackUnderWayBeginsAfterTheAbortReturns) {
  for (const bool automatic : {false, true}) {
    SCOPED_TRACE(automatic ? "automatic" : "streaming");
    StartApi();
    auto script = AddEndless(5);
    void* handle = Last();
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(round);
      AbortSeen seen;
      ASSERT_EQ(automatic ? QVS_StartAutoCapture(handle, RecordAfterEnd, &seen)
                          : QVS_StartCapturing(handle, RecordAfterEnd, &seen),
                QVS_OK);
      const testing::CaptureEndGuard capture_end(handle);
      ASSERT_TRUE(Eventually([&] { return seen.frames.load() > 0; }));
      ASSERT_EQ(QVS_AbortCapturing(handle), QVS_OK);
      seen.ended = true;
      ASSERT_EQ(testing::AwaitCaptureEnd(handle), QVS_OK);
      EXPECT_LE(seen.frames_after_end.load(), 1) << "callbacks begun after the abort returned";
    }
    ASSERT_EQ(QVS_Uninit(), QVS_OK);
  }
}

// What the end notice of a capture saw: how often it came, and whether the
// capture's callback had stopped and the scanner was idle by then.
struct EndLog {
  CallbackLog frames;
  std::atomic<int> ends{0};
  std::atomic<int> frames_at_end{-1};
  std::atomic<void*> handle{nullptr};
  std::atomic<int> capturing_at_end{-1};
};

int RecordEndedFrame(void* handle, int finger_on, unsigned char* image, int width, int height,
                     int resolution, void* user) {
  auto* log = static_cast<EndLog*>(user);
  log->handle = handle;
  return RecordFrame(handle, finger_on, image, width, height, resolution, &log->frames);
}

void RecordEnd(void* user) {
  auto* log = static_cast<EndLog*>(user);
  log->frames_at_end = log->frames.frames.load();
  log->capturing_at_end = Capturing(log->handle.load());
  ++log->ends;
}

TEST_F(ScannerCaptureTest, AStartedCaptureTellsItsEndOnceAfterItsLastCallback) {
  using Start = int (*)(void*, QVS_CaptureCallback, void*, CaptureEndCallback);
  struct Row {
    const char* why;
    int kind;
    Start start;
  };
  for (const Row& row : {Row{"streaming", 6, StartCapturingUntilEnd},
                         Row{"automatic", 5, StartAutoCaptureUntilEnd}}) {
    SCOPED_TRACE(row.why);
    StartApi();
    auto script = AddEndless(row.kind);
    void* handle = Last();
    EndLog log;
    ASSERT_EQ(row.start(handle, RecordEndedFrame, &log, RecordEnd), QVS_OK);
    const testing::CaptureEndGuard capture_end(handle);
    ASSERT_TRUE(Eventually([&] { return log.frames.frames.load() >= 1; }));
    bool waited = false;
    ASSERT_EQ(AbortCapturingAndWait(handle, &waited), QVS_OK);
    EXPECT_TRUE(waited);
    // The abort returned after the worker: the end was told, after the last frame.
    EXPECT_EQ(log.ends.load(), 1);
    EXPECT_EQ(log.frames_at_end.load(), log.frames.frames.load());
    EXPECT_EQ(log.capturing_at_end.load(), 0);
    EXPECT_EQ(Capturing(handle), 0);
    ASSERT_EQ(QVS_Uninit(), QVS_OK);
  }
  // A refused start never tells an end.
  StartApi();
  Add(1);
  EndLog refused;
  EXPECT_EQ(StartCapturingUntilEnd(Last(), RecordEndedFrame, &refused, RecordEnd),
            QVS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(StartCapturingUntilEnd(nullptr, RecordEndedFrame, &refused, RecordEnd),
            QVS_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(refused.ends.load(), 0);
}

// A finger test reads the sensor's capture buffers (types 2 and 3 allocate
// and free them inside it): while one runs, no capture of any kind may start
// on the scanner, nor may the image buffer be replaced; afterwards all start.
TEST_F(ScannerCaptureTest, NothingStartsWhileAFingerTestRuns) {
  StartApi();
  auto script = AddEndless(5);
  void* handle = Last();
  script->SetResult(Slot::kIsFingerOn, 1);
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  script->SetFingerTestHook([&entered, released] {
    entered.set_value();
    released.wait();
  });
  int on = -1;
  int tested = -12345;
  std::thread finger([&] { tested = QVS_IsFingerOn(handle, &on); });
  entered.get_future().wait();
  script->SetFingerTestHook(nullptr);

  CallbackLog log;
  EXPECT_EQ(QVS_StartCapturing(handle, RecordFrame, &log), QVS_ERR_CAPTURE_RUNNING);
  EXPECT_EQ(QVS_StartAutoCapture(handle, RecordFrame, &log), QVS_ERR_CAPTURE_RUNNING);
  EXPECT_EQ(QVS_CaptureSingleImage(handle), QVS_ERR_CAPTURE_RUNNING);
  int mode = 1;
  EXPECT_EQ(QVS_SetParameter(handle, QVS_PARAM_IMAGE_SIZE_MODE, &mode), QVS_ERR_CAPTURE_RUNNING);
  int second = -1;
  EXPECT_EQ(QVS_IsFingerOn(handle, &second), QVS_ERR_CAPTURE_RUNNING)
      << "two finger tests would share the buffers too";
  EXPECT_EQ(script->Calls("StartStreaming"), 0);
  EXPECT_EQ(script->Calls("StartAutoCapture"), 0);
  EXPECT_EQ(script->Calls("CaptureImage"), 0);
  EXPECT_EQ(script->Calls("IsFingerOn"), 1);

  release.set_value();
  finger.join();
  EXPECT_EQ(tested, QVS_OK);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(Capturing(handle), 0) << "the finger test leaves the scanner idle";
  ASSERT_EQ(QVS_StartCapturing(handle, RecordFrame, &log), QVS_OK);
  const testing::CaptureEndGuard capture_end(handle);
  ASSERT_TRUE(Eventually([&] { return log.frames.load() > 0; }));
  ASSERT_EQ(testing::AbortCapturingAndAwaitEnd(handle), QVS_OK);
  EXPECT_EQ(QVS_IsFingerOn(handle, &on), QVS_OK);
  EXPECT_EQ(QVS_CaptureSingleImage(handle), QVS_OK);
}

// Starts no thread, as a system out of threads would.
bool RefuseCaptureThread(platform::Thread&, std::function<void(std::stop_token)>, const char*) {
  return false;
}

// A worker that cannot be started leaves the scanner idle: the start fails
// with QVS_ERROR, the sensor's capture is ended again, no end is told (the
// capture never ran), and the next start works.
TEST_F(ScannerCaptureTest, AFailedWorkerStartLeavesTheScannerIdle) {
  using Start = int (*)(void*, QVS_CaptureCallback, void*, CaptureEndCallback);
  struct Row {
    const char* why;
    int kind;
    Start start;
    const char* sensor_end;
  };
  StartApi();
  for (const Row& row : {Row{"streaming", 6, StartCapturingUntilEnd, "StopStreaming"},
                         Row{"automatic", 5, StartAutoCaptureUntilEnd, "StopAutoCapture"}}) {
    SCOPED_TRACE(row.why);
    auto script = AddEndless(row.kind);
    void* handle = Last();
    EndLog log;
    const CaptureThreadStarter usual = Process().SwapCaptureThreadStarter(RefuseCaptureThread);
    const int refused = row.start(handle, RecordEndedFrame, &log, RecordEnd);
    Process().SwapCaptureThreadStarter(usual);
    EXPECT_EQ(refused, QVS_ERROR);
    EXPECT_EQ(Capturing(handle), 0);
    EXPECT_EQ(Record(Count() - 1)->autoCapturing.load(), 0);
    EXPECT_EQ(script->Calls(row.sensor_end), 1);
    EXPECT_EQ(log.ends.load(), 0);

    ASSERT_EQ(row.start(handle, RecordEndedFrame, &log, RecordEnd), QVS_OK);
    const testing::CaptureEndGuard capture_end(handle);
    ASSERT_TRUE(Eventually([&] { return log.frames.frames.load() > 0; }));
    bool waited = false;
    ASSERT_EQ(AbortCapturingAndWait(handle, &waited), QVS_OK);
    EXPECT_EQ(log.ends.load(), 1);
  }
}

// A capture callback that tells its thread once, then waits until released,
// as a callback that ended the program waits for the program end.
struct WaitingCallback {
  std::promise<std::thread::id> entered;
  std::atomic<bool> told{false};
  std::shared_future<void> released;
};

int WaitInCallback(void*, int, unsigned char*, int, int, int, void* user) {
  auto* waiting = static_cast<WaitingCallback*>(user);
  if (!waiting->told.exchange(true)) waiting->entered.set_value(std::this_thread::get_id());
  waiting->released.wait();
  return 1;
}

// A program end run while a capture callback waits for it (exit called from
// the callback) must not wait for that callback's worker: it returns, ends
// every other capture, and keeps the left record alive for its worker.
TEST_F(ScannerCaptureTest, AProgramEndLeavesTheWorkerThatWaitsForIt) {
  StartApi();
  auto left = Add(6, "LEFT");
  auto other = Add(6, "OTHER");
  left->SetEndlessStream(true);
  other->SetEndlessStream(true);
  const RecordRef left_record = Record(0);
  const RecordRef other_record = Record(1);
  WaitingCallback waiting;
  std::promise<void> release;
  waiting.released = release.get_future().share();
  ASSERT_EQ(QVS_StartCapturing(Handle(0), WaitInCallback, &waiting), QVS_OK);
  CallbackLog log;
  ASSERT_EQ(QVS_StartCapturing(Handle(1), RecordFrame, &log), QVS_OK);
  const std::thread::id worker = waiting.entered.get_future().get();
  ASSERT_TRUE(Eventually([&] { return log.frames.load() > 0; }));

  EXPECT_EQ(UninitLeavingWorkers({worker}), QVS_OK);
  EXPECT_FALSE(Process().initialised());
  EXPECT_EQ(other_record->capturing.load(), 0) << "every other capture ended";
  EXPECT_EQ(other->StopStreamingFlags(), std::vector<int>{1});
  EXPECT_EQ(other->LiveSensors(), 1) << "held by this test only";
  EXPECT_EQ(left_record->capturing.load(), 1) << "the left capture was not touched";
  EXPECT_TRUE(left->StopStreamingFlags().empty());

  // Released after all (the program end never comes here), the worker finds
  // its scanner gone from the table and ends by itself.
  release.set_value();
  EXPECT_TRUE(AwaitWorkerEnd(*left_record));
  EXPECT_EQ(left_record->capturing.load(), 0);
  EXPECT_EQ(left->LiveSensors(), 1) << "the left record is kept";
}

// QVS_Uninit and QVS_Update from a capture's own callback: ending every
// capture would mean waiting for the very worker that runs the call, so the
// call is refused with -211 and changes nothing; the capture goes on until
// the program aborts it, and the kit still uninitialises afterwards.
struct LifecycleFromCallback {
  int (*call)() = nullptr;
  std::atomic<int> frames{0};
  std::promise<int> result;
};

int CallLifecycleOnThirdFrame(void*, int, unsigned char*, int, int, int, void* user) {
  auto* state = static_cast<LifecycleFromCallback*>(user);
  if (++state->frames == 3) state->result.set_value(state->call());
  return 1;
}

TEST_F(ScannerCaptureTest, UninitAndUpdateFromACaptureCallbackAreRefused) {
  struct Row {
    const char* name;
    int (*call)();
    bool automatic;
  };
  const Row rows[] = {
      {"QVS_Uninit from a stream", QVS_Uninit, false},
      {"QVS_Update from a stream", QVS_Update, false},
      {"QVS_Uninit from an automatic capture", QVS_Uninit, true},
      {"QVS_Update from an automatic capture", QVS_Update, true},
  };
  StartApi();
  auto other = Add(6, "OTHER");
  other->SetEndlessStream(true);
  CallbackLog other_log;
  ASSERT_EQ(QVS_StartCapturing(Handle(0), RecordFrame, &other_log), QVS_OK);
  const testing::CaptureEndGuard other_end(Handle(0));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto script = AddEndless(7, row.name);
    void* handle = Last();
    const int count = Count();
    LifecycleFromCallback state;
    state.call = row.call;
    std::future<int> returned = state.result.get_future();
    ASSERT_EQ(row.automatic ? QVS_StartAutoCapture(handle, CallLifecycleOnThirdFrame, &state)
                            : QVS_StartCapturing(handle, CallLifecycleOnThirdFrame, &state),
              QVS_OK);
    const testing::CaptureEndGuard capture_end(handle);
    // A deadlock guard, not a timing goal: the worker cannot be freed from
    // a call that never returns, so a hang ends the test binary.
    if (returned.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << row.name << " inside the callback never returned";
      std::fflush(stdout);
      std::_Exit(1);
    }
    EXPECT_EQ(returned.get(), QVS_ERR_CAPTURE_RUNNING);
    EXPECT_TRUE(Process().initialised());
    EXPECT_EQ(Count(), count) << "the table is unchanged";
    EXPECT_EQ(Capturing(handle), 1) << "the capture goes on";
    EXPECT_TRUE(Eventually([&] { return state.frames.load() > 5; }));
    ASSERT_EQ(testing::AbortCapturingAndAwaitEnd(handle), QVS_OK);
    EXPECT_EQ(script->LiveSensors(), 1);
  }
  EXPECT_EQ(Capturing(Handle(0)), 1) << "the other stream was never touched";
  ASSERT_EQ(QVS_Uninit(), QVS_OK);
  EXPECT_EQ(other->LiveSensors(), 0);
}

// The abort that waits cannot wait for its own worker: from the callback it
// says so and returns, and the capture ends after the callback.
int AbortAndWaitFromCallback(void* handle, int, unsigned char*, int, int, int, void* user) {
  auto* waited = static_cast<std::atomic<int>*>(user);
  bool did_wait = true;
  EXPECT_EQ(AbortCapturingAndWait(handle, &did_wait), QVS_OK);
  *waited = did_wait ? 1 : 0;
  return 1;
}

TEST_F(ScannerCaptureTest, TheWaitingAbortFromTheCallbackReturnsWithoutWaiting) {
  StartApi();
  auto script = Add(6);
  void* handle = Last();
  script->SetEndlessStream(true);
  std::atomic<int> waited{-1};
  ASSERT_EQ(QVS_StartCapturing(handle, AbortAndWaitFromCallback, &waited), QVS_OK);
  ASSERT_EQ(testing::AwaitCaptureEnd(handle), QVS_OK);
  EXPECT_EQ(waited.load(), 0);
  EXPECT_EQ(AbortCapturingAndWait(nullptr, nullptr), QVS_ERR_INVALID_PARAMETERS);
}

TEST_F(ScannerCaptureTest, TheImageCopyRespectsItsCapacity) {
  StartApi();
  Add(5);
  void* handle = Last();
  int width = 0, height = 0, resolution = 0;
  ASSERT_EQ(QVS_GetCaptureImageBufferInfo(handle, &width, &height, &resolution), QVS_OK);
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<uint8_t> block(pixels + 1, 0x5A);
  size_t copied = 99;
  EXPECT_EQ(GetCaptureImageBufferInto(handle, block.data(), pixels - 1, &copied),
            QVS_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(copied, 0u);
  EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0x5A; }));
  EXPECT_EQ(GetCaptureImageBufferInto(handle, block.data(), block.size(), &copied), QVS_OK);
  EXPECT_EQ(copied, pixels);
  EXPECT_EQ(block.back(), 0x5A) << "nothing past the image";
  EXPECT_EQ(GetCaptureImageBufferInto(nullptr, block.data(), block.size(), &copied),
            QVS_ERR_INVALID_PARAMETERS);

  // The copy for a destination of unknown length is as long as the image,
  // however large the capacity given.
  std::vector<uint8_t> copy(3, 1);
  EXPECT_EQ(CopyCaptureImage(handle, pixels - 1, &copy), QVS_ERR_INVALID_PARAMETERS);
  EXPECT_TRUE(copy.empty());
  EXPECT_EQ(CopyCaptureImage(handle, SIZE_MAX, &copy), QVS_OK);
  EXPECT_EQ(copy, std::vector<uint8_t>(block.begin(), block.begin() + pixels));
  EXPECT_EQ(CopyCaptureImage(nullptr, SIZE_MAX, &copy), QVS_ERR_INVALID_PARAMETERS);
}

TEST_F(ScannerCaptureTest, AbortOnAnIdleScannerStopsOnlyANetworkScannersStream) {
  StartApi();
  auto usb = Add(5);
  auto network = Add(32);
  EXPECT_EQ(QVS_AbortCapturing(Handle(0)), QVS_OK);
  EXPECT_EQ(QVS_AbortCapturing(Handle(1)), QVS_OK);
  EXPECT_EQ(usb->StopStreamingFlags(), std::vector<int>{});
  EXPECT_EQ(network->StopStreamingFlags(), std::vector<int>{0});
  EXPECT_EQ(QVS_AbortCapturing(nullptr), QVS_ERR_INVALID_PARAMETERS);
}

TEST_F(ScannerCaptureTest, AWorkerExceptionIsShownAndEndsTheCapture) {
  std::mutex mutex;
  std::vector<std::string> shown;
  platform::ScopedMessageBoxHook hook([&](std::string_view title, std::string_view text) {
    std::lock_guard<std::mutex> hold(mutex);
    shown.push_back(std::string(title) + "|" + std::string(text));
  });
  StartApi();
  auto script = Add(5);
  void* handle = Last();
  TestFrame failing;
  failing.throws = true;
  script->QueueStreamFrames({failing});
  CallbackLog log;
  ASSERT_EQ(QVS_StartCapturing(handle, RecordFrame, &log), QVS_OK);
  ASSERT_EQ(testing::AwaitCaptureEnd(handle), QVS_OK);
  std::lock_guard<std::mutex> hold(mutex);
  EXPECT_EQ(shown, std::vector<std::string>{"|scripted stream failure"});
  EXPECT_EQ(script->StopStreamingFlags(), std::vector<int>{1});
}

TEST_F(ScannerCaptureTest, AutomaticCaptureStarts) {
  StartApi();
  CallbackLog log;
  auto unsupported = Add(2);
  unsupported->SetEndlessStream(true);
  ASSERT_EQ(QVS_StartCapturing(Last(), RecordFrame, &log), QVS_OK);
  EXPECT_EQ(QVS_StartAutoCapture(Last(), RecordFrame, &log), QVS_ERR_NOT_SUPPORTED)
      << "no automatic capture wins over a running capture";
  ASSERT_EQ(testing::AbortCapturingAndAwaitEnd(Last()), QVS_OK);

  auto failing = Add(5);
  failing->SetResult(Slot::kIsAutoCaptureSupported, 1);
  failing->SetResult(Slot::kStartAutoCapture, 0);
  EXPECT_EQ(QVS_StartAutoCapture(Last(), RecordFrame, &log), QVS_ERROR);
  EXPECT_EQ(failing->Calls("StopAutoCapture"), 1);
  EXPECT_EQ(Capturing(Last()), 0);
  EXPECT_EQ(Record(Count() - 1)->autoCapturing.load(), 0);
  EXPECT_EQ(Record(Count() - 1)->sensor->capture_mode(), sensor::kCaptureModeAuto);

  auto kind6 = Add(6);
  kind6->SetResult(Slot::kIsAutoCaptureSupported, 1);
  kind6->SetEndlessAuto(true);
  ASSERT_EQ(QVS_StartAutoCapture(Last(), RecordFrame, &log), QVS_OK);
  EXPECT_EQ(kind6->Calls("StartAutoCapture"), 0) << "kind 6 polls without a start";
  EXPECT_EQ(QVS_StartAutoCapture(Last(), RecordFrame, &log), QVS_ERR_CAPTURE_RUNNING);
  ASSERT_EQ(testing::AbortCapturingAndAwaitEnd(Last()), QVS_OK);
  EXPECT_EQ(Record(Count() - 1)->autoCapturing.load(), 0);
  EXPECT_EQ(kind6->Calls("StopAutoCapture"), 1);
}

TEST_F(ScannerCaptureTest, AutomaticCaptureHandsOnOnlyCapturedFramesOfTheRightSize) {
  StartApi();
  auto script = Add(7);
  script->SetResult(Slot::kIsAutoCaptureSupported, 1);
  TestFrame failed_poll;
  failed_poll.result = 0;
  TestFrame not_captured;
  not_captured.fingerOn = 0;
  not_captured.fill = 1;
  TestFrame wrong_size;
  wrong_size.width = 12;
  wrong_size.height = 12;
  TestFrame captured;
  captured.fill = 3;
  TestFrame done;
  done.result = 0;
  done.stop = 1;
  script->QueueAutoFrames({failed_poll, not_captured, wrong_size, captured, done});
  CallbackLog log;
  void* handle = Last();
  ASSERT_EQ(QVS_StartAutoCapture(handle, RecordFrame, &log), QVS_OK);
  ASSERT_EQ(testing::AwaitCaptureEnd(handle), QVS_OK);
  EXPECT_EQ(log.frames.load(), 1);
  EXPECT_EQ(log.last_pixel.load(), 3);
  EXPECT_EQ(log.last_finger.load(), 1);
  EXPECT_EQ(script->Calls("StopAutoCapture"), 1);
  EXPECT_EQ(Record(0)->autoCapturing.load(), 0);
}

// The workers' idle waits run on the API's clock: 10 ms without a frame,
// 100 ms after a failed automatic poll, 10 ms while nothing was captured.
TEST_F(ScannerCaptureTest, WorkersWaitOnTheApiClock) {
  TestFrame no_frame;
  no_frame.result = 0;
  TestFrame not_captured;
  not_captured.fingerOn = 0;
  TestFrame frame;
  struct Row {
    const char* why;
    bool automatic;
    std::vector<TestFrame> frames;
    platform::Millis slept;
  };
  const Row rows[] = {
      {"stream: two empty polls", false, {no_frame, no_frame, frame}, 20},
      {"automatic: failed poll, nothing captured", true, {no_frame, not_captured, frame}, 110},
  };
  for (const Row& row : rows) {
    platform::FakeClock clock;
    testing::ScopedProbeSources sources(bus_.Sources(), clock);
    ASSERT_EQ(QVS_Init(), QVS_OK);
    auto script = Add(7);
    script->SetResult(Slot::kIsAutoCaptureSupported, 1);
    if (row.automatic) {
      script->QueueAutoFrames(row.frames);
    } else {
      script->QueueStreamFrames(row.frames);
    }
    CallbackLog log;
    log.answer = 0;
    void* handle = Last();
    ASSERT_EQ(row.automatic ? QVS_StartAutoCapture(handle, RecordFrame, &log)
                            : QVS_StartCapturing(handle, RecordFrame, &log),
              QVS_OK);
    ASSERT_EQ(testing::AwaitCaptureEnd(handle), QVS_OK) << row.why;
    EXPECT_EQ(log.frames.load(), 1) << row.why;
    EXPECT_EQ(clock.SleptMs(), row.slept) << row.why;
    ASSERT_EQ(QVS_Uninit(), QVS_OK);
  }
}

// Removal while a worker runs, on the scanner itself and on one before and
// behind it: the worker keeps writing into its own scanner's record only,
// and a removed scanner's worker has ended before its record goes.
TEST_F(ScannerCaptureTest, RemovalWhileCapturing) {
  struct Row {
    const char* why;
    bool automatic;
    int removed;          // position removed; the capture runs at 1
    int capturing_after;  // its position afterwards, -1 when it was removed
  };
  const Row rows[] = {
      {"streaming, scanner before removed", false, 0, 0},
      {"streaming, scanner behind removed", false, 2, 1},
      {"streaming, the capturing scanner removed", false, 1, -1},
      {"automatic, scanner before removed", true, 0, 0},
      {"automatic, scanner behind removed", true, 2, 1},
      {"automatic, the capturing scanner removed", true, 1, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    testing::TestScannerBus bus;
    std::vector<std::shared_ptr<TestSensorScript>> scripts = {bus.Plug(5, "A"), bus.Plug(5, "B"),
                                                              bus.Plug(5, "C")};
    testing::ScopedProbeSources sources(bus.Sources());
    ASSERT_EQ(QVS_Init(), QVS_OK);
    TestFrame frame;
    frame.fill = 0xB0;
    scripts[1]->SetEndlessStream(true, frame);
    scripts[1]->SetEndlessAuto(true, frame);
    scripts[1]->SetResult(Slot::kIsAutoCaptureSupported, 1);
    CallbackLog log;
    void* b = Handle(1);
    ASSERT_EQ(row.automatic ? QVS_StartAutoCapture(b, RecordFrame, &log)
                            : QVS_StartCapturing(b, RecordFrame, &log),
              QVS_OK);
    ASSERT_TRUE(Eventually([&] { return log.frames.load() >= 3; }));

    Process().RemoveScannerEntry(row.removed);
    EXPECT_EQ(scripts[static_cast<size_t>(row.removed)]->LiveSensors(), 0);
    Process().CompactScannerTable();
    ASSERT_EQ(Count(), 2);

    if (row.capturing_after < 0) {
      const int frames = log.frames.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(log.frames.load(), frames) << "no callback after the removal returned";
    } else {
      void* moved = Handle(row.capturing_after);
      EXPECT_EQ(Capturing(moved), 1);
      const int frames = log.frames.load();
      ASSERT_TRUE(Eventually([&] {
        return log.frames.load() > frames + 2 && log.last_handle.load() == moved;
      })) << "the callback is handed the scanner's current position";
      ASSERT_EQ(testing::AbortCapturingAndAwaitEnd(moved), QVS_OK);
    }
    for (int i = 0; i < Count(); ++i) {
      char id[QVS_SCANNER_ID_SIZE] = {};
      ASSERT_EQ(QVS_GetScannerID(Handle(i), id), QVS_OK);
      if (std::string(id) != "B") {
        EXPECT_TRUE(AllBytes(ImageOf(Handle(i)), 0)) << id << " must not receive B's frames";
      }
    }
    ASSERT_EQ(QVS_Uninit(), QVS_OK);
    for (const auto& script : scripts) EXPECT_EQ(script->LiveSensors(), 0);
  }
}

TEST_F(ScannerCaptureTest, UninitAndUpdateWhileWorkersRun) {
  for (const bool update : {false, true}) {
    SCOPED_TRACE(update ? "QVS_Update" : "QVS_Uninit");
    testing::TestScannerBus bus;
    auto streaming = bus.Plug(5, "stream");
    auto automatic = bus.Plug(7, "auto");
    auto idle = bus.Plug(3, "idle");
    testing::ScopedProbeSources sources(bus.Sources());
    ASSERT_EQ(QVS_Init(), QVS_OK);
    streaming->SetEndlessStream(true);
    automatic->SetResult(Slot::kIsAutoCaptureSupported, 1);
    automatic->SetEndlessAuto(true);
    CallbackLog stream_log;
    CallbackLog auto_log;
    ASSERT_EQ(QVS_StartCapturing(Handle(0), RecordFrame, &stream_log), QVS_OK);
    const testing::CaptureEndGuard stream_end(Handle(0));
    ASSERT_EQ(QVS_StartAutoCapture(Handle(2), RecordFrame, &auto_log), QVS_OK)
        << "kind 7 probes after kind 3";
    const testing::CaptureEndGuard auto_end(Handle(2));
    ASSERT_TRUE(Eventually([&] { return stream_log.frames > 2 && auto_log.frames > 2; }));

    if (update) {
      ASSERT_EQ(QVS_Update(), QVS_OK);
      EXPECT_EQ(Count(), 3);
      EXPECT_EQ(Capturing(Handle(0)), 0);
      EXPECT_EQ(streaming->LiveSensors(), 1) << "only the new sensor";
      ASSERT_EQ(QVS_Uninit(), QVS_OK);
    } else {
      ASSERT_EQ(QVS_Uninit(), QVS_OK);
    }
    const int stream_frames = stream_log.frames.load();
    const int auto_frames = auto_log.frames.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(stream_log.frames.load(), stream_frames);
    EXPECT_EQ(auto_log.frames.load(), auto_frames);
    for (const auto& script : {streaming, automatic, idle}) EXPECT_EQ(script->LiveSensors(), 0);
    EXPECT_EQ(streaming->StopStreamingFlags().back(), 1);
    EXPECT_GE(automatic->Calls("StopAutoCapture"), 1);
  }
}

TEST_F(ScannerCaptureTest, RemovalDuringASingleCaptureOnAnotherThread) {
  StartApi();
  auto script = Add(5);
  script->SetCaptureWaitsForAbort(true);
  void* handle = Last();
  std::atomic<int> result{1};
  std::thread capture([&] { result = QVS_CaptureSingleImage(handle); });
  ASSERT_TRUE(Eventually([&] { return script->Calls("CaptureImage") == 1; }));
  Process().RemoveScannerEntry(0);
  capture.join();
  EXPECT_EQ(result.load(), QVS_ERR_CAPTURE_FAILED);
  EXPECT_EQ(script->LiveSensors(), 0);
}

// An abort that comes after the scanner API has claimed the scanner but
// before the model's capture has begun must still end that capture: the
// model forgets a stop asked for before it began. Rows: the two threads
// left to meet as they will, and the abort's sensor call held just after
// it found no capture running, until the capture has begun (the abort must
// then ask once more, not take the running capture as reached).
TEST_F(ScannerCaptureTest, AnAbortBeforeTheModelsCaptureBeginsStillEndsIt) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "abort held until the capture began" : "threads as they meet");
    StartApi();
    auto script = Add(5);
    script->SetCaptureWaitsForAbort(true);
    void* handle = Last();
    script->SetBeforeCaptureHook([&] {
      EXPECT_EQ(QVS_AbortCapturing(handle), QVS_OK);
      // The abort's first sensor call finds no capture and returns.
      if (held) {
        EXPECT_TRUE(Eventually([&] { return script->Calls("AbortCapture") >= 1; }));
      }
    });
    if (held) {
      script->SetAfterAbortHook([&] {
        if (script->Calls("AbortCapture") == 1) {
          EXPECT_TRUE(Eventually([&] { return script->Calls("CaptureBegun") >= 1; }));
        }
      });
    }
    std::atomic<bool> ended{false};
    std::atomic<int> result{1};
    std::thread capture([&] {
      result = QVS_CaptureSingleImage(handle);
      ended = true;
    });
    const bool ends = Eventually([&] { return ended.load(); });
    if (!ends) {
      script->SetCaptureWaitsForAbort(false);  // free the thread so the test can end
      (void)QVS_AbortCapturing(handle);
    }
    capture.join();
    EXPECT_TRUE(ends) << "the capture went on after the abort";
    EXPECT_EQ(result.load(), QVS_ERR_CAPTURE_FAILED);
    script->SetAfterAbortHook(nullptr);
    script->SetBeforeCaptureHook(nullptr);
    ASSERT_EQ(QVS_Uninit(), QVS_OK);
  }
}

// A hang guard for a capture that an abort ended: generous for a loaded
// machine, far below the bound of a capture that never ends.
constexpr std::chrono::seconds kAbortedCaptureEndBound{20};

// An abort from another thread that meets a stream or an automatic capture
// while its start still runs (the scanner claimed, the model's start under
// way, the abort thread's stop already handed to the model) ends the capture
// that start begins, before any callback: the model's start forgets a stop
// asked for before it, and the worker starts only after the abort returned.
TEST_F(ScannerCaptureTest, AnAbortDuringTheStartEndsTheCaptureItStarts) {
  struct Row {
    const char* why;
    int kind;
    bool automatic;
  };
  for (const Row& row : {Row{"streaming", 6, false}, Row{"automatic", 5, true}}) {
    SCOPED_TRACE(row.why);
    StartApi();
    auto script = AddEndless(row.kind);
    void* handle = Last();
    AbortSeen seen;
    script->SetBeforeCaptureHook([&] {
      std::thread([&] { EXPECT_EQ(QVS_AbortCapturing(handle), QVS_OK); }).join();
      seen.ended = true;  // the abort has returned
      EXPECT_TRUE(Eventually([&] { return script->Calls("AbortCapture") >= 1; }));
    });
    const int started = row.automatic ? QVS_StartAutoCapture(handle, RecordAfterEnd, &seen)
                                      : QVS_StartCapturing(handle, RecordAfterEnd, &seen);
    script->SetBeforeCaptureHook(nullptr);
    const testing::CaptureEndGuard capture_end(handle);
    EXPECT_EQ(started, QVS_OK);
    EXPECT_TRUE(seen.ended.load()) << "the abort came during the start";
    const int ended = testing::AwaitCaptureEnd(handle, kAbortedCaptureEndBound);
    EXPECT_EQ(ended, QVS_OK) << "the capture ran on after the abort returned ("
                             << seen.frames.load() << " callbacks)";
    EXPECT_EQ(seen.frames_after_end.load(), 0) << "callbacks begun after the abort returned";
    if (ended != QVS_OK) {
      ASSERT_EQ(testing::AbortCapturingAndAwaitEnd(handle), QVS_OK);
    }
    ASSERT_EQ(QVS_Uninit(), QVS_OK);
  }
}

TEST_F(ScannerCaptureTest, ImageBufferFunctions) {
  StartApi();
  auto script = Add(3);
  void* handle = Last();
  int width = 0, height = 0, resolution = 0;
  ASSERT_EQ(QVS_GetCaptureImageBufferInfo(handle, &width, &height, &resolution), QVS_OK);
  EXPECT_EQ(width, 260);
  EXPECT_EQ(height, 340);
  EXPECT_EQ(resolution, 500);
  ASSERT_EQ(QVS_CaptureSingleImage(handle), QVS_OK);
  EXPECT_TRUE(testing::ShowsFill(ImageOf(handle), 0x80));
  ASSERT_EQ(QVS_ClearCaptureImageBuffer(handle), QVS_OK);
  EXPECT_TRUE(AllBytes(ImageOf(handle), 0));
  EXPECT_EQ(Record(0)->cleared.load(), 1);
  EXPECT_EQ(QVS_GetCaptureImageBuffer(handle, nullptr), QVS_ERROR);
  EXPECT_EQ(QVS_GetCaptureImageBuffer(nullptr, nullptr), QVS_ERR_INVALID_PARAMETERS);

  script->SetResult(Slot::kIsFingerOn, 1);
  int on = 0;
  EXPECT_EQ(QVS_IsFingerOn(handle, &on), QVS_OK);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(QVS_IsFingerOn(handle, nullptr), QVS_ERR_INVALID_PARAMETERS);
}

}  // namespace
}  // namespace scanner_api

// Every model of the kit through every row of the fault scenario table, on
// its own virtual scanner. A row plays its fault, checks the result code and
// the time the model took to return, and then what every row leaves behind:
// the capture thread joined, no thread of the model still talking to the
// device, and a fresh open of the scanner capturing again once the fault is
// gone.
//
// Built twice: the rows that run threads of their own beside the model (an
// abort, a close, a pull-out mid-way) carry the `threads` label and run under
// the thread sanitizer too; the bus-fault rows run in the other build.
#include "scanner_api/conformance/fault_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/thread.h"
#include "scanner_api/conformance/model_rig.h"
#include "scanner_api/conformance/type6_pass_clocks.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/core/scanner_api_process.h"
#include "scanner_api/core/sensor_factory.h"
#include "scanner_api/testing/test_scanner_bus.h"
#include "transport/frame_pair/protocol.h"

#ifndef KIT_FAULT_TABLE_THREAD_ROWS
#error "build with KIT_FAULT_TABLE_THREAD_ROWS 0 (bus-fault rows) or 1 (rows with threads)"
#endif

namespace scanner_api::conformance {
namespace {

using Clock = std::chrono::steady_clock;

// The capture timeout under a bus fault: a lasting fault must end the capture
// by the model giving up or by this timeout, never later.
constexpr int kFaultRowTimeoutMs = 10'000;
// Above what any model takes to give up once its timeout passed (one more
// transfer, the worker's end), and what an abort or close may take.
constexpr auto kReturnSlack = std::chrono::seconds(20);
// Above one transfer timeout (5 s), below two.
constexpr auto kPromptAbort = std::chrono::milliseconds(9'000);
// Generous: the sanitizers slow the per-pixel work of a capture with a finger
// a hundredfold. Only a deadlock runs into it.
constexpr int kFingerCaptureTimeoutMs = 200'000;
constexpr auto kDeadlockGuard = std::chrono::seconds(240);
// A model at rest may look at its device now and then, never in a loop.
constexpr auto kQuietWindow = std::chrono::milliseconds(200);
constexpr uint64_t kRequestsAtRest = 4;

// A deadline-guarded wait for a condition another thread makes true (a
// handshake, not a timing assumption: only a hang runs into the guard).
bool Eventually(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + kDeadlockGuard;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A call run on a thread of its own, with its result and how long it took.
class Call {
 public:
  explicit Call(std::function<int()> body) {
    started_ = Clock::now();
    EXPECT_TRUE(thread_.Start([this, body = std::move(body)](std::stop_token) {
      const int result = body();
      std::lock_guard hold(mutex_);
      result_ = result;
      ended_ = Clock::now();
      done_ = true;
      cv_.notify_all();
    }));
  }
  ~Call() { thread_.Join(); }

  bool done() const {
    std::lock_guard hold(mutex_);
    return done_;
  }
  // Waits for the call under the deadlock guard; false when it did not end.
  [[nodiscard]] bool Wait() {
    std::unique_lock hold(mutex_);
    const bool ended = cv_.wait_for(hold, kDeadlockGuard, [&] { return done_; });
    hold.unlock();
    if (ended) thread_.Join();
    return ended;
  }
  int result() const {
    std::lock_guard hold(mutex_);
    return result_;
  }
  Clock::duration took() const {
    std::lock_guard hold(mutex_);
    return ended_ - started_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  int result_ = 0;
  Clock::time_point started_;
  Clock::time_point ended_;
  platform::Thread thread_;
};

int CaptureOn(sensor::CFingerprintSensor* model) {
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  return model->CaptureImage(&image, &width, &height);
}

// A fresh model object for the check that the model captures again once the
// fault is gone. That check asks whether the model captures, not how fast
// its threads run: a type-6 model opens on a pass clock (see
// Type6PassClocks; the bus is sound again by then).
[[nodiscard]] bool OpenForRecovery(ModelRig& rig, const Type6PassClocks& clocks) {
  rig.SetOpener(clocks.Opener());
  return rig.Open();
}

// The capture of that check, on a thread of its own; its result.
int RecoveryCapture(ModelRig& rig, const Type6PassClocks& clocks) {
  rig.PlaceFinger(true);
  EXPECT_EQ(rig.sensor()->SetTimeout(kFingerCaptureTimeoutMs), 0);
  Call capture([m = rig.sensor(), &clocks] {
    clocks.CaptureOnThisThread();
    return CaptureOn(m);
  });
  if (!capture.Wait()) {
    ADD_FAILURE() << "the capture never returned";
    return 0;
  }
  return capture.result();
}

const ModelProfile* FindModel(std::string_view name) {
  for (const ModelProfile& model : Models()) {
    if (model.name == name) return &model;
  }
  return nullptr;
}

using Param = std::tuple<ModelProfile, ScenarioRow>;

}  // namespace

// Readable parameters in failure messages.
void PrintTo(const ScenarioRow& row, std::ostream* out) { *out << row.name; }

namespace {

class FaultTable : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    model_ = std::get<0>(GetParam());
    row_ = std::get<1>(GetParam());
    expected_ = Expected(model_, row_.scenario);
    if (expected_.not_applicable) GTEST_SKIP() << "not applicable: " << expected_.not_applicable;
    if (expected_.pending) GTEST_SKIP() << "pending: " << expected_.pending;
    if (expected_.answered_differently) {
      RecordProperty("answered_differently", expected_.answered_differently);
    }
    rig_ = MakeModelRig(model_);
  }

  sensor::CFingerprintSensor* model() const { return rig_->sensor(); }

  // The capture under test, on a thread of its own; fails the row when the
  // capture does not return within `bound`.
  void CaptureWithin(Clock::duration bound, int expected, int other = kNoOtherResult) {
    Call capture([m = model()] { return CaptureOn(m); });
    ASSERT_TRUE(capture.Wait()) << "the capture never returned";
    if (capture.result() != other) {
      EXPECT_EQ(capture.result(), expected);
    }
    EXPECT_LE(capture.took(), bound)
        << std::chrono::duration_cast<std::chrono::milliseconds>(capture.took()).count() << " ms";
  }

  // Starts a capture without a finger on a thread of its own and returns once
  // it talks to the device. A timeout of 0: only an abort can end it.
  std::unique_ptr<Call> CaptureUnderWay(int timeout_ms = 0) {
    rig_->PlaceFinger(false);
    EXPECT_EQ(model()->SetTimeout(timeout_ms), 0);
    const uint64_t before = rig_->DeviceRequests();
    auto capture = std::make_unique<Call>([m = model()] { return CaptureOn(m); });
    EXPECT_TRUE(Eventually([&] {
      return capture->done() || ((!model_.done_handshake || model()->CaptureRunning()) &&
                                 rig_->DeviceRequests() > before);
    })) << "the capture never began";
    EXPECT_FALSE(capture->done()) << "a capture without a finger ended by itself";
    return capture;
  }

  void RunBusFault() {
    rig_->PlaceFinger(true);
    ASSERT_EQ(model()->SetTimeout(kFaultRowTimeoutMs), 0);
    ASSERT_TRUE(rig_->InjectImageFault(row_.fault, 0, row_.times)) << "the rig cannot play it";
    CaptureWithin(std::chrono::milliseconds(kFaultRowTimeoutMs) + kReturnSlack, expected_.result,
                  expected_.other_result);
  }

  void RunGarbage() {
    rig_->PlaceFinger(true);
    ASSERT_EQ(model()->SetTimeout(kFaultRowTimeoutMs), 0);
    ASSERT_TRUE(rig_->InjectGarbageAnswers());
    CaptureWithin(std::chrono::milliseconds(kFaultRowTimeoutMs) + kReturnSlack, expected_.result);
    // The same object captures again once the device talks sense and the
    // finger is placed anew, as a user does after a failed capture (a model
    // that sees a finger by its rise needs the finger to come down again).
    rig_->ClearFaults();
    rig_->PlaceFinger(false);
    rig_->PlaceFinger(true);
    ASSERT_EQ(model()->SetTimeout(kFingerCaptureTimeoutMs), 0);
    CaptureWithin(kDeadlockGuard, 1);
  }

  void RunGarbageWhileOpening() {
    rig_->Close();
    ASSERT_TRUE(rig_->InjectGarbageAnswers());
    const bool opened = OpenForRecovery(*rig_, type6_clocks_);
    rig_->ClearFaults();
    RecordProperty("opened_on_garbage", opened ? "yes" : "no");
    if (!opened) return;  // refusing the device is a fine answer
    // An object that opened on nonsense must not keep it: it captures.
    EXPECT_EQ(RecoveryCapture(*rig_, type6_clocks_), 1);
  }

  // A model may notice the pull-out at once or at its timeout, not later.
  // A capture honours its timeout whatever the bus does: each hanging
  // request costs the model one transfer timeout at most before it gives up.
  void RunControlHang() {
    rig_->PlaceFinger(true);
    ASSERT_EQ(model()->SetTimeout(kFaultRowTimeoutMs), 0);
    ASSERT_TRUE(rig_->InjectControlHang());
    CaptureWithin(std::chrono::milliseconds(kFaultRowTimeoutMs) + kReturnSlack, expected_.result,
                  expected_.other_result);
  }

  // The abort ends the capture within one transfer timeout (5 s), not after
  // every request the capture still had in mind.
  void RunAbortWhileControlHangs() {
    auto capture = CaptureUnderWay();
    ASSERT_TRUE(rig_->InjectControlHang());
    const auto asked = Clock::now();
    model()->AbortCapture();
    EXPECT_LE(Clock::now() - asked, kPromptAbort) << "the abort waited on hanging requests";
    ASSERT_TRUE(capture->Wait()) << "the capture went on after the abort";
    EXPECT_EQ(capture->result(), expected_.result);
  }

  void RunUnplugMidCapture() {
    auto capture = CaptureUnderWay(kFaultRowTimeoutMs);
    ASSERT_TRUE(rig_->Unplug());
    ASSERT_TRUE(capture->Wait()) << "the capture never returned after the pull-out";
    EXPECT_EQ(capture->result(), expected_.result);
    EXPECT_LE(capture->took(), std::chrono::milliseconds(kFaultRowTimeoutMs) + kReturnSlack);
  }

  // The stream ends by the model noticing the pull-out or at its timeout.
  void RunUnplugMidStream() {
    rig_->PlaceFinger(true);
    ASSERT_EQ(model()->SetTimeout(kFaultRowTimeoutMs), 0);
    model()->SetCaptureMode(sensor::kCaptureModeStreaming);
    ASSERT_NE(model()->StartStreaming(), 0);
    int frames = 0, stop = 0, last = 0;
    auto next = [&] {
      uint8_t* image = nullptr;
      int width = 0, height = 0, finger = 0, flag = 0;
      last =
          model()->GetNextFrame(&image, nullptr, &width, &height, &finger, &flag, &stop, nullptr);
      if (last > 0) ++frames;
      return last;
    };
    ASSERT_TRUE(Eventually([&] { return next() > 0 || stop != 0; })) << "no frame came";
    ASSERT_TRUE(rig_->Unplug());
    const auto pulled = Clock::now();
    const bool ended = Eventually([&] {
      next();
      if (last == 0 && stop == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return stop != 0 || last < 0;
    });
    model()->ReleaseStreamBuffers();
    (void)model()->StopStreaming(1);
    EXPECT_EQ(ended ? 1 : 0, expected_.result) << "the stream did not end after the pull-out";
    EXPECT_LE(Clock::now() - pulled, std::chrono::milliseconds(kFaultRowTimeoutMs) + kReturnSlack);
    RecordProperty("frames", frames);
  }

  void RunAbort() {
    auto capture = CaptureUnderWay();
    const auto asked = Clock::now();
    model()->AbortCapture();
    EXPECT_LE(Clock::now() - asked, kReturnSlack) << "the abort took its time";
    ASSERT_TRUE(capture->Wait()) << "the capture went on after the abort";
    EXPECT_EQ(capture->result(), expected_.result);
  }

  // The scanner API takes the second capture: a model object never sees two.
  void RunSecondCapture() {
    rig_->Close();  // the API opens its own
    testing::ScopedProbeSources sources{ProbeSources{BuiltInSensorFactory(), SystemDeviceCounts()}};
    const std::string library = rig_->AdapterLibraryPath();
    const std::string previous_library =
        library.empty() ? std::string()
                        : ScannerApiProcess::Instance().SwapAdapterLibraryPath(library);
    struct Restore {
      std::string path;
      ~Restore() {
        if (!path.empty()) ScannerApiProcess::Instance().SwapAdapterLibraryPath(path);
      }
    } restore{previous_library};
    ASSERT_EQ(QVS_Init(), QVS_OK);
    void* handle = nullptr;
    ASSERT_EQ(QVS_GetScannerHandle(0, &handle), QVS_OK);
    rig_->PlaceFinger(false);
    int timeout = 0;
    ASSERT_EQ(QVS_SetParameter(handle, QVS_PARAM_TIMEOUT, &timeout), QVS_OK);
    {
      // The API claims the scanner before the model's first request: a
      // request seen means the capture runs. (A finger test as the probe would
      // run the model's test beside a capture that starts right after the
      // API's check.)
      const uint64_t before = rig_->DeviceRequests();
      Call first([handle] { return QVS_CaptureSingleImage(handle); });
      ASSERT_TRUE(Eventually([&] { return first.done() || rig_->DeviceRequests() > before; }));
      ASSERT_FALSE(first.done()) << "a capture without timeout ended by itself";
      EXPECT_EQ(QVS_CaptureSingleImage(handle), QVS_ERR_CAPTURE_RUNNING);
      EXPECT_EQ(QVS_AbortCapturing(handle), QVS_OK);
      ASSERT_TRUE(first.Wait()) << "the first capture went on after the abort";
      RecordProperty("first_capture", first.result());
    }
    EXPECT_EQ(QVS_Uninit(), QVS_OK);
  }

  void RunCloseWhileCapturing() {
    auto capture = CaptureUnderWay();
    // The owner's close: stop the capture, then destroy the object at once,
    // relying on the abort returning only once the capture has ended.
    model()->AbortCapture();
    rig_->Close();
    ASSERT_TRUE(capture->Wait()) << "the capture went on after the close";
    EXPECT_EQ(capture->result(), expected_.result);
  }

  void RunCloseTwice() {
    auto capture = CaptureUnderWay();
    {
      Call first([m = model()] {
        m->AbortCapture();
        return 0;
      });
      Call second([m = model()] {
        m->AbortCapture();
        return 0;
      });
      ASSERT_TRUE(first.Wait());
      ASSERT_TRUE(second.Wait());
    }
    ASSERT_TRUE(capture->Wait()) << "the capture went on after two closes";
    EXPECT_EQ(capture->result(), expected_.result);
    rig_->Close();
  }

  // Whether one of the first frames of a stream, started while the finger
  // rests on the sensor, carries the finger flag: a resting finger settles
  // within a few frames.
  bool AStreamShowsTheRestingFinger() {
    constexpr int kStreamFrames = 25;
    model()->SetCaptureMode(sensor::kCaptureModeStreaming);
    EXPECT_EQ(model()->SetTimeout(kFingerCaptureTimeoutMs), 0);
    if (model()->StartStreaming() != 1) {
      ADD_FAILURE() << "the stream did not start";
      return false;
    }
    int frames = 0;
    bool flagged = false;
    const bool ended = Eventually([&] {
      uint8_t* image = nullptr;
      int width = 0, height = 0, finger = 0, flag = 0, stop = 0;
      const int result =
          model()->GetNextFrame(&image, nullptr, &width, &height, &finger, &flag, &stop, nullptr);
      if (result > 0) ++frames;
      flagged = result > 0 && finger != 0;
      if (result <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return flagged || frames >= kStreamFrames || stop != 0;
    });
    (void)model()->StopStreaming(1);
    EXPECT_TRUE(ended) << "the stream hung";
    RecordProperty("frames_until_the_finger", frames);
    return flagged;
  }

  // The finger test grabs a frame and answers whether it shows a finger:
  // none on an empty platen; once a finger has come down (a capture took it)
  // the finger rests there, and every finger test sees it, each on a frame
  // of its own, and so does a stream, until it is lifted.
  void RunFingerTest() {
    ASSERT_TRUE(OpenForRecovery(*rig_, type6_clocks_));
    rig_->PlaceFinger(false);
    EXPECT_EQ(model()->IsFingerOn(), 0) << "an empty platen";
    ASSERT_EQ(RecoveryCapture(*rig_, type6_clocks_), 1) << "the finger never came down";
    EXPECT_EQ(model()->IsFingerOn(), expected_.result) << "the finger rests on the sensor";
    EXPECT_EQ(model()->IsFingerOn(), expected_.result) << "and still rests there";
    if (model_.streams) {
      EXPECT_TRUE(AStreamShowsTheRestingFinger())
          << "no frame of the stream carried the finger flag";
    }
    rig_->PlaceFinger(false);
    EXPECT_EQ(model()->IsFingerOn(), 0) << "lifted";
  }

  // What every row leaves behind.
  void CheckAfterRow() {
    if (model() != nullptr) {
      EXPECT_FALSE(model()->CaptureRunning()) << "the capture never ended";
    }
    const uint64_t before = rig_->DeviceRequests();
    std::this_thread::sleep_for(kQuietWindow);
    EXPECT_LE(rig_->DeviceRequests() - before, kRequestsAtRest) << "a thread keeps polling";
    rig_->Close();
    rig_->ClearFaults();
    if (expected_.recovers_after_replug) (void)rig_->Unplug();
    rig_->Replug();
    ASSERT_TRUE(OpenForRecovery(*rig_, type6_clocks_)) << "a fresh open failed";
    EXPECT_EQ(RecoveryCapture(*rig_, type6_clocks_), 1);
  }

  ModelProfile model_;
  ScenarioRow row_;
  Expectation expected_;
  // Declared before the rig: the clocks outlive the models it opens.
  Type6PassClocks type6_clocks_;
  std::unique_ptr<ModelRig> rig_;
};

TEST_P(FaultTable, Row) {
  if (row_.scenario != Scenario::kGarbageWhileOpening) {
    ASSERT_TRUE(rig_->Open());
  }
  switch (row_.scenario) {
    case Scenario::kGarbage:
      RunGarbage();
      break;
    case Scenario::kGarbageWhileOpening:
      RunGarbageWhileOpening();
      break;
    case Scenario::kControlHangs:
      RunControlHang();
      break;
    case Scenario::kAbortWhileControlHangs:
      RunAbortWhileControlHangs();
      break;
    case Scenario::kUnplugMidCapture:
      RunUnplugMidCapture();
      break;
    case Scenario::kUnplugMidStream:
      RunUnplugMidStream();
      break;
    case Scenario::kAbortMidCapture:
      RunAbort();
      break;
    case Scenario::kSecondCapture:
      RunSecondCapture();
      break;
    case Scenario::kCloseWhileCapturing:
      RunCloseWhileCapturing();
      break;
    case Scenario::kCloseTwice:
      RunCloseTwice();
      break;
    case Scenario::kFingerTest:
      RunFingerTest();
      break;
    default:
      RunBusFault();
      break;
  }
  if (HasFatalFailure()) return;
  CheckAfterRow();
}

std::vector<Param> Rows() {
  std::vector<Param> params;
  for (const ModelProfile& model : Models()) {
    for (const ScenarioRow& row : ScenarioRows()) {
      if (row.threads == (KIT_FAULT_TABLE_THREAD_ROWS != 0)) {
        params.emplace_back(model, row);
      }
    }
  }
  return params;
}

std::string RowName(const ::testing::TestParamInfo<Param>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(EveryModel, FaultTable, ::testing::ValuesIn(Rows()), RowName);

// The check after every row asks whether the model captures again, not how
// fast its threads run: type 6 gives up after 500 empty polls of its
// acquisition thread's ring, and on a loaded machine one pass of that thread
// can outlast them in real time. A pass slowed on the bus plays such a machine.
TEST(FaultTableRecovery, ASlowAcquisitionPassDoesNotEndTheCaptureAfterARow) {
  const ModelProfile* type6 = FindModel("type6");
  ASSERT_NE(type6, nullptr);
  Type6PassClocks clocks;
  std::unique_ptr<ModelRig> rig = MakeModelRig(*type6);
  ASSERT_TRUE(OpenForRecovery(*rig, clocks));
  // The N-frame header of the next three passes comes 1.5 s late: well within
  // the request's timeout, longer than 500 polls of a millisecond.
  platform::usb::FaultRule slow_pass = platform::usb::FaultRule::Delayed(
      platform::usb::FaultRule::OnControl(transport::frame_pair::request::kHeaderN.code,
                                          platform::usb::FaultKind::kDelay),
      1'500);
  slow_pass.times = 3;
  ASSERT_TRUE(rig->InjectFault(slow_pass));
  EXPECT_EQ(RecoveryCapture(*rig, clocks), 1);
  EXPECT_TRUE(clocks.AnyModelSlept()) << "the model opened on the clock it was given";
}

}  // namespace
}  // namespace scanner_api::conformance

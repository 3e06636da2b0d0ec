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
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <latch>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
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
// The longest a request may wait unanswered (the control transfers of the
// generic driver's default pipe, the network scanner's reply wait).
constexpr auto kTransferTimeout = std::chrono::seconds(5);
// What the waits of a capture may take beyond their own time on a loaded
// machine and under the sanitizers: joining threads, freeing buffers. Far
// below a transfer timeout, so a capture that sends one request too many
// after its time is up shows.
constexpr auto kSchedulingSlack = std::chrono::seconds(2);
// The capture timeout of a type-6 capture on nonsense frames on the pass clocks: about a hundred
// frame pairs, each acquisition pass confirming and the capture refusing the nonsense again and
// again.
constexpr int kPassClockNonsenseTimeoutMs = 1'000;
// The capture timeout of a capture while control reads answer nonsense: long
// enough for a few hundred frame pairs of a stream.
constexpr int kControlGarbageTimeoutMs = 3'000;
// The capture timeout while every control transfer hangs: the capture start
// alone has more hanging requests in mind than fit into it.
constexpr int kControlHangTimeoutMs = 5'000;
// A device that answers every transfer late, yet within the transfer's own
// timeout: a control transfer of 5 s answered after 4.75 s. The capture
// timeout in that row, and when the abort comes in the row with one.
constexpr uint32_t kLateAnswerPerMille = 950;
constexpr int kLateAnswerTimeoutMs = 5'000;
constexpr auto kAbortAfterLateAnswers = std::chrono::seconds(2);
// The capture timeouts while the HID scanner's interrupt IN pipe hangs: below
// one reply wait and equal to it.
constexpr int kInterruptInHangTimeoutsMs[] = {1'000, 5'000};
// What the models may take to end a capture once the scanner is pulled out:
// the request under way when it went, then the steps the models grant a
// capture thread that ended (five frame steps of 10 ms; type 6 gives up
// after 500 polls of 1 ms that found no frame once its thread ended).
constexpr auto kUnplugAllowance = std::chrono::seconds(2);
constexpr auto kEndAfterUnplug = kTransferTimeout + kUnplugAllowance + kSchedulingSlack;
// Above one transfer timeout (5 s), below two.
constexpr auto kPromptAbort = std::chrono::milliseconds(9'000);
// A late device still answers: an abort waits for the answer under way and
// sends nothing after it.
constexpr auto kAbortOnLateAnswers = kTransferTimeout + kSchedulingSlack;
// A model that waits costs next to no processor time; one that spins on a
// device that fails at once costs a core for as long as it spins. The share
// of the wall time the process may spend on the processor while a row waits
// for the model, and what it may take beyond it (the capture's own work).
constexpr double kWaitingCpuShare = 0.5;
constexpr auto kCpuAllowance = std::chrono::milliseconds(1'000);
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

// Processor time of the whole process (every thread: the model's and its
// transport's too).
Clock::duration ProcessCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(now.tv_sec) +
                                                     std::chrono::nanoseconds(now.tv_nsec));
}

// Wall and processor time from its making until Check: a spin shows as
// processor time near the wall time, however long the model takes.
class Stopwatch {
 public:
  Stopwatch() : wall_(Clock::now()), cpu_(ProcessCpuTime()) {}
  Clock::duration wall() const { return Clock::now() - wall_; }
  // Fails the row when the process spent more than its share of `wall` on
  // the processor.
  void ExpectNoSpin(const char* what) const {
    const Clock::duration cpu = ProcessCpuTime() - cpu_;
    const auto waited = wall();
    const auto budget =
        std::chrono::duration_cast<Clock::duration>(waited * kWaitingCpuShare) + kCpuAllowance;
    EXPECT_LE(cpu, budget) << what << ": " << Ms(cpu) << " ms of processor time in " << Ms(waited)
                           << " ms";
  }
  static long long Ms(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  }

 private:
  Clock::time_point wall_;
  Clock::duration cpu_;
};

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
  [[nodiscard]] bool Wait() { return WaitFor(kDeadlockGuard); }
  // Waits for the call at most `bound`; false when it did not end by then.
  [[nodiscard]] bool WaitFor(Clock::duration bound) {
    std::unique_lock hold(mutex_);
    const bool ended = cv_.wait_for(hold, bound, [&] { return done_; });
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

// A capture's result and its image, copied out of the model's buffer on the
// capturing thread (the next capture overwrites that buffer).
struct Captured {
  int result = 0;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

Captured CaptureImageOn(sensor::CFingerprintSensor* model) {
  Captured c;
  uint8_t* image = nullptr;
  c.result = model->CaptureImage(&image, &c.width, &c.height);
  if (c.result == 1 && image != nullptr && c.width > 0 && c.height > 0)
    c.pixels.assign(image, image + static_cast<size_t>(c.width) * c.height);
  return c;
}

// Why an image handed out as a print is none; empty when it could be one.
// Every model hands out ridges of a finger on a light ground: a print is
// neither nearly black (a model that steers its sensor by calibration it
// misread) nor noise, whose neighbouring rows have nothing in common (a
// model that took a device's nonsense for a frame); the finishing filters
// of a model leave processed noise far below a print's row likeness.
constexpr double kDarkLevel = 40;
constexpr double kMostDarkShare = 0.6;
constexpr double kLeastRowLikeness = 0.6;

std::string ImplausiblePrint(const Captured& c) {
  if (c.pixels.empty()) return "no image";
  double sum = 0, dark = 0;
  for (uint8_t p : c.pixels) {
    sum += p;
    dark += p < kDarkLevel ? 1 : 0;
  }
  const double n = static_cast<double>(c.pixels.size());
  // Correlation of every row with the one below it.
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, m = 0;
  for (int y = 0; y + 1 < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      const double a = c.pixels[static_cast<size_t>(y) * c.width + x];
      const double b = c.pixels[static_cast<size_t>(y + 1) * c.width + x];
      sx += a, sy += b, sxx += a * a, syy += b * b, sxy += a * b, m += 1;
    }
  }
  const double vx = sxx / m - (sx / m) * (sx / m), vy = syy / m - (sy / m) * (sy / m);
  const double likeness =
      vx > 0 && vy > 0 ? (sxy / m - (sx / m) * (sy / m)) / std::sqrt(vx * vy) : 1.0;
  std::ostringstream why;
  why << "mean " << sum / n << ", dark share " << dark / n << ", row likeness " << likeness;
  if (dark / n > kMostDarkShare) return "nearly black: " + why.str();
  if (likeness < kLeastRowLikeness) return "noise: " + why.str();
  return {};
}

// A fresh model object for the check that the model captures again once the
// fault is gone. That check asks whether the model captures, not how fast
// its threads run: a type-6 model opens on a pass clock (see
// Type6PassClocks; the bus is sound again by then).
[[nodiscard]] bool OpenForRecovery(ModelRig& rig, const Type6PassClocks& clocks) {
  rig.SetOpener(clocks.Opener());
  return rig.Open();
}

// The capture of that check, on a thread of its own; its result (and, when
// asked, its image).
int RecoveryCapture(ModelRig& rig, const Type6PassClocks& clocks, Captured* image = nullptr) {
  rig.PlaceFinger(true);
  EXPECT_EQ(rig.sensor()->SetTimeout(kFingerCaptureTimeoutMs), 0);
  Captured captured;
  Call capture([m = rig.sensor(), &clocks, &captured] {
    clocks.CaptureOnThisThread();
    captured = CaptureImageOn(m);
    return captured.result;
  });
  if (!capture.Wait()) {
    ADD_FAILURE() << "the capture never returned";
    return 0;
  }
  if (image != nullptr) *image = std::move(captured);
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
    if (OnPassClocks()) rig_->SetOpener(type6_clocks_.Opener());
  }

  // Type 6 under nonsense in the image transfers only: its acquisition thread keeps reading and
  // publishing frame pairs, and the capture confirms and refuses them until its timeout. In real
  // time a loaded machine may run few passes of that thread within it, and the row would judge
  // the scheduler rather than the frames. On the pass clocks an empty poll lasts until the
  // thread's next pass (see Type6PassClocks).
  bool OnPassClocks() const {
    return model_.name == "type6" && (row_.scenario == Scenario::kGarbageFrames ||
                                      row_.scenario == Scenario::kStuckLineFrames ||
                                      row_.scenario == Scenario::kRowsTwiceFrames ||
                                      row_.scenario == Scenario::kBlurredNoiseFrames);
  }

  sensor::CFingerprintSensor* model() const { return rig_->sensor(); }

  // The capture under test, on a thread of its own; fails the row when the
  // capture does not return within `bound`. `image`, when given, receives
  // its result and image.
  void CaptureWithin(Clock::duration bound, int expected, int other = kNoOtherResult,
                     Captured* image = nullptr) {
    const Stopwatch watch;
    Captured captured;
    Call capture([m = model(), &captured, &clocks = type6_clocks_] {
      clocks.CaptureOnThisThread();
      captured = CaptureImageOn(m);
      return captured.result;
    });
    ASSERT_TRUE(capture.Wait()) << "the capture never returned";
    if (row_.scenario == Scenario::kControlHangs || row_.scenario == Scenario::kInterruptInHangs ||
        row_.scenario == Scenario::kEveryAnswerLate) {
      watch.ExpectNoSpin("the capture");
    }
    if (capture.result() != other) {
      EXPECT_EQ(capture.result(), expected);
    }
    EXPECT_LE(capture.took(), bound)
        << std::chrono::duration_cast<std::chrono::milliseconds>(capture.took()).count() << " ms";
    if (image != nullptr) *image = std::move(captured);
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
    // A fault the model gets over (one played once) costs a retry, up to a
    // whole transfer timeout, and then the image comes: that capture gets a
    // finger capture's generous time, as the retry and the per-pixel work
    // may outlast the lasting rows' timeout on a loaded machine. A lasting
    // fault must end the capture by that timeout.
    const int timeout_ms = expected_.result == 1 ? kFingerCaptureTimeoutMs : kFaultRowTimeoutMs;
    ASSERT_EQ(model()->SetTimeout(timeout_ms), 0);
    ASSERT_TRUE(rig_->InjectImageFault(row_.fault, 0, row_.times)) << "the rig cannot play it";
    CaptureWithin(std::chrono::milliseconds(timeout_ms) + kReturnSlack, expected_.result,
                  expected_.other_result);
  }

  // Nonsense is no print: a capture on it ends without an image (and were
  // one handed out, it would have to look like a print). Nonsense in every
  // answer, or only in the image transfers while the requests that steer a
  // capture are answered sanely (`frames_only`); there it may be shaped as
  // the row says, alike from row to row as a picture is.
  void RunGarbage(bool frames_only) {
    rig_->PlaceFinger(true);
    // On the pass clocks the timeout is counted in the clock's time, which moves with the
    // acquisition thread's passes: only a hang runs into the real-time bound.
    const bool on_pass_clocks = OnPassClocks();
    const int timeout_ms = on_pass_clocks ? kPassClockNonsenseTimeoutMs : kFaultRowTimeoutMs;
    ASSERT_EQ(model()->SetTimeout(timeout_ms), 0);
    if (row_.shape != platform::usb::GarbageShape::kScattered) {
      ASSERT_GT(model_.image_row_bytes, 0) << "the rig knows no row of this model's frames";
      platform::usb::FaultRule rule = platform::usb::FaultRule::ShapedGarbage(
          platform::usb::FaultRule::OnBulk(model_.image_endpoint,
                                           platform::usb::FaultKind::kGarbage),
          row_.shape, static_cast<size_t>(model_.image_row_bytes));
      rule.times = row_.times;
      ASSERT_TRUE(rig_->InjectFault(rule)) << "the rig cannot play it";
    } else if (frames_only) {
      ASSERT_TRUE(rig_->InjectImageFault(platform::usb::FaultKind::kGarbage, 0, row_.times));
    } else {
      ASSERT_TRUE(rig_->InjectGarbageAnswers());
    }
    Captured on_garbage;
    CaptureWithin(on_pass_clocks ? kDeadlockGuard
                                 : std::chrono::milliseconds(kFaultRowTimeoutMs) + kReturnSlack,
                  expected_.result, kNoOtherResult, &on_garbage);
    if (HasFatalFailure()) return;
    if (on_garbage.result == 1) {
      EXPECT_EQ(ImplausiblePrint(on_garbage), "") << "the image handed out on nonsense";
    }
    // The same object captures again once the device talks sense and the
    // finger is placed anew, as a user does after a failed capture (a model
    // that sees a finger by its rise needs the finger to come down again).
    rig_->ClearFaults();
    rig_->PlaceFinger(false);
    rig_->PlaceFinger(true);
    ASSERT_EQ(model()->SetTimeout(kFingerCaptureTimeoutMs), 0);
    Captured again;
    CaptureWithin(kDeadlockGuard, 1, kNoOtherResult, &again);
    if (again.result == 1) {
      EXPECT_EQ(ImplausiblePrint(again), "");
    }
  }

  // Nonsense on the control pipe only, in each of its shapes in turn, during
  // one capture: that capture may end without an image (were one handed out,
  // it would have to look like a print). Once the bus is sound again the
  // next capture with the finger on captures a print within its timeout:
  // nothing the model or its device took from the nonsense outlives the
  // capture. The check after the row opens a fresh object on the same
  // scanner, with no replug in between.
  void RunControlGarbage() {
    using platform::usb::GarbageKind;
    for (const auto& [kind, name] :
         {std::pair{GarbageKind::kRandom, "random"}, std::pair{GarbageKind::kZeros, "zeros"},
          std::pair{GarbageKind::kOnes, "0xFF"}, std::pair{GarbageKind::kStriped, "striped"}}) {
      SCOPED_TRACE(name);
      rig_->PlaceFinger(true);
      ASSERT_EQ(model()->SetTimeout(kControlGarbageTimeoutMs), 0);
      platform::usb::FaultRule nonsense;
      nonsense.kind = platform::usb::RequestKind::kControl;
      nonsense.times = -1;
      ASSERT_TRUE(rig_->InjectFault(platform::usb::FaultRule::Garbage(nonsense, kind)));
      Captured on_garbage;
      Call capture([m = model(), &on_garbage] {
        on_garbage = CaptureImageOn(m);
        return on_garbage.result;
      });
      ASSERT_TRUE(capture.Wait()) << "the capture never returned";
      EXPECT_LE(capture.took(), std::chrono::milliseconds(kControlGarbageTimeoutMs) + kReturnSlack);
      RecordProperty(std::string("on_") + name, on_garbage.result);
      if (on_garbage.result == 1) {
        EXPECT_EQ(ImplausiblePrint(on_garbage), "") << "the image handed out on nonsense";
      }
      rig_->ClearFaults();
      ASSERT_EQ(model()->SetTimeout(kFingerCaptureTimeoutMs), 0);
      Captured again;
      CaptureWithin(kDeadlockGuard, expected_.result, expected_.other_result, &again);
      if (again.result == 1) {
        EXPECT_EQ(ImplausiblePrint(again), "");
      }
      if (HasFailure()) return;
    }
  }

  void RunGarbageWhileOpening() {
    rig_->Close();
    ASSERT_TRUE(rig_->InjectGarbageAnswers());
    const bool opened = OpenForRecovery(*rig_, type6_clocks_);
    rig_->ClearFaults();
    RecordProperty("opened_on_garbage", opened ? "yes" : "no");
    if (!opened) return;  // refusing the device is a fine answer
    // An object that opened on nonsense must not keep it: it captures, and
    // what it captures is a print (not one darkened or bent by settings it
    // misread).
    Captured print;
    EXPECT_EQ(RecoveryCapture(*rig_, type6_clocks_, &print), 1);
    if (print.result == 1) {
      EXPECT_EQ(ImplausiblePrint(print), "");
    }
  }

  // A capture honours its timeout whatever the bus does: once its time is
  // up it sends no further request, so it ends within its timeout and the
  // one request under way then.
  void RunControlHang() {
    rig_->PlaceFinger(true);
    ASSERT_EQ(model()->SetTimeout(kControlHangTimeoutMs), 0);
    ASSERT_TRUE(rig_->InjectControlHang());
    CaptureWithin(
        std::chrono::milliseconds(kControlHangTimeoutMs) + kTransferTimeout + kSchedulingSlack,
        expected_.result, expected_.other_result);
  }

  // The same for the HID scanner, whose every reply comes on its interrupt
  // IN pipe: with that pipe hung no request is ever answered, and each
  // capture ends within its timeout and the one request under way then.
  void RunInterruptInHang() {
    rig_->PlaceFinger(true);
    for (const int timeout_ms : kInterruptInHangTimeoutsMs) {
      SCOPED_TRACE(timeout_ms);
      rig_->ClearFaults();
      ASSERT_EQ(model()->SetTimeout(timeout_ms), 0);
      ASSERT_TRUE(rig_->InjectImageFault(row_.fault, 0, row_.times)) << "the rig cannot play it";
      CaptureWithin(std::chrono::milliseconds(timeout_ms) + kTransferTimeout + kSchedulingSlack,
                    expected_.result, expected_.other_result);
    }
  }

  // Slow answers are bound as failed ones are: a device that answers every
  // transfer late, each within its timeout, still has the capture end within
  // its timeout and the one request under way then, whatever its pace. A
  // capture that brought its image in time hands out a print.
  void RunEveryAnswerLate() {
    rig_->PlaceFinger(true);
    ASSERT_EQ(model()->SetTimeout(kLateAnswerTimeoutMs), 0);
    ASSERT_TRUE(rig_->InjectLateAnswers(kLateAnswerPerMille)) << "the rig cannot play it";
    Captured late;
    CaptureWithin(
        std::chrono::milliseconds(kLateAnswerTimeoutMs) + kTransferTimeout + kSchedulingSlack,
        expected_.result, expected_.other_result, &late);
    RecordProperty("on_late_answers", late.result);
    if (late.result == 1) {
      EXPECT_EQ(ImplausiblePrint(late), "") << "the image handed out on late answers";
    }
    rig_->ClearFaults();
  }

  // An abort while every answer comes late ends the capture within one
  // transfer timeout: the request under way, no further one.
  void RunAbortWhileEveryAnswerLate() {
    const Stopwatch watch;
    auto capture = CaptureUnderWay();
    ASSERT_TRUE(rig_->InjectLateAnswers(kLateAnswerPerMille)) << "the rig cannot play it";
    std::this_thread::sleep_for(kAbortAfterLateAnswers);
    ASSERT_FALSE(capture->done()) << "a capture without a timeout ended by itself";
    const auto asked = Clock::now();
    // A model that says why it answers this row differently is held to the
    // table's general abort bound.
    const auto bound =
        expected_.answered_differently != nullptr ? kPromptAbort : kAbortOnLateAnswers;
    model()->AbortCapture();
    EXPECT_LE(Clock::now() - asked, bound) << "the abort waited on late requests";
    const bool ended = capture->WaitFor(bound - (Clock::now() - asked));
    EXPECT_TRUE(ended) << "the capture went on for more than "
                       << Stopwatch::Ms(Clock::now() - asked) << " ms after the abort";
    if (!ended) {
      ASSERT_TRUE(capture->Wait()) << "the capture went on after the abort";
    }
    RecordProperty("ended_after_abort_ms", std::to_string(Stopwatch::Ms(Clock::now() - asked)));
    EXPECT_EQ(capture->result(), expected_.result);
    watch.ExpectNoSpin("the capture on late answers");
    rig_->ClearFaults();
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

  // A capture without a timeout (only an abort would end it otherwise) ends
  // once the model's transport finds the scanner gone: the model user needs
  // no removal notice for that. Without spinning on the vanished device
  // meanwhile.
  void RunUnplugMidCapture() {
    auto capture = CaptureUnderWay(0);
    ASSERT_TRUE(rig_->Unplug());
    const Stopwatch watch;
    if (!capture->WaitFor(kEndAfterUnplug)) {
      ADD_FAILURE() << "the capture went on after the pull-out";
      watch.ExpectNoSpin("the capture on the vanished scanner");
      model()->AbortCapture();
      ASSERT_TRUE(capture->Wait()) << "the capture went on after the abort";
      return;
    }
    watch.ExpectNoSpin("the capture after the pull-out");
    EXPECT_EQ(capture->result(), expected_.result);
  }

  // The stream, without a timeout, ends by the model noticing the pull-out.
  void RunUnplugMidStream() {
    rig_->PlaceFinger(true);
    ASSERT_EQ(model()->SetTimeout(0), 0);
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
    const Stopwatch watch;
    bool ended = false;
    while (!ended && watch.wall() <= kEndAfterUnplug) {
      next();
      ended = stop != 0 || last < 0;
      if (!ended && last == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    watch.ExpectNoSpin("the stream after the pull-out");
    model()->ReleaseStreamBuffers();
    (void)model()->StopStreaming(1);
    EXPECT_EQ(ended ? 1 : 0, expected_.result)
        << "the stream did not end within " << Stopwatch::Ms(kEndAfterUnplug)
        << " ms of the pull-out";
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

  // Two owners close the scanner at once, each as an owner closes: stop the
  // capture, then destroy the object. Both stops run before either close, as
  // an owner's close never destroys the object under another's stop.
  void RunCloseTwice() {
    auto capture = CaptureUnderWay();
    std::latch stopped(2);
    const auto close = [m = model(), &stopped, this] {
      m->AbortCapture();
      stopped.arrive_and_wait();
      rig_->Close();
      return 0;
    };
    {
      Call first(close);
      Call second(close);
      ASSERT_TRUE(first.Wait());
      ASSERT_TRUE(second.Wait());
    }
    EXPECT_EQ(model(), nullptr) << "the object outlived both closes";
    ASSERT_TRUE(capture->Wait()) << "the capture went on after two closes";
    EXPECT_EQ(capture->result(), expected_.result);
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
    case Scenario::kGarbageFrames:
    case Scenario::kStuckLineFrames:
    case Scenario::kRowsTwiceFrames:
    case Scenario::kBlurredNoiseFrames:
      RunGarbage(row_.scenario != Scenario::kGarbage);
      break;
    case Scenario::kGarbageWhileOpening:
      RunGarbageWhileOpening();
      break;
    case Scenario::kControlGarbageRecovers:
      RunControlGarbage();
      break;
    case Scenario::kControlHangs:
      RunControlHang();
      break;
    case Scenario::kAbortWhileControlHangs:
      RunAbortWhileControlHangs();
      break;
    case Scenario::kInterruptInHangs:
      RunInterruptInHang();
      break;
    case Scenario::kEveryAnswerLate:
      RunEveryAnswerLate();
      break;
    case Scenario::kAbortWhileEveryAnswerLate:
      RunAbortWhileEveryAnswerLate();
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
// fast its threads run: on a loaded machine one pass of type 6's acquisition
// thread can outlast hundreds of the capture's polls of its ring. A pass slowed
// on the bus plays such a machine.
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

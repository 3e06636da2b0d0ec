#include "scanner_api/core/capture_control.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/message_box.h"

namespace scanner_api {
namespace {

// Bytes the streaming sensors may write as the frame status.
constexpr size_t kFrameStatusSize = 64;

void FillWhite(ScannerRecord& record) {
  platform::CriticalSection::Guard hold(record.imageLock);
  std::fill(record.image.begin(), record.image.end(), uint8_t{255});
}

// Result of a single capture whose sensor delivered no image: the buffer
// turns white so an old image is never taken for a new one.
int FailedCaptureResult(ScannerRecord& record, int rc) {
  FillWhite(record);
  if (rc == -1) {
    return record.capabilities().failed_capture_means_finger_on ? QVS_ERR_FINGER_ON_SENSOR
                                                                : QVS_ERR_CAPTURE_FAILED;
  }
  if (rc == QVS_ERR_FINGER_ON_SENSOR && record.sensor->finger_on_check() != 0) {
    return QVS_ERR_FINGER_ON_SENSOR;
  }
  return QVS_ERR_CAPTURE_FAILED;
}

// The sensor writes into a copy of the buffer, which then replaces the
// buffer: readers on other threads are not held up for the whole capture,
// and they still see whatever the sensor wrote.
int CaptureWithFakeCheck(ScannerRecord& record) {
  std::vector<uint8_t> image;
  int width = 0;
  int height = 0;
  {
    platform::CriticalSection::Guard hold(record.imageLock);
    image = record.image;
    width = record.width;
    height = record.height;
  }
  const int result = record.sensor->CaptureWithFakeLevel(image.data(), width, height,
                                                         record.fakeLevel, &record.fakeResult);
  platform::CriticalSection::Guard hold(record.imageLock);
  record.image = std::move(image);
  if (result == 0) record.cleared = 0;
  return result;
}

int CapturePlain(ScannerRecord& record) {
  record.sensor->SetCaptureMode(sensor::kCaptureModeSingle);
  uint8_t* image = nullptr;
  int width = 0;
  int height = 0;
  const int rc = record.sensor->CaptureImage(&image, &width, &height);
  if (rc != 1) return FailedCaptureResult(record, rc);
  platform::CriticalSection::Guard hold(record.imageLock);
  if (image == nullptr || width != record.width || height != record.height) return QVS_ERROR;
  std::memcpy(record.image.data(), image, record.image.size());
  record.cleared = 0;
  return QVS_OK;
}

// The record whose worker runs on this thread, so that a wait for the worker
// from its own callback can be told apart.
thread_local const ScannerRecord* worker_record = nullptr;

// Marks this thread as `record`'s worker for the scope of the worker body.
class WorkerThreadMark {
 public:
  explicit WorkerThreadMark(ScannerRecord& record) : record_(record) {
    worker_record = &record;
    record.workerThread = std::this_thread::get_id();
  }
  ~WorkerThreadMark() {
    record_.workerThread = std::thread::id();
    worker_record = nullptr;
  }
  WorkerThreadMark(const WorkerThreadMark&) = delete;
  WorkerThreadMark& operator=(const WorkerThreadMark&) = delete;

 private:
  ScannerRecord& record_;
};

enum class FrameOutcome { kWrongSize, kGoOn, kStop };

bool FrameFits(ScannerRecord& record, const uint8_t* frame, int width, int height) {
  platform::CriticalSection::Guard hold(record.imageLock);
  return frame != nullptr && width == record.width && height == record.height &&
         !record.image.empty();
}

// Copies a frame into the record's buffer and hands the buffer to the
// callback with the position the record holds now. The image lock stays held
// through the callback, so no caller clears or reads a half-written buffer.
FrameOutcome DeliverFrame(std::stop_token stop, ScannerRecord& record,
                          const CaptureEnvironment& environment, const uint8_t* frame, int width,
                          int height, int finger_on, QVS_CaptureCallback callback, void* user) {
  // A frame read while the capture was being aborted is not passed on: no
  // callback begins once QVS_AbortCapturing has returned.
  if (stop.stop_requested()) return FrameOutcome::kStop;
  platform::CriticalSection::Guard hold(record.imageLock);
  if (frame == nullptr || width != record.width || height != record.height ||
      record.image.empty()) {
    return FrameOutcome::kWrongSize;
  }
  std::memcpy(record.image.data(), frame, record.image.size());
  record.cleared = 0;
  void* handle = environment.table.CurrentHandleOf(&record);
  if (handle == nullptr) return FrameOutcome::kStop;  // removed from the table
  const int go_on =
      callback(handle, finger_on, record.image.data(), width, height, record.resolution, user);
  return go_on == 1 ? FrameOutcome::kGoOn : FrameOutcome::kStop;
}

void ShowWorkerError(const std::exception& error) {
  const std::string_view text(error.what());
  platform::ShowMessageBox("", text.substr(0, kWorkerMessageChars));
}

// Streams frames to the callback. The sensor hands over only frames that may
// be handed out (no print handed out before; one flagged as a finger is
// remembered as handed out).
void StreamFrames(std::stop_token stop, ScannerRecord& record,
                  const CaptureEnvironment& environment, QVS_CaptureCallback callback, void* user) {
  int stop_flag = 0;
  while (stop_flag == 0 && !stop.stop_requested()) {
    std::array<uint8_t, kFrameStatusSize> status{};
    uint8_t* frame = nullptr;
    int width = 0;
    int height = 0;
    int finger_on = 0;
    int second_flag = 0;
    const int got = record.sensor->StreamFrameToHandOut(&frame, status.data(), &width, &height,
                                                        &finger_on, &second_flag, &stop_flag);
    if (got == 0) {
      if (stop_flag == 0) environment.clock.SleepMs(kNoFrameSleepMs);
      continue;
    }
    const FrameOutcome outcome =
        DeliverFrame(stop, record, environment, frame, width, height, finger_on, callback, user);
    if (outcome == FrameOutcome::kStop) return;
  }
}

// The image a stream leaves in the buffer is the application's to take as
// it ended (by its callback's result, an abort or the timeout): remembered
// as handed out, so that a hung sensor cannot stream it again as new. (One
// remembered already, a flagged frame's, is only kept the newest.)
void RememberImageLeft(ScannerRecord& record) {
  std::vector<uint8_t> image;
  int width = 0;
  int height = 0;
  {
    platform::CriticalSection::Guard hold(record.imageLock);
    if (record.cleared != 0) return;
    image = record.image;
    width = record.width;
    height = record.height;
  }
  record.sensor->RememberHandedOut(image, width, height);
}

// Tells whoever waits for the end of capture `number` (a waiting abort)
// that it has ended: its callback runs no more.
void TellCaptureEnded(ScannerRecord& record, uint64_t number) {
  {
    std::lock_guard<std::mutex> hold(record.endMutex);
    record.endedCaptures = std::max(record.endedCaptures, number);
  }
  record.captureEnded.notify_all();
}

// Undoes the claim of capture `number` whose start failed.
void ReleaseClaim(ScannerRecord& record, uint64_t number) {
  record.capturing = 0;
  TellCaptureEnded(record, number);
}

void RunStreamingWorker(std::stop_token stop, ScannerRecord& record,
                        const CaptureEnvironment& environment, QVS_CaptureCallback callback,
                        void* user, CaptureEndCallback on_end, uint64_t number) {
  const WorkerThreadMark mark(record);
  {
    platform::CriticalSection::Guard hold(record.lock);
    try {
      StreamFrames(stop, record, environment, callback, user);
      RememberImageLeft(record);
      record.sensor->ReleaseStreamBuffers();
    } catch (const std::exception& error) {
      ShowWorkerError(error);
    }
    (void)record.sensor->StopStreaming(1);
  }
  record.capturing = 0;
  if (on_end != nullptr) on_end(user);
  TellCaptureEnded(record, number);
}

void PollFrames(std::stop_token stop, ScannerRecord& record, const CaptureEnvironment& environment,
                QVS_CaptureCallback callback, void* user) {
  int done = 0;
  while (done == 0 && !stop.stop_requested()) {
    uint8_t* frame = nullptr;
    int width = 0;
    int height = 0;
    int captured = 0;
    const int got = record.sensor->AutoCaptureToHandOut(&frame, &width, &height, &captured, &done);
    if (got != 1) {
      environment.clock.SleepMs(kAutoPollFailedSleepMs);
      continue;
    }
    if (!FrameFits(record, frame, width, height)) continue;
    if (captured == 0) {
      environment.clock.SleepMs(kAutoNotCapturedSleepMs);
      continue;
    }
    const FrameOutcome outcome =
        DeliverFrame(stop, record, environment, frame, width, height, captured, callback, user);
    if (outcome == FrameOutcome::kStop) return;
  }
}

void RunAutomaticWorker(std::stop_token stop, ScannerRecord& record,
                        const CaptureEnvironment& environment, QVS_CaptureCallback callback,
                        void* user, CaptureEndCallback on_end, uint64_t number) {
  const WorkerThreadMark mark(record);
  {
    platform::CriticalSection::Guard hold(record.lock);
    if (record.capabilities().auto_capture_polling) {
      try {
        PollFrames(stop, record, environment, callback, user);
      } catch (const std::exception& error) {
        ShowWorkerError(error);
      }
      (void)record.sensor->StopAutoCapture();
    }
  }
  record.autoCapturing = 0;
  record.capturing = 0;
  if (on_end != nullptr) on_end(user);
  TellCaptureEnded(record, number);
}

// Called by a capture that has just claimed the scanner: waits until an
// abort of the previous capture has returned. The sensor's abort waits for
// its done event; a new capture resets that event, so starting one under a
// still-waiting abort would leave the abort waiting for good and the new
// capture unaborted.
void AwaitPreviousAbort(ScannerRecord& record) {
  std::lock_guard<std::mutex> hold(record.abortMutex);
  record.abortThread.Join();
}

// A capture that has claimed the scanner: its own stop, which any abort
// from now on asks for, and its number.
struct Claim {
  std::stop_token stop;
  uint64_t number = 0;
};

// Claims the scanner for a capture and makes the capture's stop under one
// lock with the claim, so an abort either finds the scanner idle or stops
// this very capture, whenever in its start it comes. Empty when a capture
// (or a finger test) holds the scanner.
std::optional<Claim> ClaimForCapture(ScannerRecord& record) {
  std::lock_guard<std::mutex> hold(record.captureStopMutex);
  if (record.capturing.exchange(1) != 0) return std::nullopt;
  record.captureStop = std::stop_source();
  return Claim{record.captureStop.get_token(), ++record.claimedCaptures};
}

// Whether an abort has asked the claimed capture to stop; read under the
// claim's lock, so that an abort either is seen here or comes after
// everything the caller did before asking.
bool StopAsked(ScannerRecord& record) {
  std::lock_guard<std::mutex> hold(record.captureStopMutex);
  return record.captureStop.stop_requested();
}

// The stop a worker obeys: its capture's (an abort, however early it came,
// even before the worker existed) or its thread's (the record going).
class WorkerStop {
 public:
  WorkerStop(std::stop_token capture, std::stop_token thread)
      : on_capture_(std::move(capture), Requester{&source_}),
        on_thread_(std::move(thread), Requester{&source_}) {}
  WorkerStop(const WorkerStop&) = delete;
  WorkerStop& operator=(const WorkerStop&) = delete;
  std::stop_token token() const { return source_.get_token(); }

 private:
  struct Requester {
    std::stop_source* source;
    void operator()() const { source->request_stop(); }
  };
  std::stop_source source_;
  std::stop_callback<Requester> on_capture_;
  std::stop_callback<Requester> on_thread_;
};

// Joins a worker that ended by itself and starts the next one; false when
// the system gives no thread (the caller then undoes its claim).
template <typename Body>
[[nodiscard]] bool StartWorker(ScannerRecord& record, const CaptureEnvironment& environment,
                               Body body, const char* name) {
  std::lock_guard<std::mutex> hold(record.workerMutex);
  record.worker.Join();
  return environment.start_thread(record.worker, std::move(body), name);
}

constexpr const char* kNoWorkerCause = "Capture thread cannot be started";

}  // namespace

bool StartCaptureThread(platform::Thread& thread, std::function<void(std::stop_token)> body,
                        const char* name) {
  try {
    return thread.Start(std::move(body), name);
  } catch (const std::system_error&) {
    return false;
  }
}

int CaptureSingle(ScannerRecord& record, platform::Clock& clock) {
  const std::optional<Claim> claim = ClaimForCapture(record);
  if (!claim) return QVS_ERR_CAPTURE_RUNNING;
  AwaitPreviousAbort(record);
  // Only now: the previous capture's abort thread must not take this
  // capture for its own and wait for it to begin.
  record.singleCapture = true;
  // An abort since the claim may have found no capture of the model and
  // this one not yet marked, and ended: asked again, its thread goes on
  // asking until the model's capture runs. A later abort sees the mark.
  if (StopAsked(record)) (void)AbortCapturing(record, clock);
  int result = QVS_ERROR;
  try {
    const bool fake_check = record.fakeLevel != 0 && record.sensor->IsFakeDetectionAvailable() != 0;
    result = fake_check ? CaptureWithFakeCheck(record) : CapturePlain(record);
  } catch (const std::exception& error) {
    // No exception may leave the API; a model that throws failed to capture.
    ShowWorkerError(error);
    result = QVS_ERR_CAPTURE_FAILED;
  }
  record.singleCapture = false;
  ReleaseClaim(record, claim->number);
  return result;
}

int TestFingerOn(ScannerRecord& record, int* on) {
  // Some models light the sensor and read a frame into their capture buffers
  // for the test, and free them afterwards: the test claims the scanner as a
  // capture would, for its length, so no capture starts on buffers it frees.
  if (record.capturing.exchange(1) != 0) return QVS_ERR_CAPTURE_RUNNING;
  int result = QVS_OK;
  try {
    *on = record.sensor->IsFingerOn();
  } catch (const std::exception& error) {
    ShowWorkerError(error);
    result = QVS_ERROR;
  }
  record.capturing = 0;
  return result;
}

StartResult StartStreamingCapture(ScannerRecord& record, const CaptureEnvironment& environment,
                                  QVS_CaptureCallback callback, void* user,
                                  CaptureEndCallback on_end) {
  if (!record.capabilities().streaming) return {QVS_ERR_NOT_SUPPORTED, "QVS_ERR_NOT_SUPPORTED"};
  if (callback == nullptr) return {QVS_ERR_INVALID_PARAMETERS, "QVS_ERR_INVALID_PARAMETERS"};
  // One exchange both tests and claims the scanner: two starts cannot both
  // pass.
  const std::optional<Claim> claim = ClaimForCapture(record);
  if (!claim) return {QVS_ERR_CAPTURE_RUNNING, "QVS_ERR_CAPTURE_RUNNING"};
  AwaitPreviousAbort(record);
  record.sensor->SetCaptureMode(sensor::kCaptureModeStreaming);
  const int rc = record.sensor->StartStreaming();
  StartResult refused{QVS_OK, {}};
  if (rc == 0) {
    refused = {QVS_ERR_NOT_SUPPORTED, "QVS_ERR_NOT_SUPPORTED"};
  } else if (rc == -1 && record.capabilities().failed_capture_means_finger_on) {
    refused = {QVS_ERR_FINGER_ON_SENSOR, "QVS_ERR_FINGER_ON_SENSOR"};
  } else if (rc == QVS_ERR_FINGER_ON_SENSOR && record.sensor->finger_on_check() != 0) {
    refused = {QVS_ERR_FINGER_ON_SENSOR, "Checked FingerOnCheck opts, QVS_ERR_FINGER_ON_SENSOR"};
  }
  if (refused.code != QVS_OK) {
    (void)record.sensor->StopStreaming(0);
    ReleaseClaim(record, claim->number);
    return refused;
  }
  // The model's start forgets a stop asked for before it: an abort that came
  // meanwhile reaches the worker, which then ends before its first frame.
  ScannerRecord* target = &record;
  const CaptureEnvironment where = environment;
  const bool started = StartWorker(
      record, environment,
      [target, where, callback, user, on_end, claim = *claim](std::stop_token thread_stop) {
        const WorkerStop stop(claim.stop, std::move(thread_stop));
        RunStreamingWorker(stop.token(), *target, where, callback, user, on_end, claim.number);
      },
      "qvs-stream");
  if (!started) {
    (void)record.sensor->StopStreaming(0);
    ReleaseClaim(record, claim->number);
    return {QVS_ERROR, kNoWorkerCause};
  }
  return {QVS_OK, {}};
}

StartResult StartAutomaticCapture(ScannerRecord& record, const CaptureEnvironment& environment,
                                  QVS_CaptureCallback callback, void* user,
                                  CaptureEndCallback on_end) {
  if (record.sensor->IsAutoCaptureSupported() == 0) {
    return {QVS_ERR_NOT_SUPPORTED, "QVS_ERR_NOT_SUPPORTED"};
  }
  if (callback == nullptr) return {QVS_ERR_INVALID_PARAMETERS, "QVS_ERR_INVALID_PARAMETERS"};
  const std::optional<Claim> claim = ClaimForCapture(record);
  if (!claim) return {QVS_ERR_CAPTURE_RUNNING, "QVS_ERR_CAPTURE_RUNNING"};
  AwaitPreviousAbort(record);
  if (record.capabilities().device_auto_capture) {
    record.sensor->SetCaptureMode(sensor::kCaptureModeAuto);
    if (record.sensor->StartAutoCapture() == 0) {
      (void)record.sensor->StopAutoCapture();
      ReleaseClaim(record, claim->number);
      return {QVS_ERROR, "Auto Capture cannot be started"};
    }
  }
  record.autoCapturing = 1;
  // As for a stream: an abort during the model's start reaches the worker.
  ScannerRecord* target = &record;
  const CaptureEnvironment where = environment;
  const bool started = StartWorker(
      record, environment,
      [target, where, callback, user, on_end, claim = *claim](std::stop_token thread_stop) {
        const WorkerStop stop(claim.stop, std::move(thread_stop));
        RunAutomaticWorker(stop.token(), *target, where, callback, user, on_end, claim.number);
      },
      "qvs-auto");
  if (!started) {
    if (record.capabilities().device_auto_capture) (void)record.sensor->StopAutoCapture();
    record.autoCapturing = 0;
    ReleaseClaim(record, claim->number);
    return {QVS_ERROR, kNoWorkerCause};
  }
  return {QVS_OK, {}};
}

// The abort thread calls the sensor's AbortCapture until no further abort
// was asked for meanwhile, so an abort that arrives while the previous one
// is still settling (and a new capture may already run) is never lost.
// A model's capture forgets a stop asked for before it began, so an abort
// that meets a single capture between the scanner API's claim and the
// model's start would be lost and the capture would run to its timeout (or
// for good with none). Watch until the model's capture is seen running and
// ask once more then, or until the single capture has returned. The asking
// must follow the look: a sensor abort that found no capture may return just
// as the capture begins, and that capture has then heard nothing.
void AbortSingleCaptureStart(ScannerRecord& record, platform::Clock& clock) {
  while (record.singleCapture.load() && record.capturing.load() != 0) {
    if (record.sensor->CaptureRunning()) {
      record.sensor->AbortCapture();
      return;
    }
    clock.SleepMs(kCaptureEndPollMs);
  }
}

void RunAbortThread(ScannerRecord& record, platform::Clock& clock) {
  for (;;) {
    {
      std::lock_guard<std::mutex> state(record.abortStateMutex);
      record.abortRequested = false;
    }
    record.sensor->AbortCapture();
    AbortSingleCaptureStart(record, clock);
    std::lock_guard<std::mutex> state(record.abortStateMutex);
    if (!record.abortRequested) {
      record.abortRunning = false;
      return;
    }
  }
}

namespace {

// Asks the claimed capture to stop; its number, or none when the scanner is
// idle. The worker begins no callback after this (before its first one when
// the capture is still starting); the abort thread ends what the model does.
std::optional<uint64_t> StopClaimedCapture(ScannerRecord& record) {
  std::lock_guard<std::mutex> hold(record.captureStopMutex);
  if (record.capturing.load() == 0) return std::nullopt;
  record.captureStop.request_stop();
  return record.claimedCaptures;
}

}  // namespace

std::optional<uint64_t> AbortCapturing(ScannerRecord& record, platform::Clock& clock) {
  const std::optional<uint64_t> stopped = StopClaimedCapture(record);
  if (!stopped) {
    if (record.capabilities().stop_stream_when_idle) (void)record.sensor->StopStreaming(0);
    return std::nullopt;
  }
  std::lock_guard<std::mutex> hold(record.abortMutex);
  {
    std::lock_guard<std::mutex> state(record.abortStateMutex);
    record.abortRequested = true;
    if (record.abortRunning) return stopped;  // the running abort thread takes it up
    record.abortRunning = true;
  }
  record.abortThread.Join();  // the previous one has ended
  ScannerRecord* target = &record;
  platform::Clock* waits_on = &clock;
  (void)record.abortThread.Start(
      [target, waits_on](std::stop_token) { RunAbortThread(*target, *waits_on); }, "qvs-abort");
  return stopped;
}

bool OnCaptureWorkerThread() { return worker_record != nullptr; }

bool AwaitWorkerEnd(ScannerRecord& record) {
  if (OnCaptureWorkerThread()) return false;
  std::lock_guard<std::mutex> hold(record.workerMutex);
  record.worker.Join();
  return true;
}

bool AwaitCaptureEnd(ScannerRecord& record, uint64_t number) {
  if (OnCaptureWorkerThread()) return false;
  std::unique_lock<std::mutex> hold(record.endMutex);
  record.captureEnded.wait(hold, [&] { return record.endedCaptures >= number; });
  return true;
}

void StopCaptures(ScannerRecord& record, platform::Clock& clock) {
  (void)AbortCapturing(record, clock);
  {
    std::lock_guard<std::mutex> hold(record.workerMutex);
    record.worker.RequestStop();
    record.worker.Join();
  }
  {
    std::lock_guard<std::mutex> hold(record.abortMutex);
    record.abortThread.Join();
  }
  // A single capture runs on its caller's thread; it has been told to stop
  // and clears the flag when its sensor call returns.
  while (record.capturing.load() != 0) clock.SleepMs(kCaptureEndPollMs);
}

}  // namespace scanner_api

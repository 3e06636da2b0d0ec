// Capture on one scanner record: the single capture on the caller's thread,
// the streaming and automatic workers, the abort, and the stop that removal
// and uninitialisation run before a record is freed.
//
// Workers and the abort thread are owned by the record and hold the record
// itself, never a table position. Only the capture that set `capturing` (a
// single-capture call or a worker as it leaves) clears it; the abort thread
// only signals the sensor. A finger test claims `capturing` for its length
// too, since some models use their capture buffers for it. So `capturing` stays set until the
// capture has really ended, and a new capture can never start under a leaving worker.
//
// A capture claims the scanner and makes its own stop in one step: an abort
// that finds the scanner claimed stops that capture, whenever it comes (in
// its start, before the model or the worker has begun, or later).
//
// Thread-safety: all functions may be called from any thread; StopCaptures
// must not be called from a worker (a capture callback): it waits for
// workers, and the one it waits for may wait in its own callback for the
// caller. The waits for a capture's end return without waiting there.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/clock.h"
#include "platform/thread.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/core/scanner_table.h"

namespace scanner_api {

// Waits of the workers, in ms.
inline constexpr uint32_t kNoFrameSleepMs = 10;
inline constexpr uint32_t kAutoPollFailedSleepMs = 100;
inline constexpr uint32_t kAutoNotCapturedSleepMs = 10;
// Poll while a single capture on another thread ends.
inline constexpr uint32_t kCaptureEndPollMs = 50;
// Longest worker exception text shown in the message box.
inline constexpr size_t kWorkerMessageChars = 512;

// Starts a capture worker's thread: false when the system gives no thread.
// The process starts threads with StartCaptureThread; tests put in one that
// fails, since a real failure cannot be brought about on demand.
using CaptureThreadStarter = bool (*)(platform::Thread& thread,
                                      std::function<void(std::stop_token)> body, const char* name);
[[nodiscard]] bool StartCaptureThread(platform::Thread& thread,
                                      std::function<void(std::stop_token)> body, const char* name);

// Where a worker runs: the table it looks its current handle up in and the
// clock it sleeps on. Both outlive every record.
struct CaptureEnvironment {
  const ScannerTable& table;
  platform::Clock& clock;
  CaptureThreadStarter start_thread = StartCaptureThread;
};

// A start that failed carries the log text of its failure.
struct StartResult {
  int code;
  std::string cause;
};

// QVS_CaptureSingleImage on `record`: 0 or a result code. An abort that
// comes before the model's capture has begun is asked again on `clock`.
int CaptureSingle(ScannerRecord& record, platform::Clock& clock);

// QVS_IsFingerOn on `record`: 0 with the sensor's answer in `on`, or
// QVS_ERR_CAPTURE_RUNNING when a capture (or another finger test) runs.
int TestFingerOn(ScannerRecord& record, int* on);

// Told once, by the worker as its very last act, that the capture started
// with `user` has ended: its callback will not be called again and
// `capturing` is already clear. Lets a caller free what `user` points to.
using CaptureEndCallback = void (*)(void* user);

// Starts a worker; a worker that cannot be started leaves the scanner idle
// and gives QVS_ERROR. `on_end` may be null; it is called only for a capture
// that started.
StartResult StartStreamingCapture(ScannerRecord& record, const CaptureEnvironment& environment,
                                  QVS_CaptureCallback callback, void* user,
                                  CaptureEndCallback on_end = nullptr);
StartResult StartAutomaticCapture(ScannerRecord& record, const CaptureEnvironment& environment,
                                  QVS_CaptureCallback callback, void* user,
                                  CaptureEndCallback on_end = nullptr);

// QVS_AbortCapturing on `record`: when a capture has claimed the scanner,
// asks that capture's stop (its worker begins no callback after this) and
// starts the abort thread (once, however often it is called); else stops a
// network scanner's device stream. Returns at once, with the number of the
// capture it stopped (none when the scanner was idle). The abort thread
// waits on `clock` while a single capture has claimed the scanner but its
// model has not begun yet.
std::optional<uint64_t> AbortCapturing(ScannerRecord& record, platform::Clock& clock);

// True on a streaming or automatic worker's thread (inside a capture
// callback). Such a thread cannot run what waits for every capture to end:
// one of them is its own.
bool OnCaptureWorkerThread();

// Waits until the record's streaming or automatic worker has ended. False,
// without waiting, on any worker's thread (inside a capture callback): the
// worker waited for may itself wait in its callback for the caller's.
bool AwaitWorkerEnd(ScannerRecord& record);

// Waits until capture `number` (from AbortCapturing) has ended: its last
// callback has returned and its end was told. A capture another thread
// started after it is not waited for. False, without waiting, on any
// worker's thread, as AwaitWorkerEnd.
bool AwaitCaptureEnd(ScannerRecord& record, uint64_t number);

// Aborts the record's capture and returns once no capture of it runs any
// more: the worker and the abort thread are joined and a single capture on
// another thread has returned. The record can be freed afterwards.
void StopCaptures(ScannerRecord& record, platform::Clock& clock);

}  // namespace scanner_api

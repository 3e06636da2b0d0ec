// The processing chain of a diagnosis device. A worker thread runs an ordered
// chain of functions over the frames that the device's capture thread pushes
// into the input stream and delivers the result into the output stream (the
// live view). Each function sits under a key (normally its group code) and
// owns an entry with its parameter group and its own input and output
// streams; the processor moves the newest frame from stream to stream between
// the functions.
//
// Parameters:
// - A record named "NAME:param" given to SetFunctionParams is routed into the
//   group of the function registered under NAME, as "param".
// - Records whose names begin with "GLOBAL:" are shared within a chain: after
//   each function runs they are published into a shared group, and before a
//   function runs the shared group is copied into its own group. A function
//   sees what the functions before it published in the same pass.
//
// Typical use by a device: SetRenderMode, AddFunction per function (each is
// put first in the chain) with settings through SetFunctionParam, then Start.
// While it runs: SetFunctionParams then RequestReset(0) to change settings,
// GetFunctionParams to read them, InsertFunction to add a function.
//
// Worker status (the flag given to Start, or the processor's own): 0 and 3
// idle (polled every 500 ms), 1 and any other value run passes, 4 asks the
// worker to stop, 5 is set by the worker as it ends. A negative result other
// than -786 from Init or a pass ends the worker.
//
// Thread-safety: every public operation may be called from any thread. The
// processor lock (not recursive) guards the chain, the entries with their
// groups and the shared group; it is held for each whole pass, so a command
// waits at most one pass. GetFunctionEntry takes no lock: call it before
// Start or from a function running in the chain.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "diag/common/is_flag.h"
#include "diag/common/is_function.h"
#include "diag/common/is_function_entry.h"
#include "diag/common/is_mutex.h"
#include "diag/common/is_param.h"
#include "diag/common/is_param_group.h"
#include "diag/common/is_performance_test.h"
#include "diag/common/is_stream.h"
#include "diag/common/is_thread.h"
#include "platform/clock.h"

namespace diag {

class CISProcessor;

// Moves the newest frame of `source` into `target`: 0 when a new frame was
// moved, -786 (nothing pushed) when `source` had none, -800 for a missing
// stream.
int ForwardFrame(CISFrameStream* source, CISFrameStream* target);

// The worker: Init, passes while the status asks for them, End, status 5.
// `result` (may be null) receives End's result, or -1 without a processor.
void ProcessorThreadProc(CISProcessor* processor, int* result, CISThreadFlag* status);

class CISProcessor : public CISPerformanceTest {
 public:
  // Render modes: an empty chain, or the render function alone.
  static constexpr int kRenderNone = 0;
  static constexpr int kRenderSimple = 1;

  // Sleeps of the worker.
  static constexpr int kIdlePollMs = 500;
  static constexpr int kNoFrameSleepMs = 10;
  static constexpr int kResetPollMs = 100;

  explicit CISProcessor(platform::Clock& clock = platform::SystemClock());
  // Stops and joins the worker, then deletes every function and entry.
  ~CISProcessor() override;

  // Runs every function's Init with its entry group; the last result, or
  // -787 for a key without a function.
  virtual int Init();
  // The worker drops the waiting frame, waits for the next one (at least
  // `wait_ms`) and runs Init again before its next pass.
  virtual void RequestReset(int wait_ms);
  // One pass over the chain (see the source for the steps).
  virtual int RunChain(CISThreadFlag* status);
  // Runs every function's End; the last result, or -787.
  virtual int End();

  // Registers a function under its own group code, first in the order. False
  // (the function is deleted) for a code of 0 or above 0x0FFFFFFF or a code
  // already taken.
  bool AddFunction(std::unique_ptr<CISFunction> function);
  // Registers a function under `key` at `position` of the order (-1: last;
  // beyond the order: stored, never run). A function already under `key` is
  // deleted and the key keeps one place, the new one. False (the function is
  // deleted) for a missing function or a key above 0x0FFFFFFF.
  bool InsertFunction(uint32_t key, std::unique_ptr<CISFunction> function, int position);
  // 0: empty chain; 1: the render function alone under 0x100000. Any change
  // deletes every function; another mode gives false (chain empty) and is
  // remembered.
  bool SetRenderMode(int mode);
  int RenderMode() const;

  // Asks a worker of an earlier start to stop and joins it, connects the
  // streams (when both are given; the run statistics restart), sets the
  // status flag to run and starts the worker. Without a status flag the
  // worker runs on the processor's own.
  void Start(CISFrameStream* input, CISFrameStream* output, CISThreadFlag* status);
  // Connects the streams without starting the worker, for owners that run
  // passes themselves.
  void ConnectStreams(CISFrameStream* input, CISFrameStream* output) {
    input_.store(input);
    output_.store(output);
  }
  // The flag the worker polls: the one given to Start, else the own one.
  CISThreadFlag* Status() const { return status_.load(); }

  // Runs `change` holding the processor lock, so between two passes: the
  // way to change what the functions reach by pointer (a device's warps)
  // while the worker runs. `change` must not call back into the processor.
  void RunBetweenPasses(const std::function<void()>& change);

  // The entry of a key, made on first use. Takes no lock.
  CISFunctionEntry* GetFunctionEntry(uint32_t key);

  // Routes "NAME:param" records into the group of the function named NAME.
  void SetFunctionParams(CISParamGroup* group);
  // Fills "NAME:param" records from the groups of the functions.
  void GetFunctionParams(CISParamGroup* group);
  // Adds or sets a pointer record (the overlay callback) in the renderer's group.
  int SetRendererParam(const CISParamT<void*>& param);
  // Adds or sets a record in the group of `key`'s entry.
  template <typename T>
  bool SetFunctionParam(uint32_t key, const CISParamT<T>& param);

  // Keys of the order whose function's group code has bit 0x10000000.
  int CountFlaggedFunctions();
  // Deletes every function; with entries also every entry.
  void ClearFunctions(bool with_entries);

  // Snapshots for observers (taken under the lock).
  std::vector<uint32_t> Order() const;
  CISParamGroup SharedGroup() const;
  bool Running() const;
  bool ResetRequested() const { return reset_requested_.load(); }
  // Commands waiting for the processor's lock (a test's handshake).
  int CommandsWaiting() const;

 private:
  friend void ProcessorThreadProc(CISProcessor* processor, int* result, CISThreadFlag* status);

  using Lock = std::unique_lock<CISMutex>;

  // The lock for a command. While frames keep coming the worker runs its
  // passes back to back, and a mutex is not fair: the worker would take the
  // lock again at once and a command could wait for many passes. A command
  // says it waits, and the worker lets waiting commands in before its next
  // pass: a command waits for the pass under way at most.
  Lock LockForCommand() const;
  void LetWaitingCommandsIn() const;

  void ClearFunctionsLocked(bool with_entries);
  void PlaceInOrder(uint32_t key, const std::string& name, int position);
  // The function chain of a pass (frame into the first function, each
  // function in order with the shared records, frame out of the last), with
  // the lock held; `result` keeps the last result stored when an exception
  // leaves.
  void RunFunctions(CISFrameStream* input, CISFrameStream* output, CISThreadFlag* status,
                    int& result);
  void CarryOutReset(CISThreadFlag* status);
  // Routing: the record's name past "NAME:", or empty when nothing follows.
  static std::string ShortName(const std::string& record_name, const std::string& prefix);

  platform::Clock& clock_;
  std::atomic<CISFrameStream*> input_{nullptr};
  std::atomic<CISFrameStream*> output_{nullptr};
  std::map<uint32_t, std::unique_ptr<CISFunctionEntry>> entries_;
  std::map<uint32_t, std::unique_ptr<CISFunction>> functions_;
  std::map<uint32_t, std::string> group_names_;
  std::vector<uint32_t> order_;
  int render_mode_ = -1;
  bool running_ = false;
  std::atomic<bool> reset_requested_{false};
  std::atomic<int> reset_wait_ms_{0};
  CISParamGroup shared_group_;
  CISThreadFlag own_status_;
  std::atomic<CISThreadFlag*> status_{&own_status_};
  mutable CISMutex lock_;
  mutable std::mutex handoff_mutex_;
  mutable std::condition_variable handoff_;
  mutable int waiting_commands_ = 0;  // guarded by handoff_mutex_
  // Last: destroyed (and so joined) first should the destructor be skipped
  // by an exception; the destructor joins it explicitly before anything else.
  CISThread worker_;
};

template <typename T>
bool CISProcessor::SetFunctionParam(uint32_t key, const CISParamT<T>& param) {
  Lock lock = LockForCommand();
  CISParamGroup& group = GetFunctionEntry(key)->params;
  (void)group.template Add<T>(param.name);
  return group.template Set<T>(param.name, param.Value());
}

}  // namespace diag

#include "diag/common/is_processor.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

#include "diag/common/is_exception.h"
#include "diag/common/is_function_render_simple.h"
#include "diag/common/result_codes.h"
#include "diag/common/trace_log.h"

namespace diag {
namespace {

constexpr int kTrackProcessor = 3;
constexpr char kTrackSource[] = "Source\\Common\\ISProcessor";
constexpr char kGlobalPrefix[] = "GLOBAL:";

// Reports an exception that reached the worker. Not only the framework's own
// exceptions get here: a function may run out of memory or fail to start a
// thread, and the worker must outlive that instead of ending the process.
void ReportException(const std::exception_ptr& caught) {
  try {
    std::rethrow_exception(caught);
  } catch (const CISException& e) {
    e.Report();
  } catch (const std::exception& e) {
    CISException(kISErrFunctionFailed, e.what()).Report();
  } catch (...) {
    CISException(kISErrFunctionFailed, "unknown exception").Report();
  }
}

// Runs `body` at the worker boundary: an exception is reported and gives
// `failure`.
template <typename Body>
int Guarded(Body&& body, int failure) {
  try {
    return body();
  } catch (...) {
    ReportException(std::current_exception());
    return failure;
  }
}

// Puts "EN" = true into a group. A record "EN" of another type stays, with
// the group's warning set, instead of the throw a typed Set would raise.
void MarkEnabled(CISParamGroup& group) { (void)group.Insert(CISParamT<bool>("EN", true)); }

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

int ForwardFrame(CISFrameStream* source, CISFrameStream* target) {
  if (source == nullptr || target == nullptr) return kISErrNullArgument;
  std::lock_guard access(source->AccessLock());
  const int taken = source->TakeLatest();
  // Only a frame actually taken moves on: pushing the previous frame again
  // would announce it downstream as new, every pass.
  if (taken == kISOk) (void)target->Push(source->Latest());
  return taken;
}

CISProcessor::Lock CISProcessor::LockForCommand() const {
  {
    std::lock_guard hold(handoff_mutex_);
    ++waiting_commands_;
  }
  Lock lock(lock_);
  {
    std::lock_guard hold(handoff_mutex_);
    --waiting_commands_;
  }
  handoff_.notify_all();
  return lock;
}

void CISProcessor::LetWaitingCommandsIn() const {
  std::unique_lock hold(handoff_mutex_);
  handoff_.wait(hold, [this] { return waiting_commands_ == 0; });
}

int CISProcessor::CommandsWaiting() const {
  std::lock_guard hold(handoff_mutex_);
  return waiting_commands_;
}

CISProcessor::CISProcessor(platform::Clock& clock) : clock_(clock) {
  group_names_[kISGroupRenderer] = "RENDERER";
  group_names_[kISGroupPreprocess] = "PREPROCESS";
  (void)SetRenderMode(kRenderNone);
  MarkEnabled(GetFunctionEntry(kISGroupRenderer)->params);
  (void)GetFunctionEntry(kISGroupPreprocess)->params.Insert(CISParamT<bool>("BG_PROCESS", true));
  (void)RegisterTrackCategory(kTrackProcessor, "Processor");
}

CISProcessor::~CISProcessor() {
  CISThreadFlag::Set(status_.load(), kISThreadStopRequest);
  worker_.JoinAll();
  Lock lock = LockForCommand();
  ClearFunctionsLocked(false);
  render_mode_ = -1;
  ClearFunctionsLocked(true);
  shared_group_.Clear();
}

int CISProcessor::Init() {
  Lock lock = LockForCommand();
  running_ = true;
  int result = kISOk;
  for (uint32_t key : order_) {
    const auto found = functions_.find(key);
    if (found == functions_.end()) return kISErrFunctionMissing;
    result = found->second->Init(&GetFunctionEntry(key)->params);
  }
  return result;
}

int CISProcessor::End() {
  Lock lock = LockForCommand();
  int result = kISOk;
  for (uint32_t key : order_) {
    const auto found = functions_.find(key);
    if (found == functions_.end()) {
      result = kISErrFunctionMissing;
      break;
    }
    result = found->second->End();
  }
  running_ = false;
  return result;
}

void CISProcessor::RequestReset(int wait_ms) {
  reset_wait_ms_.store(wait_ms);
  reset_requested_.store(true);
}

bool CISProcessor::AddFunction(std::unique_ptr<CISFunction> function) {
  if (function == nullptr) return false;
  const uint32_t code = function->GroupCode();
  if (code == 0 || code > kISGroupMaxKey) return false;
  Lock lock = LockForCommand();
  if (functions_.count(code) != 0) return false;
  group_names_[code] = function->Name();
  functions_[code] = std::move(function);
  order_.insert(order_.begin(), code);
  MarkEnabled(GetFunctionEntry(code)->params);
  return true;
}

bool CISProcessor::InsertFunction(uint32_t key, std::unique_ptr<CISFunction> function,
                                  int position) {
  if (function == nullptr || key > kISGroupMaxKey) return false;
  Lock lock = LockForCommand();
  const std::string name = function->Name();
  // A function already under the key is replaced and deleted, and the key
  // keeps a single place in the order: listed twice it would run twice a
  // pass, and the replaced object would be reachable from nowhere.
  functions_[key] = std::move(function);
  order_.erase(std::remove(order_.begin(), order_.end(), key), order_.end());
  PlaceInOrder(key, name, position);
  return true;
}

void CISProcessor::PlaceInOrder(uint32_t key, const std::string& name, int position) {
  if (position > static_cast<int>(order_.size())) return;  // stored, never run
  group_names_[key] = name;
  if (position < 0) {
    order_.push_back(key);
  } else {
    order_.insert(order_.begin() + position, key);
  }
  MarkEnabled(GetFunctionEntry(key)->params);
}

bool CISProcessor::SetRenderMode(int mode) {
  Lock lock = LockForCommand();
  if (mode == render_mode_) return true;
  ClearFunctionsLocked(false);
  order_.clear();
  bool accepted = true;
  if (mode == kRenderSimple) {
    functions_[kISGroupRenderer] =
        std::make_unique<CISFunctionRenderSimple>(group_names_[kISGroupRenderer]);
    order_.push_back(kISGroupRenderer);
  } else if (mode != kRenderNone) {
    accepted = false;
  }
  render_mode_ = mode;
  return accepted;
}

int CISProcessor::RenderMode() const {
  Lock lock = LockForCommand();
  return render_mode_;
}

void CISProcessor::Start(CISFrameStream* input, CISFrameStream* output, CISThreadFlag* status) {
  // A worker of an earlier start is asked to end and joined first: an idle
  // one would never end by itself, and it may poll the very flag handed in
  // now.
  if (worker_.Current() != nullptr) CISThreadFlag::Set(status_.load(), kISThreadStopRequest);
  worker_.JoinAll();
  if (input != nullptr && output != nullptr) {
    ConnectStreams(input, output);
    ResetPerformance();
  }
  // Without a flag of the device's the worker polls the processor's own, so
  // the destructor can still stop it.
  CISThreadFlag* flag = status != nullptr ? status : &own_status_;
  status_.store(flag);
  // "Run" before the worker first looks: a stop request left in the flag
  // (the end of the earlier worker, a stop of the capture) must not end the
  // new worker at once.
  flag->Set(kISThreadRun);
  worker_.Start(ProcessorThreadProc, this, static_cast<int*>(nullptr), flag);
}

void CISProcessor::RunBetweenPasses(const std::function<void()>& change) {
  Lock lock = LockForCommand();
  change();
}

CISFunctionEntry* CISProcessor::GetFunctionEntry(uint32_t key) {
  std::unique_ptr<CISFunctionEntry>& entry = entries_[key];
  if (entry == nullptr) entry = std::make_unique<CISFunctionEntry>();
  return entry.get();
}

std::string CISProcessor::ShortName(const std::string& record_name, const std::string& prefix) {
  // The character after the prefix is the separator and is not compared.
  // A name that ends there routes nothing.
  if (record_name.size() <= prefix.size() + 1) return {};
  return record_name.substr(prefix.size() + 1);
}

void CISProcessor::SetFunctionParams(CISParamGroup* group) {
  if (group == nullptr) return;
  Lock lock = LockForCommand();
  for (const auto& [key, name] : group_names_) {
    CISParamGroup& params = GetFunctionEntry(key)->params;
    for (int k = 0; k < group->Count(); ++k) {
      const CISParam& record = group->GetAt(k);
      if (!StartsWith(record.name, name.c_str())) continue;
      const std::string short_name = ShortName(record.name, name);
      if (short_name.empty()) continue;
      CISParam routed(record);
      routed.name = short_name;
      CISParam* existing = params.FindByName(short_name);
      if (existing != nullptr && existing->type_code == record.type_code) {
        // Only the value area moves: a text record keeps its text.
        std::memcpy(existing->value, record.value, kISParamValueSize);
      } else {
        // New: appended. Of another type: Insert keeps the record and sets
        // the group's warning; copying the bytes over would, say, put an int
        // where a reader follows a pointer.
        (void)params.Insert(routed);
      }
    }
  }
}

void CISProcessor::GetFunctionParams(CISParamGroup* group) {
  if (group == nullptr) return;
  Lock lock = LockForCommand();
  for (const auto& [key, name] : group_names_) {
    CISParamGroup& params = GetFunctionEntry(key)->params;
    for (int k = 0; k < group->Count(); ++k) {
      CISParam& record = group->GetAt(k);
      if (!StartsWith(record.name, name.c_str())) continue;
      const std::string short_name = ShortName(record.name, name);
      if (short_name.empty()) continue;
      const CISParam* source = params.FindByName(short_name);
      if (source == nullptr) continue;
      if (source->type_code == record.type_code) {
        std::memcpy(record.value, source->value, kISParamValueSize);
      } else {
        // Leaves the record and sets the caller's group warning.
        CISParam answer(*source);
        answer.name = record.name;
        (void)group->Insert(answer);
      }
    }
  }
}

int CISProcessor::SetRendererParam(const CISParamT<void*>& param) {
  Lock lock = LockForCommand();
  CISParamGroup& params = GetFunctionEntry(kISGroupRenderer)->params;
  (void)params.Add<void*>(param.name);
  return params.Set<void*>(param.name, param.Value()) ? 1 : 0;
}

int CISProcessor::CountFlaggedFunctions() {
  Lock lock = LockForCommand();
  int count = 0;
  for (uint32_t key : order_) {
    const auto found = functions_.find(key);
    if (found != functions_.end() && (found->second->GroupCode() & kISGroupFlagged) != 0) ++count;
  }
  return count;
}

void CISProcessor::ClearFunctions(bool with_entries) {
  Lock lock = LockForCommand();
  ClearFunctionsLocked(with_entries);
}

void CISProcessor::ClearFunctionsLocked(bool with_entries) {
  functions_.clear();
  if (!with_entries) return;
  for (auto& [key, entry] : entries_) {
    entry->params.Clear();
    entry->input.Free();
    entry->output.Free();
  }
  entries_.clear();
}

std::vector<uint32_t> CISProcessor::Order() const {
  Lock lock = LockForCommand();
  return order_;
}

CISParamGroup CISProcessor::SharedGroup() const {
  Lock lock = LockForCommand();
  return shared_group_;
}

bool CISProcessor::Running() const {
  Lock lock = LockForCommand();
  return running_;
}

int CISProcessor::RunChain(CISThreadFlag* status) {
  CISFrameStream* input = input_.load();
  CISFrameStream* output = output_.load();
  if (input == nullptr || output == nullptr) return kISErrNotSetUp;
  int result = kISOk;
  bool empty_chain = false;
  {
    LetWaitingCommandsIn();
    Lock lock(lock_);
    try {
      empty_chain = order_.empty();
      if (empty_chain) {
        result = ForwardFrame(input, output);
      } else {
        RunFunctions(input, output, status, result);
      }
    } catch (...) {
      // The pass returns the last result it stored.
      ReportException(std::current_exception());
    }
  }
  // Slept after the lock is released, so commands need not wait for it.
  if (empty_chain || result == kISErrNoMoreItems) SleepMilliseconds(clock_, kNoFrameSleepMs);
  return result;
}

void CISProcessor::RunFunctions(CISFrameStream* input, CISFrameStream* output,
                                CISThreadFlag* status, int& result) {
  result = ForwardFrame(input, &GetFunctionEntry(order_.front())->input);
  for (size_t i = 0; i < order_.size() && result == kISOk; ++i) {
    const uint32_t key = order_[i];
    const auto found = functions_.find(key);
    if (found == functions_.end()) {
      result = kISErrFunctionMissing;
      return;
    }
    CISFunction& function = *found->second;
    CISFunctionEntry* entry = GetFunctionEntry(key);
    const bool last = i + 1 == order_.size();
    CISFrameStream* next_input = last ? nullptr : &GetFunctionEntry(order_[i + 1])->input;

    if (!function.Enabled()) {
      result = ForwardFrame(&entry->input, last ? &entry->output : next_input);
    } else {
      (void)TrackErrorAndDebug(kTrackProcessor, 271, kTrackSource,
                               "Trying to run function (%d: %s)\n", static_cast<int>(i),
                               function.Name().c_str());
      for (int k = shared_group_.Count() - 1; k >= 0; --k) {
        (void)entry->params.Insert(shared_group_.GetAt(k));
      }
      result = function.TimedProcess(entry, status);
      if (result < 0) {
        (void)TrackErrorAndDebug(kTrackProcessor, 279, kTrackSource, "Process (%s) failed\n",
                                 function.Name().c_str());
        return;
      }
      if (!last) result = ForwardFrame(&entry->output, next_input);
    }
    for (int k = entry->params.Count() - 1; k >= 0; --k) {
      const CISParam& record = entry->params.GetAt(k);
      if (StartsWith(record.name, kGlobalPrefix)) (void)shared_group_.Insert(record);
    }
  }
  if (result == kISOk) {
    result = ForwardFrame(&GetFunctionEntry(order_.back())->output, output);
  }
}

void CISProcessor::CarryOutReset(CISThreadFlag* status) {
  int remaining = reset_wait_ms_.load();
  if (CISFrameStream* input = input_.load()) {
    CISImage scratch;
    (void)input->Pop(scratch);  // the waiting frame is dropped
    for (;;) {
      bool taken = false;
      {
        std::lock_guard access(input->AccessLock());
        taken = input->TakeLatest() == kISOk;
        scratch.CopyFrom(input->Latest());
      }
      if (taken || status->Get() == kISThreadStopRequest) break;
      SleepMilliseconds(clock_, kResetPollMs);
      remaining = remaining > kResetPollMs ? remaining - kResetPollMs : 0;
    }
  }
  if (remaining > 0) SleepMilliseconds(clock_, remaining);
  (void)Guarded([&] { return Init(); }, kISErrFunctionFailed);
  reset_requested_.store(false);
}

void ProcessorThreadProc(CISProcessor* processor, int* result, CISThreadFlag* status) {
  if (processor == nullptr) {
    if (result != nullptr) *result = -1;
    return;
  }
  if (status == nullptr) status = &processor->own_status_;
  processor->reset_requested_.store(false);
  int r = Guarded([&] { return processor->Init(); }, kISErrFunctionFailed);
  while (r >= 0 || r == kISErrNoMoreItems) {
    const kISThreadStatus state = status->Get();
    if (state == kISThreadStopRequest) break;
    if (state == kISThreadIdle || state == kISThreadPause) {
      SleepMilliseconds(processor->clock_, CISProcessor::kIdlePollMs);
      continue;
    }
    if (processor->reset_requested_.load()) {
      Guarded(
          [&] {
            processor->CarryOutReset(status);
            return kISOk;
          },
          kISErrFunctionFailed);
      // Also after a failed reset, or the worker would retry it every pass.
      processor->reset_requested_.store(false);
    }
    r = processor->Timed([&] { return processor->RunChain(status); });
  }
  const int ended = Guarded([&] { return processor->End(); }, kISErrFunctionFailed);
  status->Set(kISThreadFinished);
  if (result != nullptr) *result = ended;
}

}  // namespace diag

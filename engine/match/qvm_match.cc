// The matching calls of the matcher API: verification, identification on
// one or two threads, and step-wise identification. Each call borrows a
// working copy from the process-wide pool for its whole run.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>

#include "engine/core/compact_template.h"
#include "engine/match/match_policy.h"
#include "engine/match/matcher_pool.h"
#include "engine/match/minutia_matcher.h"
#include "engine/match/qvm_api.h"
#include "engine/match/template_intake.h"
#include "platform/message_box.h"
#include "platform/thread.h"

namespace engine {
namespace {

constexpr float kScoreScale = 10000.0f;

template <typename Body>
int Guarded(void* key, Body body) {
  try {
    const std::shared_ptr<MatcherHandle> handle = MatcherProcess::Instance().Find(key);
    if (!handle) return QVM_ERR_INVALID_PARAMETERS;
    return body(*handle);
  } catch (const std::exception&) {
    return QVM_ERROR;
  }
}

IntakeSettings IntakeOf(const MatcherConfig& c, bool stepwise) {
  return IntakeSettings{c.templateType, c.isoTemplate != 0, stepwise};
}

void TurnInPlace(MinutiaSet* set) {
  MinutiaSet turned;
  RotateMinutiaSet180(&turned, *set);
  CopyMinutiaSet(set, turned);
}

// ---- Verification ----

using CoreMatch = int (*)(const MinutiaSet&, const MinutiaSet&, MatchWorkspace*,
                          const MatcherSettings&, MatchResult*, bool);

// One core match, and with autoRotate a second with the probe turned by
// 180 degrees when the first does not reach the threshold. `turned` tells
// whether the second ran (the workspace then holds the turned probe's
// tables).
int ScoreWithRotation(WorkingCopy& copy, CoreMatch match, int threshold, bool rebuildProbe,
                      int* score, bool* turned) {
  MatchSlot& s = copy.main;
  MatchResult result;
  *turned = false;
  const int first =
      match(s.probe, s.gallery, &s.workspace, copy.config.settings, &result, rebuildProbe);
  *score = first;
  if (first >= threshold) return 1;
  if (copy.config.autoRotate == 0) return 0;
  RotateMinutiaSet180(&copy.rotatedProbe, s.probe);
  *turned = true;
  const int second =
      match(copy.rotatedProbe, s.gallery, &s.workspace, copy.config.settings, &result, true);
  *score = std::max(first, second);
  return second >= threshold ? 1 : 0;
}

bool HoldsVerifiedProbe(const WorkingCopy& copy, const uint8_t* bytes, int size) {
  return !copy.verifiedProbe.empty() && copy.config.templateType == kTypeCompact &&
         copy.verifiedSettings == copy.config.settings &&
         copy.verifiedProbe.size() == static_cast<size_t>(size) &&
         std::equal(copy.verifiedProbe.begin(), copy.verifiedProbe.end(), bytes);
}

int Verify(MatcherHandle& handle, const uint8_t* t1, int size1, const uint8_t* t2, int size2,
           float* score, int* verified) {
  const std::unique_ptr<CopyLease> lease = MatcherProcess::Instance().AcquireMatcherCopy(handle);
  WorkingCopy& copy = **lease;
  MatchSlot& s = copy.main;
  s.EnsureWorkspace(copy.config.settings);
  copy.loadedProbeId = 0;
  s.probeStale = true;
  const auto codec = MatcherProcess::Instance().Codec();
  const int type = copy.config.templateType;
  // A probe verified just before on this copy is read, cleaned and built
  // already: callers verify one probe against many templates.
  const bool reuse_probe = HoldsVerifiedProbe(copy, t1, size1);
  copy.verifiedProbe.clear();
  bool standard = false;
  if (!reuse_probe) {
    const IntakeResult a = ReadVerifyTemplate(codec.get(), type, t1, size1, &s.probe, &s.probeInfo);
    if (a.code != QVM_OK) return a.code;
    standard = a.standard;
  }
  const IntakeResult b =
      ReadVerifyTemplate(codec.get(), type, t2, size2, &s.gallery, &s.galleryInfo);
  if (b.code != QVM_OK) return b.code;
  if (!standard) {
    if (!reuse_probe) {
      CleanMinutiaSet(&s.probe);
      BuildLocalStructure(s.probe, copy.config.settings, false, &s.workspace.distanceHistogram,
                          &s.workspace.probe);
    }
    CleanMinutiaSet(&s.gallery);
  }
  int raw = 0;
  bool turned = false;
  *verified =
      ScoreWithRotation(copy, standard ? MatchStdMinutiaSets : MatchMinutiaSets,
                        ThresholdFor(standard, copy.config.securityLevel), standard, &raw, &turned);
  if (!standard && !turned && type == kTypeCompact) {
    copy.verifiedProbe.assign(t1, t1 + size1);
    copy.verifiedSettings = copy.config.settings;
  }
  if (score != nullptr) *score = static_cast<float>(raw) / kScoreScale;
  return QVM_OK;
}

// ---- Identification ----

struct IdentifyRequest {
  const uint8_t* probe;
  int probeSize;
  const uint8_t* const* gallery;
  const int* sizes;
  int count;
  int timeout;
};

struct PassContext {
  WorkingCopy* copy;
  const StandardRecordCodec* codec;
  AbortSignal::Token abortToken;
  platform::Millis deadline;
  bool timed;
};

void BuildCandidates(const IdentifyRequest& r, uint8_t probe_key, WorkingCopy* copy) {
  copy->candidates.clear();
  for (int i = 0; i < r.count; ++i) {
    const int key = CandidateKeyByte(copy->config.templateType, r.gallery[i], r.sizes[i]);
    copy->candidates.push_back(Candidate{i, r.gallery[i], std::abs(probe_key - key), r.sizes[i]});
  }
  std::stable_sort(
      copy->candidates.begin(), copy->candidates.end(),
      [](const Candidate& a, const Candidate& b) { return a.keyDistance < b.keyDistance; });
}

// Reads the probe into `slot` (turned when `rotated`) and marks it stale.
IntakeResult LoadProbe(const PassContext& pc, const IdentifyRequest& r, bool rotated, bool clean,
                       MatchSlot* slot) {
  const IntakeResult in = ReadTemplate(pc.codec, IntakeOf(pc.copy->config, false), r.probe,
                                       r.probeSize, &slot->probe, &slot->probeInfo);
  if (in.code != QVM_OK) return in;
  if (clean && !in.standard) CleanMinutiaSet(&slot->probe);
  if (rotated) TurnInPlace(&slot->probe);
  slot->probeStale = true;
  return in;
}

enum class Outcome { kNoMatch, kMatch, kSkipped, kRefused };

// Reads one candidate into the slot's gallery set and scores it with the
// two-stage policy of its format.
Outcome TryCandidate(const PassContext& pc, const Candidate& c, bool clean, MatchSlot* slot,
                     int* code) {
  if (c.bytes == nullptr) return Outcome::kSkipped;
  const MatcherConfig& config = pc.copy->config;
  const IntakeResult in = ReadTemplate(pc.codec, IntakeOf(config, false), c.bytes, c.size,
                                       &slot->gallery, &slot->galleryInfo);
  if (in.code != QVM_OK) {
    *code = in.code;
    return Outcome::kRefused;
  }
  if (in.standard && (slot->probe.count == 0 || slot->gallery.count == 0)) return Outcome::kSkipped;
  if (clean && !in.standard) CleanMinutiaSet(&slot->gallery);
  if (slot->structureStandard != in.standard) slot->probeStale = true;
  slot->structureStandard = in.standard;
  const TwoStageSlot two = slot->TwoStage();
  const int score =
      in.standard
          ? MatchStdTwoStage(slot->probe, slot->gallery, config.settings, config.fastMode != 0, two)
          : MatchTwoStage(slot->probe, slot->gallery, config.settings, config.fastMode != 0, two);
  return score >= ThresholdFor(in.standard, config.securityLevel) ? Outcome::kMatch
                                                                  : Outcome::kNoMatch;
}

// Result code when the pass must stop between candidates, else QVM_OK.
int StopCode(const PassContext& pc) {
  if (pc.timed && pc.copy->clock->NowMs() > pc.deadline) return QVM_ERR_MATCH_TIMEOUT;
  if (pc.copy->abort->Aborted(pc.abortToken)) return QVM_ERR_MATCH_ABORTED;
  return QVM_OK;
}

PassContext StartPass(WorkingCopy& copy, const StandardRecordCodec* codec, AbortSignal::Token token,
                      int timeout) {
  return PassContext{&copy, codec, token,
                     copy.clock->NowMs() + static_cast<uint32_t>(std::max(timeout, 0)),
                     timeout > 0};
}

int IdentifyPass(MatcherHandle& handle, const IdentifyRequest& r, bool rotated,
                 AbortSignal::Token token, int* index) {
  const std::unique_ptr<CopyLease> lease = MatcherProcess::Instance().AcquireMatcherCopy(handle);
  WorkingCopy& copy = **lease;
  copy.main.EnsureWorkspace(copy.config.settings);
  copy.loadedProbeId = 0;
  copy.verifiedProbe.clear();
  const auto codec = MatcherProcess::Instance().Codec();
  const IntakeResult probe =
      LoadProbe(PassContext{&copy, codec.get(), token, 0, false}, r, rotated, true, &copy.main);
  if (probe.code != QVM_OK) return probe.code;
  BuildCandidates(r, copy.main.probeInfo.keyByte, &copy);
  const PassContext pc = StartPass(copy, codec.get(), token, r.timeout);
  for (const Candidate& c : copy.candidates) {
    int code = QVM_OK;
    const Outcome outcome = TryCandidate(pc, c, true, &copy.main, &code);
    if (outcome == Outcome::kRefused) return code;
    if (outcome == Outcome::kMatch) {
      *index = c.index;
      return QVM_OK;
    }
    if (outcome == Outcome::kSkipped) continue;
    if (const int stop = StopCode(pc); stop != QVM_OK) return stop;
  }
  return QVM_OK;
}

// What the two threads of a QVM_IdentifyMT pass tell each other. The
// sorted candidates are shared out by position: the caller takes the even
// ones, the worker the odd ones. A verdict is what ends a share at some
// position: a match (code QVM_OK with an index), the caller's refusal of a
// template, or a timeout or abort seen after a candidate that did not match.
// The pass answers with the verdict at the lowest position, so the answer
// does not depend on which thread got there first.
class SharedPass {
 public:
  static constexpr size_t kNone = SIZE_MAX;

  struct Verdict {
    size_t position = kNone;
    int code = QVM_OK;
    int index = -1;
  };

  // Worker: false once the caller has decided below `position`, so the
  // worker's candidates from there on cannot change the answer.
  bool WorkerMayTry(size_t position) {
    std::lock_guard<std::mutex> lock(mutex_);
    return caller_decided_at_ == kNone || position < caller_decided_at_;
  }

  // Worker: every position below `next` has been tried.
  void WorkerProgressed(size_t next) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      worker_next_ = next;
    }
    changed_.notify_all();
  }

  void WorkerDecided(const Verdict& verdict) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      worker_verdict_ = verdict;
    }
    changed_.notify_all();
  }

  void WorkerEnded() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      worker_ended_ = true;
    }
    changed_.notify_all();
  }

  // Caller: the worker's verdict when it decided below `position`.
  std::optional<Verdict> WorkerVerdictBelow(size_t position) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (worker_verdict_.position < position) return worker_verdict_;
    return std::nullopt;
  }

  // Caller: ends the pass with its own verdict, unless the worker decides
  // at a lower position; waits until the worker has tried every position
  // below the caller's (one candidate's match at most) or has ended.
  Verdict Settle(const Verdict& caller) {
    std::unique_lock<std::mutex> lock(mutex_);
    caller_decided_at_ = caller.position;
    changed_.wait(lock, [&] {
      return worker_ended_ || worker_verdict_.position != kNone || worker_next_ >= caller.position;
    });
    return worker_verdict_.position < caller.position ? worker_verdict_ : caller;
  }

  // Caller, its share done without a verdict: the worker's verdict, if any.
  Verdict AwaitWorker() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return worker_ended_; });
    return worker_verdict_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t caller_decided_at_ = kNone;
  size_t worker_next_ = 1;
  bool worker_ended_ = false;
  Verdict worker_verdict_;
};

// The worker's share. Templates the intake refuses are skipped here: only
// the caller's share ends the pass on them.
void RunWorker(const PassContext& pc, SharedPass* shared) {
  WorkingCopy& copy = *pc.copy;
  for (size_t i = 1; i < copy.candidates.size(); i += 2) {
    if (!shared->WorkerMayTry(i)) break;
    const Candidate& c = copy.candidates[i];
    int code = QVM_OK;
    const Outcome outcome = TryCandidate(pc, c, false, copy.worker.get(), &code);
    if (outcome == Outcome::kMatch) {
      shared->WorkerDecided({i, QVM_OK, c.index});
      break;
    }
    if (outcome == Outcome::kNoMatch) {
      if (const int stop = StopCode(pc); stop != QVM_OK) {
        shared->WorkerDecided({i, stop, -1});
        break;
      }
    }
    shared->WorkerProgressed(i + 2);
  }
  shared->WorkerEnded();
}

// The caller's share; the result of the pass.
int CallerShare(const PassContext& pc, SharedPass* shared, int* index) {
  WorkingCopy& copy = *pc.copy;
  SharedPass::Verdict verdict;
  for (size_t i = 0; i < copy.candidates.size(); i += 2) {
    // A worker verdict below this position is the answer: every position
    // below it has been tried without one.
    if (const auto worker = shared->WorkerVerdictBelow(i)) {
      verdict = *worker;
      break;
    }
    const Candidate& c = copy.candidates[i];
    int code = QVM_OK;
    const Outcome outcome = TryCandidate(pc, c, false, &copy.main, &code);
    if (outcome == Outcome::kRefused) {
      verdict = shared->Settle({i, code, -1});
      break;
    }
    if (outcome == Outcome::kMatch) {
      verdict = shared->Settle({i, QVM_OK, c.index});
      break;
    }
    if (outcome == Outcome::kSkipped) continue;
    if (const int stop = StopCode(pc); stop != QVM_OK) {
      verdict = shared->Settle({i, stop, -1});
      break;
    }
  }
  if (verdict.position == SharedPass::kNone) verdict = shared->AwaitWorker();
  *index = verdict.index;
  return verdict.code;
}

int IdentifyPassMT(MatcherHandle& handle, const IdentifyRequest& r, bool rotated,
                   AbortSignal::Token token, int* index) {
  const std::unique_ptr<CopyLease> lease = MatcherProcess::Instance().AcquireMatcherCopy(handle);
  WorkingCopy& copy = **lease;
  if (!copy.worker) copy.worker = std::make_unique<MatchSlot>();
  copy.main.EnsureWorkspace(copy.config.settings);
  copy.worker->EnsureWorkspace(copy.config.settings);
  copy.loadedProbeId = 0;
  copy.verifiedProbe.clear();
  const auto codec = MatcherProcess::Instance().Codec();
  const PassContext setup{&copy, codec.get(), token, 0, false};
  const IntakeResult probe = LoadProbe(setup, r, rotated, false, &copy.main);
  if (probe.code != QVM_OK) return probe.code;
  LoadProbe(setup, r, rotated, false, copy.worker.get());
  BuildCandidates(r, copy.main.probeInfo.keyByte, &copy);
  const PassContext pc = StartPass(copy, codec.get(), token, r.timeout);
  SharedPass shared;
  platform::Thread worker;
  try {
    worker.Start([&](std::stop_token) { RunWorker(pc, &shared); }, "identify worker");
  } catch (const std::system_error&) {
    platform::ShowMessageBox("", "CreateThread is failed");
    return QVM_ERROR;
  }
  const int code = CallerShare(pc, &shared, index);
  worker.Join();
  return code;
}

using PassFn = int (*)(MatcherHandle&, const IdentifyRequest&, bool, AbortSignal::Token, int*);

// One pass with the probe as given and, with autoRotate, a second with the
// probe turned by 180 degrees. Both watch the same abort request, taken
// when the call starts.
int Identify(void* key, const IdentifyRequest& r, int* index, PassFn pass) {
  if (index == nullptr) return QVM_ERR_INVALID_PARAMETERS;
  *index = -1;
  if (r.probe == nullptr || r.count < 0 ||
      (r.count > 0 && (r.gallery == nullptr || r.sizes == nullptr))) {
    return QVM_ERR_INVALID_PARAMETERS;
  }
  return Guarded(key, [&](MatcherHandle& handle) {
    const AbortSignal::Token token = handle.abort()->Begin();
    bool auto_rotate;
    {
      std::lock_guard<std::mutex> lock(handle.mutex);
      auto_rotate = handle.config.autoRotate != 0;
    }
    const int code = pass(handle, r, false, token, index);
    if (code != QVM_OK || *index >= 0 || !auto_rotate) return code;
    return pass(handle, r, true, token, index);
  });
}

// ---- Step-wise identification ----

int IdentifyInit(MatcherHandle& handle, const uint8_t* probe, int size) {
  const auto codec = MatcherProcess::Instance().Codec();
  std::lock_guard<std::mutex> lock(handle.mutex);
  const IntakeResult in = ReadTemplate(codec.get(), IntakeOf(handle.config, true), probe, size,
                                       &handle.probe, &handle.probeInfo);
  if (in.code != QVM_OK) return in.code;
  handle.probeStandard = in.standard;
  if (handle.config.autoRotate) RotateMinutiaSet180(&handle.rotatedProbe, handle.probe);
  handle.probeId = MatcherProcess::Instance().NextProbeId();
  return QVM_OK;
}

// Brings the handle's loaded probe into the copy unless it is there already.
void TakeLoadedProbe(MatcherHandle& handle, WorkingCopy* copy) {
  std::lock_guard<std::mutex> lock(handle.mutex);
  if (copy->loadedProbeId == handle.probeId && handle.probeId != 0) return;
  CopyMinutiaSet(&copy->main.probe, handle.probe);
  copy->main.probeInfo = handle.probeInfo;
  CopyMinutiaSet(&copy->rotatedProbe, handle.rotatedProbe);
  copy->loadedProbeId = handle.probeId;
  copy->main.probeStale = true;
}

int IdentifyNext(MatcherHandle& handle, const uint8_t* candidate, int size, int* verified) {
  const std::unique_ptr<CopyLease> lease = MatcherProcess::Instance().AcquireMatcherCopy(handle);
  WorkingCopy& copy = **lease;
  MatchSlot& s = copy.main;
  s.EnsureWorkspace(copy.config.settings);
  copy.verifiedProbe.clear();
  TakeLoadedProbe(handle, &copy);
  const auto codec = MatcherProcess::Instance().Codec();
  const IntakeResult in = ReadTemplate(codec.get(), IntakeOf(copy.config, true), candidate, size,
                                       &s.gallery, &s.galleryInfo);
  if (in.code != QVM_OK) return in.code;
  if (s.structureStandard != in.standard) s.probeStale = true;
  s.structureStandard = in.standard;
  const MatcherConfig& c = copy.config;
  const int threshold = ThresholdFor(in.standard, c.securityLevel);
  auto score = [&](const MinutiaSet& probe) {
    return in.standard
               ? MatchStdTwoStage(probe, s.gallery, c.settings, c.fastMode != 0, s.TwoStage())
               : MatchTwoStage(probe, s.gallery, c.settings, c.fastMode != 0, s.TwoStage());
  };
  *verified = score(s.probe) >= threshold ? 1 : 0;
  if (*verified == 0 && c.autoRotate != 0 && copy.rotatedProbe.count > 0) {
    s.probeStale = true;
    *verified = score(copy.rotatedProbe) >= threshold ? 1 : 0;
    // The workspace now holds the turned probe's tables.
    s.probeStale = true;
    copy.loadedProbeId = 0;
  }
  return QVM_OK;
}

}  // namespace
}  // namespace engine

extern "C" {

int QVM_Verify(void* handle, const uint8_t* template1, int size1, const uint8_t* template2,
               int size2, int* verified) {
  if (verified != nullptr) *verified = 0;
  if (template1 == nullptr || template2 == nullptr || verified == nullptr) {
    return QVM_ERR_INVALID_PARAMETERS;
  }
  return engine::Guarded(handle, [&](engine::MatcherHandle& h) {
    return engine::Verify(h, template1, size1, template2, size2, nullptr, verified);
  });
}

int QVM_VerifyEx(void* handle, const uint8_t* template1, int size1, const uint8_t* template2,
                 int size2, float* score, int* verified) {
  if (score != nullptr) *score = 0;
  if (verified != nullptr) *verified = 0;
  if (template1 == nullptr || template2 == nullptr || score == nullptr || verified == nullptr) {
    return QVM_ERR_INVALID_PARAMETERS;
  }
  return engine::Guarded(handle, [&](engine::MatcherHandle& h) {
    return engine::Verify(h, template1, size1, template2, size2, score, verified);
  });
}

int QVM_Identify(void* handle, const uint8_t* probe, int probeSize, const uint8_t* const* gallery,
                 const int* sizes, int count, int timeout, int* index) {
  return engine::Identify(handle, {probe, probeSize, gallery, sizes, count, timeout}, index,
                          engine::IdentifyPass);
}

int QVM_IdentifyMT(void* handle, const uint8_t* probe, int probeSize, const uint8_t* const* gallery,
                   const int* sizes, int count, int timeout, int* index) {
  return engine::Identify(handle, {probe, probeSize, gallery, sizes, count, timeout}, index,
                          engine::IdentifyPassMT);
}

int QVM_IdentifyInit(void* handle, const uint8_t* probe, int probeSize) {
  if (probe == nullptr) return QVM_ERR_INVALID_PARAMETERS;
  return engine::Guarded(
      handle, [&](engine::MatcherHandle& h) { return engine::IdentifyInit(h, probe, probeSize); });
}

int QVM_IdentifyNext(void* handle, const uint8_t* candidate, int size, int* verified) {
  if (verified == nullptr) return QVM_ERR_INVALID_PARAMETERS;
  *verified = 0;
  return engine::Guarded(handle, [&](engine::MatcherHandle& h) {
    if (candidate == nullptr) return QVM_OK;
    return engine::IdentifyNext(h, candidate, size, verified);
  });
}

}  // extern "C"

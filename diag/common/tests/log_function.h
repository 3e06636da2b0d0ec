// Test functions for the processor: each logs its calls into a shared log
// and appends its mark to tag B of every frame it passes, so a frame's tag
// tells which functions it went through, in order.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "diag/common/is_function.h"
#include "diag/common/result_codes.h"

namespace diag::testing {

class CallLog {
 public:
  void Add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  int Count(const std::string& event) const {
    std::lock_guard lock(mutex_);
    int count = 0;
    for (const auto& e : events_) count += e == event;
    return count;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

class LogFunction : public CISFunction {
 public:
  // Runs at each Process before the frame moves; a non-zero result is
  // returned at once (nothing taken or pushed). May throw.
  using Hook = std::function<int(CISFunctionEntry&)>;

  LogFunction(std::string name, uint32_t code, CallLog* log, int mark, Hook hook = {})
      : CISFunction(std::move(name), code), log_(log), mark_(mark), hook_(std::move(hook)) {}
  ~LogFunction() override { log_->Add(Name() + ":deleted"); }

  int Init(CISParamGroup* group) override {
    log_->Add(Name() + ":init");
    (void)SetParams(group);
    return kISOk;
  }
  int End() override {
    log_->Add(Name() + ":end");
    return kISOk;
  }
  // "EN" read like the functions of the framework do.
  int SetParams(CISParamGroup* group) override {
    const CISParam* enabled = group != nullptr ? group->FindByName("EN") : nullptr;
    if (enabled == nullptr) return 0;
    SetEnabled(enabled->value[0] != 0);
    return 1;
  }
  int Process(CISFunctionEntry* entry, CISThreadFlag*) override {
    log_->Add(Name() + ":process");
    if (hook_) {
      const int result = hook_(*entry);
      if (result != kISOk) return result;
    }
    CISImage frame;
    const int taken = entry->input.Pop(frame);
    if (taken != kISOk) return taken;
    frame.SetTags(frame.TagA(), frame.TagB() * 10 + mark_);
    return entry->output.Push(frame);
  }

 private:
  CallLog* log_;
  int mark_;
  Hook hook_;
};

// A small frame whose tag A identifies it.
inline CISImage Frame(int id, int width = 8, int height = 6) {
  CISImage image(width, height);
  image.Fill(static_cast<unsigned char>(id));
  image.SetTags(id, 0);
  return image;
}

}  // namespace diag::testing

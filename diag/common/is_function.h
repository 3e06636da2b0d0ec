// A processing function of a processor's chain (see is_processor.h). A
// function sits under a group code and reads its settings from its entry's
// parameter group; the processor calls Init before the first pass and after
// each reset, then Process once per pass.
//
// Process takes the newest frame from the entry's input stream and pushes its
// result into the entry's output stream; negative results are failures,
// -786 means no new frame.
//
// Thread-safety: a function belongs to its processor; every call comes from
// the processor's worker or from a thread holding the processor's lock.
#pragma once

#include <cstdint>
#include <string>

#include "diag/common/is_flag.h"
#include "diag/common/is_function_entry.h"
#include "diag/common/is_param_group.h"
#include "diag/common/is_performance_test.h"
#include "diag/common/result_codes.h"

namespace diag {

// Group codes of the functions of this framework. Bit 0x10000000 marks a
// function counted by CISProcessor::CountFlaggedFunctions; such codes, like
// every code above 0x0FFFFFFF, are never accepted as keys.
inline constexpr uint32_t kISGroupTestFinger = 0x10;
inline constexpr uint32_t kISGroupPreprocess = 0x100;
inline constexpr uint32_t kISGroupCompensate = 0x300;
inline constexpr uint32_t kISGroupAutoCapture = 0x10000;
inline constexpr uint32_t kISGroupRenderer = 0x100000;
inline constexpr uint32_t kISGroupFlagged = 0x10000000;
inline constexpr uint32_t kISGroupMaxKey = 0x0FFFFFFF;

class CISFunction : public CISPerformanceTest {
 public:
  CISFunction(std::string name, uint32_t group_code)
      : self_(this), group_code_(group_code), name_(std::move(name)) {}
  ~CISFunction() override = default;

  virtual void Release() {}
  // Applies SetParams to the entry's group in every function of this
  // framework; the base does nothing.
  virtual int Init(CISParamGroup* group) {
    (void)group;
    return kISOk;
  }
  virtual int Process(CISFunctionEntry* entry, CISThreadFlag* status) {
    (void)entry;
    (void)status;
    return kISErrNotSupported;
  }
  virtual int End() { return kISOk; }
  virtual int SetParams(CISParamGroup* group) {
    (void)group;
    return kISOk;
  }

  // Process, timed into this function's run statistics.
  int TimedProcess(CISFunctionEntry* entry, CISThreadFlag* status) {
    return Timed([&] { return Process(entry, status); });
  }

  // The object's own address, set at construction: a receiver handed a
  // function through an untyped pointer accepts it only when this matches.
  const CISFunction* Self() const { return self_; }

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  uint32_t GroupCode() const { return group_code_; }
  const std::string& Name() const { return name_; }

 private:
  const CISFunction* self_;
  bool enabled_ = true;
  uint32_t group_code_;
  std::string name_;
};

}  // namespace diag

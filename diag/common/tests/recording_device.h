// A diagnosis device for the processing tests: it answers every command with 0 and remembers
// the command codes and the "advanced_exp" values it was sent.
#pragma once

#include <mutex>
#include <vector>

#include "diag/common/is_device_control.h"

namespace diag::testing {

class RecordingDevice : public ISDeviceControl {
 public:
  int Command(kISDCommand code, CISParamGroup* group) override {
    std::lock_guard lock(mutex_);
    codes_.push_back(static_cast<int>(code));
    const CISParam* exposure = group != nullptr ? group->Find<int>("advanced_exp") : nullptr;
    exposures_.push_back(exposure != nullptr ? exposure->Value<int>() : -1);
    return kISOk;
  }

  std::vector<int> Codes() const {
    std::lock_guard lock(mutex_);
    return codes_;
  }
  std::vector<int> Exposures() const {
    std::lock_guard lock(mutex_);
    return exposures_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> codes_;
  std::vector<int> exposures_;
};

}  // namespace diag::testing

// The per-frame work of the AUTOCAPTURE function of the optical Quillon models, apart from the
// chain's streams: it stores each raw frame by exposure kind, decides on normal frames whether
// something and whether a finger lies on the sensor, chooses the next advanced exposure and
// sends it to the device (command 103 with "advanced_exp"), and publishes its findings as
// "GLOBAL:" records. "oxel2" frames are turned into positives first.
//
// Thread-safety: none; the processor worker runs it and sends the device command with the
// processor lock held, so the device answers 103 without its device lock (the contract in
// is_device_control.h).
#pragma once

#include <string>

#include "diag/common/is_device_control.h"
#include "diag/common/is_image.h"
#include "diag/common/is_param_group.h"
#include "diag/common/sensor_analysis.h"

namespace diag {

// The device command that sets the advanced exposure; its record is the int "advanced_exp".
inline constexpr int kAdvancedExposureCommand = 103;

class AnalysisStage {
 public:
  // Raises the background request and forgets the last exposure, then reads the group. The
  // stored frames and the content count stay. 0.
  int Init(CISParamGroup* group);
  // "DevicePtr" (the device to send the exposure to) and "Preset" ("oxel2" switches the
  // positive conversion on for good). 0, also without a group.
  int SetParams(CISParamGroup* group);
  // One frame: `frame` is converted in place when the conversion is on, and is what the
  // function passes on. 0.
  int Run(CISImage& frame, CISParamGroup& group);

  int LastExposure() const { return last_exposure_; }
  int ContentCount() const { return content_.Count(); }
  const AnalysisFrameStore& Frames() const { return frames_; }

 private:
  int ChooseExposure(const CISImage& frame, int normal_exposure, int need);
  void JudgeContent(int share);

  ISDeviceControl* device_ = nullptr;
  AnalysisFrameStore frames_;
  ContentScratch scratch_;
  ContentCounter content_;
  CISImage previous_adaptive_, current_normal_, current_adaptive_;
  int last_exposure_ = 0;
  bool background_request_ = true;
  bool positive_conversion_ = false;
  std::string preset_;
};

}  // namespace diag

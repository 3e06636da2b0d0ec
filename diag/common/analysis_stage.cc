/*
 * Turns each raw frame into content judgements, exposure commands and group records. Run stores
 * the frame and then splits by its kind: a normal frame lets JudgeContent update the content
 * count, an adaptive one lets ChooseExposure use that count to pick the exposure sent to the
 * device. Count, preset and device pointer carry over between frames, so an exposure rests on what
 * earlier normal frames showed. No command goes out until Init or SetParams has supplied a device.
 */
#include "diag/common/analysis_stage.h"

#include <cstdio>
#include <cstring>

#include "diag/common/compensation_remap.h"

namespace diag {
namespace {

constexpr int kBlockWidth = 32;
constexpr int kBlockHeight = 64;
// "oxel2" frames are cut into 28 x 6 blocks whatever their size.
constexpr int kOxelBlockColumns = 28;
constexpr int kOxelBlockRows = 6;

int IntRecord(CISParamGroup& group, const char* name, int fallback) {
  const CISParam* record = group.Find<int>(name);
  return record != nullptr ? record->Value<int>() : fallback;
}

}  // namespace

int AnalysisStage::Init(CISParamGroup* group) {
  background_request_ = true;
  last_exposure_ = 0;
  if (group != nullptr) SetParams(group);
  return kISOk;
}

int AnalysisStage::SetParams(CISParamGroup* group) {
  if (group == nullptr) return kISOk;
  if (const CISParam* device = group->FindByName("DevicePtr")) {
    void* pointer = nullptr;
    // The value area holds the address itself, so its bytes are copied out. The stage does not own
    // the device, which must outlive its use in Run; a group without this record leaves the
    // earlier pointer in place.
    std::memcpy(&pointer, device->value, sizeof pointer);
    device_ = static_cast<ISDeviceControl*>(pointer);
  }
  if (const CISParam* preset = group->FindByName("Preset")) {
    preset_ = preset->text_value;
    if (preset_ == kPresetOxel2) positive_conversion_ = true;
  }
  return kISOk;
}

int AnalysisStage::Run(CISImage& frame, CISParamGroup& group) {
  const int index = frame.TagA();
  std::printf("frame index = %d\n", index);
  // Conversion comes before storing, so the store and the content checks work on the converted
  // pixels.
  if (positive_conversion_) ConditionOxelFrame(frame.Data(), frame.Width(), frame.Height());
  const bool adaptive = frames_.StoreAnalysisFrame(frame, index, &group) == 1;
  const int sensitivity = IntRecord(group, "SENSITIVITY", kDefaultSensitivity);
  const int need = SensitivityNeed(sensitivity);
  const int normal_exposure = IntRecord(group, "exp_normalhigh", kDefaultNormalExposure);
  const bool frames =
      frames_.GetAnalysisFrames(previous_adaptive_, current_normal_, current_adaptive_) == kISOk;

  // Stays in force for an adaptive frame when the stored frames cannot be fetched, so the device
  // still gets an exposure.
  int exposure = normal_exposure;
  if (adaptive && frames) exposure = ChooseExposure(frame, normal_exposure, need);
  if (!adaptive && frames) JudgeContent(SensitivityShare(sensitivity));
  if (device_ != nullptr && adaptive) {
    device_->SendCommand(static_cast<kISDCommand>(kAdvancedExposureCommand),
                         CISParamT<int>("advanced_exp", exposure));
    last_exposure_ = exposure;
  }
  group.AddWithValue<bool>("GLOBAL:is_not_clean", content_.NotClean());
  // With a need of 3, a count of 4 already ends the probing in ChooseExposure and cnt_for_judge is
  // 4, while the finger flag waits for a count of 6.
  group.AddWithValue<bool>("GLOBAL:is_finger_on", content_.Count() > need + 2);
  group.AddWithValue<bool>("GLOBAL:is_adaptive_frame", adaptive);
  group.AddWithValue<int>("GLOBAL:cnt_for_judge", need + 1);
  if (background_request_) {
    group.AddWithValue<bool>("GLOBAL:update_bg", true);
    background_request_ = false;
  }
  return kISOk;
}

int AnalysisStage::ChooseExposure(const CISImage& frame, int normal_exposure, int need) {
  const int index = frame.TagA();
  if (content_.Count() <= need) return ProbeExposure(index, normal_exposure);
  // A frame's exposure is its second tag, set by the device as it reads the frame.
  const ExposureInputs in{&current_adaptive_,  &current_normal_,
                          &previous_adaptive_, current_normal_.TagB(),
                          frame.TagB(),        previous_adaptive_.TagB(),
                          frame.Width(),       frame.Height(),
                          content_.Count(),    need + 1};
  return preset_ == kPresetTreff ? NextExposureTreff(in) : NextExposure(in);
}

void AnalysisStage::JudgeContent(int share) {
  int block_width = kBlockWidth, block_height = kBlockHeight;
  if (preset_ == kPresetOxel2) {
    // Integer division drops the remainder: a 640 x 480 frame gives blocks of 22 x 80.
    block_width = current_normal_.Width() / kOxelBlockColumns;
    block_height = current_normal_.Height() / kOxelBlockRows;
  }
  // Both checks start from the current mean level, but only the level from the adaptive frame
  // reaches the counter; the normal frame's is dropped.
  int discarded_level = content_.MeanLevel();
  const bool normal = DetectContent(current_normal_.Data(), current_normal_.Data(),
                                    current_normal_.Width(), current_normal_.Height(), block_width,
                                    block_height, share, scratch_, &discarded_level);
  int level = content_.MeanLevel();
  const bool adaptive =
      DetectContent(current_adaptive_.Data(), current_adaptive_.Data(), current_adaptive_.Width(),
                    current_adaptive_.Height(), block_width, block_height, share, scratch_, &level);
  content_.Update(normal, adaptive, level);
}

}  // namespace diag

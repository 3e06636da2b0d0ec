/*
 * Keeps the compensation settings and makes the finished image of a frame by the preset in force.
 * SetParams stores the settings and rebuilds the maps, while Init alone hands the decenter values
 * to the remap. Run only reads that state.
 */
#include "diag/common/compensation_stage.h"

#include <cstring>

namespace diag {

int32_t RecordInt32(const CISParam& record) {
  int32_t value = 0;
  std::memcpy(&value, record.value, sizeof value);
  return value;
}

int CompensationStage::Init(CISParamGroup* group) {
  // Cleared before the group is read, so a group without decenter records gives offsets of 0
  // rather than the earlier ones; EFWidth and EFHeight keep their values.
  decenter_x_ = 0;
  decenter_y_ = 0;
  if (group != nullptr) SetParams(group);
  remap_.SetOffsets(decenter_x_, decenter_y_);
  return kISOk;
}

int CompensationStage::SetParams(CISParamGroup* group) {
  if (group == nullptr) return kISOk;
  if (const CISParam* preset = group->FindByName("Preset")) {
    preset_ = preset->text_value;
    if (preset_ != kPresetTreff) {
      // Any other name keeps the "trefflite" maps just rebuilt.
      remap_.ResetCompensation();
      remap_.LoadCompensationPreset(preset_);
    }
  }
  const struct {
    const char* name;
    int32_t* field;
  } settings[] = {{"EFWidth", &ef_width_},
                  {"EFHeight", &ef_height_},
                  {"decenterY", &decenter_y_},
                  {"decenterX", &decenter_x_}};
  for (const auto& setting : settings) {
    if (const CISParam* record = group->FindByName(setting.name))
      *setting.field = RecordInt32(*record);
  }
  return kISOk;
}

void CompensationStage::Run(const CISImage& frame, CISImage& out) const {
  out.SetResizable(true);
  if (preset_ == kPresetOxel2 || preset_ == kPresetTreffLite) {
    // `out` is emptied before `frame` is read, so the two must be different images.
    out.Free();
    remap_.ApplyCompensation(frame, out);
    out.SetTags(frame.TagA(), frame.TagB());
    // The maps sample the frame upside down; turning the result over restores its orientation.
    out.FlipVertical();
  } else if (preset_ == kPresetTreff) {
    CompensateTreffFrame(frame, ef_width_, ef_height_, out);
  } else {
    out.CopyFrom(frame);
  }
}

}  // namespace diag

// The per-frame work of the COMPENSATE function of the optical Quillon models, apart from the
// chain's streams: the settings its group brings ("Preset", "EFWidth", "EFHeight",
// "decenterX", "decenterY") and the finished image made of one raw frame by the preset:
// "oxel2" and "trefflite" remap through the calibrated maps, "treff" resizes a centred window
// to 352 x 496, any other preset passes the frame on.
//
// Thread-safety: none; the processor worker runs it.
#pragma once

#include <cstdint>
#include <string>

#include "diag/common/compensation_remap.h"
#include "diag/common/is_image.h"
#include "diag/common/is_param_group.h"

namespace diag {

class CompensationStage {
 public:
  // decenterX and decenterY start over at 0, the group's settings are read, and the decenter
  // values become the remap offsets. 0.
  int Init(CISParamGroup* group);
  // "Preset" other than "treff" rebuilds the maps ("trefflite" unless the name is "oxel2");
  // "EFWidth", "EFHeight", "decenterX" and "decenterY" are taken as given (the decenter values
  // reach the maps at the next Init). 0, also without a group.
  int SetParams(CISParamGroup* group);
  // out := the finished image of `frame`, with its frame tags.
  void Run(const CISImage& frame, CISImage& out) const;

  const std::string& Preset() const { return preset_; }
  int32_t EFWidth() const { return ef_width_; }
  int32_t EFHeight() const { return ef_height_; }
  int32_t DecenterX() const { return decenter_x_; }
  int32_t DecenterY() const { return decenter_y_; }
  const CompensationRemap& Remap() const { return remap_; }

 private:
  CompensationRemap remap_;
  int32_t ef_width_ = 0;
  int32_t ef_height_ = 0;
  int32_t decenter_x_ = 0;
  int32_t decenter_y_ = 0;
  std::string preset_;
};

// The int32 in the first four bytes of a record's value area, whatever its type (the devices
// put these settings in as int or long records alike).
int32_t RecordInt32(const CISParam& record);

}  // namespace diag

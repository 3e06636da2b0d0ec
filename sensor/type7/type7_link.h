// What the type-7 model needs of its transport beyond the frame-pair link every frame-pair model
// uses: the two calibration values it reads from device memory at open and hands to the
// transport (the window origin and the reference exposure of the settings request). The
// frame-pair transport of the type-7 scanner implements it (DkU700Link over `CDkU700`); tests
// may implement it with a scripted fake.
//
// Thread-safety: as FramePairLink.
#pragma once

#include <cstdint>

#include "sensor/frame_pair/frame_pair_link.h"

namespace sensor::type7 {

class Type7Link : public frame_pair::FramePairLink {
 public:
  [[nodiscard]] virtual int SetWindowOrigin(int x, int y) = 0;
  // Sent with the next settings request (its byte 0).
  virtual void SetReferenceExposure(uint16_t value) = 0;
};

}  // namespace sensor::type7

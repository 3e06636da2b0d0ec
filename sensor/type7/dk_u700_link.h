// DkU700Link: the type-7 link over the real frame-pair transport `CDkU700`. The shared link
// operations are forwarded by the frame-pair adapter; this one adds the type-7 requests.
//
// Thread-safety: as CDkU700; the reference exposure is written only between captures.
#pragma once

#include <cstdint>
#include <memory>

#include "sensor/frame_pair/frame_pair_link_adapter.h"
#include "sensor/type7/type7_link.h"
#include "transport/frame_pair/dk_u700.h"

namespace sensor::type7 {

class DkU700Link final : public frame_pair::FramePairLinkAdapter<Type7Link, transport::CDkU700> {
 public:
  using FramePairLinkAdapter::FramePairLinkAdapter;

  int SetWindowOrigin(int x, int y) override { return device_->SetWindowOrigin(x, y); }
  void SetReferenceExposure(uint16_t value) override { device_->settings().reference = {value, 0}; }
};

// The link over `device`, or none when there is no device.
std::unique_ptr<Type7Link> LinkOver(std::unique_ptr<transport::CDkU700> device);

}  // namespace sensor::type7

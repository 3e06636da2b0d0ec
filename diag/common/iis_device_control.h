// The interface a device offers to the device list and the application; it
// adds no operations of its own to IISUniversalControl, but names the layer
// between the raw transport interface and the common implementation
// (ISDeviceControl).
#pragma once

#include "diag/common/iis_universal_control.h"

namespace diag {

class IISDeviceControl : public IISUniversalControl {
 public:
  ~IISDeviceControl() override = default;
};

}  // namespace diag

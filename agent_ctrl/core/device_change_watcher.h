// Tells the agent control when the machine's USB device set changes, so a
// scanner plugged in or out makes the agent reconnect. Any arrival or
// removal on the bus counts as one "device nodes changed" notice.
//
// Ownership: the subscription ends when the watcher is destroyed; destroy
// it before the controller it reports to.
#pragma once

#include <functional>

#include "platform/usb/usb_host.h"

namespace agent_ctrl {

class DeviceChangeWatcher {
 public:
  // Calls `on_change` (from the bus's event thread) for every arrival and
  // removal on `host`.
  DeviceChangeWatcher(platform::usb::UsbHost& host, std::function<void()> on_change);
  DeviceChangeWatcher(const DeviceChangeWatcher&) = delete;
  DeviceChangeWatcher& operator=(const DeviceChangeWatcher&) = delete;

 private:
  platform::usb::Subscription subscription_;
};

}  // namespace agent_ctrl

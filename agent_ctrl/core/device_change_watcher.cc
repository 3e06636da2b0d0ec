/*
 * Subscribes to the USB bus and reduces each event, whatever its kind, to one call without
 * arguments.
 */
#include "agent_ctrl/core/device_change_watcher.h"

namespace agent_ctrl {

DeviceChangeWatcher::DeviceChangeWatcher(platform::usb::UsbHost& host,
                                         std::function<void()> on_change)
    : subscription_(host.Subscribe(
          [on_change = std::move(on_change)](const platform::usb::BusEvent&) { on_change(); })) {}

}  // namespace agent_ctrl

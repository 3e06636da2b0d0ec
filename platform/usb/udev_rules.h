// The udev rules that let the user at the seat, and the members of the
// plugdev group, open the kit's scanners without root: one line per row of
// the kit's USB id table (kit_usb_ids.h), so a new model gets its rule with
// its row. systemd-logind grants access to devices tagged "uaccess" to the
// logged-in user (the rules file must sort before 73-seat-late.rules, which
// applies the tag); the group and mode give access to users who are not at
// the seat (logged in over SSH, service accounts).
//
// Example:
//   std::ofstream(path) << platform::usb::UdevRulesText(platform::usb::kKitUsbDevices);
//
// Thread-safety: a pure function.
#pragma once

#include <span>
#include <string>

#include "platform/usb/kit_usb_ids.h"

namespace platform::usb {

// The rules file's text: the USB device of every row, and for HID rows also
// the hidraw node the HID host opens.
[[nodiscard]] std::string UdevRulesText(std::span<const KitUsbDevice> devices);

}  // namespace platform::usb

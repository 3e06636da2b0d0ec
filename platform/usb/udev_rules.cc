#include "platform/usb/udev_rules.h"

#include <cstdio>
#include <set>
#include <utility>

namespace platform::usb {
namespace {

// udev compares sysfs attributes as text: four lower-case hex digits.
std::string Hex4(uint16_t id) {
  char text[5];
  std::snprintf(text, sizeof text, "%04x", id);
  return text;
}

std::string IdMatch(const char* attribute, const KitUsbDevice& d) {
  return std::string(attribute) + "{idVendor}==\"" + Hex4(d.vendor_id) + "\", " + attribute +
         "{idProduct}==\"" + Hex4(d.product_id) + "\"";
}

// The user at the seat (systemd-logind's ACL on "uaccess" devices), and the
// plugdev group for users who are not at the seat: one logged in over SSH, a
// service account.
constexpr const char* kAccess = ", TAG+=\"uaccess\", GROUP=\"plugdev\", MODE=\"0660\"\n";

}  // namespace

std::string UdevRulesText(std::span<const KitUsbDevice> devices) {
  std::string text =
      "# Velmora fingerprint scanners: the user logged in at the seat and the members of\n"
      "# the plugdev group may open them.\n"
      "# Generated from the kit's USB id table when the kit is built; do not edit.\n";
  // Several rows may share ids (one device, two kinds): one rule each.
  std::set<std::pair<uint16_t, uint16_t>> written;
  for (const KitUsbDevice& d : devices) {
    if (!written.insert({d.vendor_id, d.product_id}).second) continue;
    text += "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", " + IdMatch("ATTR", d) + kAccess;
    if (d.binding == DriverBinding::kHid) {
      // The HID host reads reports through hidraw, a child of the USB device.
      text += "SUBSYSTEM==\"hidraw\", " + IdMatch("ATTRS", d) + kAccess;
    }
  }
  return text;
}

}  // namespace platform::usb

// kit_udev_rules FILE: writes the kit's udev rules (udev_rules.h) to FILE.
// The build runs it, so the installed rules always match the id table.
#include <cstdio>
#include <fstream>

#include "platform/usb/kit_usb_ids.h"
#include "platform/usb/udev_rules.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kit_udev_rules FILE\n");
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << platform::usb::UdevRulesText(platform::usb::kKitUsbDevices);
  out.close();
  if (!out) {
    std::fprintf(stderr, "kit_udev_rules: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}

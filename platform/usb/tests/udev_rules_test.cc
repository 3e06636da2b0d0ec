#include "platform/usb/udev_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace platform::usb {
namespace {

using ::testing::HasSubstr;

constexpr const char* kAccess = "TAG+=\"uaccess\", GROUP=\"plugdev\", MODE=\"0660\"";

std::vector<std::string> RuleLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

// Every scanner of the kit's own table is opened by the seat's user and by
// the members of the plugdev group (a user logged in over SSH, a service
// account): the USB device for libusb and, for HID scanners, the hidraw node
// too.
TEST(UdevRulesTest, EveryRowOfTheKitTableIsGrantedToTheSeatUserAndPlugdev) {
  const std::string text = UdevRulesText(kKitUsbDevices);
  for (const KitUsbDevice& d : kKitUsbDevices) {
    char ids[96];
    std::snprintf(ids, sizeof ids, "ATTR{idVendor}==\"%04x\", ATTR{idProduct}==\"%04x\"",
                  d.vendor_id, d.product_id);
    EXPECT_THAT(text, HasSubstr(std::string("SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ") +
                                ids + ", " + kAccess + "\n"));
    std::snprintf(ids, sizeof ids, "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"%04x\"", d.vendor_id);
    if (d.binding == DriverBinding::kHid) {
      EXPECT_THAT(text, HasSubstr(ids));
    }
  }
  for (const std::string& line : RuleLines(text)) {
    EXPECT_THAT(line, ::testing::EndsWith(kAccess)) << "every node, the hidraw ones too";
  }
  EXPECT_EQ(text.back(), '\n');
}

// udev matches attributes as text: ids are four lower-case hex digits, and
// rows sharing ids give one rule, not two.
TEST(UdevRulesTest, IdsAreLowerCaseHexAndRepeatsAreWrittenOnce) {
  const KitUsbDevice rows[] = {
      {0x2E8B, 0x0A0F, 5, DriverBinding::kWinUsb},
      {0x2E8B, 0x0A0F, 6, DriverBinding::kWinUsb},
      {0x00AB, 0x0001, 32, DriverBinding::kHid},
  };
  const std::vector<std::string> lines = RuleLines(UdevRulesText(rows));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], HasSubstr("ATTR{idVendor}==\"2e8b\", ATTR{idProduct}==\"0a0f\""));
  EXPECT_THAT(lines[1], HasSubstr("ATTR{idVendor}==\"00ab\", ATTR{idProduct}==\"0001\""));
  EXPECT_THAT(lines[2], HasSubstr("SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"00ab\", "
                                  "ATTRS{idProduct}==\"0001\", TAG+=\"uaccess\""));
}

}  // namespace
}  // namespace platform::usb

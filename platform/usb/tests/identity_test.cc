// Device identity: one instance part per attachment, and the driver binding
// by ids.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/usb/attachment_table.h"
#include "platform/usb/binding_table.h"
#include "platform/usb/kit_usb_ids.h"

namespace platform::usb {
namespace {

DeviceInfo Info(DeviceId id, uint16_t pid, std::string serial) {
  DeviceInfo info;
  info.id = id;
  info.descriptor.vendor_id = 0x2E8B;
  info.descriptor.product_id = pid;
  info.descriptor.serial = std::move(serial);
  return info;
}

TEST(AttachmentTableTest, InstancePartsNameOneAttachmentEach) {
  struct Step {
    const char* reason;
    bool attach;  // else detach
    DeviceInfo device;
    const char* instance;  // expected instance part (attach)
  } steps[] = {
      {"a serial is its own instance", true, Info(1, 0x409, "S"), "S"},
      {"the same serial again: the attachment tells them apart", true, Info(2, 0x409, "S"), "S&2"},
      {"the same serial on another product is another path anyway", true, Info(3, 0x408, "S"), "S"},
      {"no serial: the attachment", true, Info(4, 0x409, ""), "port4"},
      {"an id already present keeps its entry", true, Info(2, 0x409, "S"), "S&2"},
      {"the first leaves", false, Info(1, 0x409, "S"), ""},
      {"its serial is free again", true, Info(5, 0x409, "S"), "S"},
  };
  AttachmentTable table;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.reason);
    if (s.attach) {
      EXPECT_EQ(table.Attach(s.device).instance, s.instance);
      EXPECT_EQ(table.Find(s.device.id)->instance, s.instance);
    } else {
      ASSERT_TRUE(table.Detach(s.device.id).has_value());
      EXPECT_FALSE(table.Detach(s.device.id).has_value()) << "leaves once";
    }
  }
  std::vector<DeviceId> order;
  for (const DeviceInfo& d : table.Present()) order.push_back(d.id);
  EXPECT_EQ(order, (std::vector<DeviceId>{2, 3, 4, 5})) << "arrival order";
}

TEST(BindingTableTest, RulesByIdsThenTheInterfaceClass) {
  const BindingTable table({{0x1111, 0x0001, DriverBinding::kEzUsb},
                            {0x1111, std::nullopt, DriverBinding::kCyUsb},
                            {0x2222, 0x0005, DriverBinding::kWinUsb}});
  constexpr uint8_t kVendorClass = 0xFF;
  struct Case {
    const char* reason;
    uint16_t vid, pid;
    uint8_t interface_class;
    DriverBinding binding;
  } cases[] = {
      {"product rule", 0x1111, 0x0001, kVendorClass, DriverBinding::kEzUsb},
      {"vendor-wide rule for the vendor's other products", 0x1111, 0x0777, kVendorClass,
       DriverBinding::kCyUsb},
      {"a rule wins over the HID class", 0x2222, 0x0005, BindingTable::kHidInterfaceClass,
       DriverBinding::kWinUsb},
      {"a vendor-class device nobody installed a driver for", 0x2222, 0x0006, kVendorClass,
       DriverBinding::kNone},
      {"an unnamed HID device gets the class driver", 0x3333, 0x0001,
       BindingTable::kHidInterfaceClass, DriverBinding::kHid},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(table.Lookup(c.vid, c.pid, c.interface_class), c.binding) << c.reason;
  }
}

TEST(BindingTableTest, TheKitsTableBindsEachModelAsInstalled) {
  const BindingTable& kit = KitBindingTable();
  EXPECT_EQ(kit.rules().size(), std::size(kKitUsbDevices)) << "one rule per row of the id table";
  struct Case {
    uint16_t pid;
    DriverBinding binding;
  } cases[] = {
      {kKitProductType2, DriverBinding::kCyUsb},     {kKitProductType3, DriverBinding::kWinUsb},
      {kKitProductType5Alt, DriverBinding::kWinUsb}, {kKitProductType7, DriverBinding::kWinUsb},
      {kKitProductNet, DriverBinding::kHid},         {0x0401, DriverBinding::kNone}};
  for (const Case& c : cases) {
    EXPECT_EQ(kit.Lookup(kKitVendorId, c.pid, 0xFF), c.binding) << std::hex << c.pid;
  }
}

}  // namespace
}  // namespace platform::usb

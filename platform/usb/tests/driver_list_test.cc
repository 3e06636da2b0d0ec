// Compatible-driver lists: what simulated devices declare, how a failing
// device ends the diagnosis program's walk, and the sysfs reading of the
// libusb host on a folder laid out as sysfs is.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/testing/temp_folder.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/setup_api.h"
#include "platform/usb/simulated_bus.h"
#include "platform/usb/sysfs_drivers.h"

namespace platform::usb {
namespace {

// A device that declares a list of its own, or keeps its binding's.
class DescribedDevice : public VirtualDevice {
 public:
  DescribedDevice(DeviceDescriptor descriptor, std::optional<std::vector<CompatibleDriver>> drivers)
      : descriptor_(std::move(descriptor)), drivers_(std::move(drivers)) {}
  DeviceDescriptor Descriptor() const override { return descriptor_; }
  std::vector<CompatibleDriver> CompatibleDrivers() const override {
    return drivers_ ? *drivers_ : VirtualDevice::CompatibleDrivers();
  }

 private:
  DeviceDescriptor descriptor_;
  std::optional<std::vector<CompatibleDriver>> drivers_;
};

std::shared_ptr<DescribedDevice> Device(uint16_t product, DriverBinding binding,
                                        std::optional<std::vector<CompatibleDriver>> drivers = {}) {
  DeviceDescriptor d;
  d.vendor_id = 0x1234;
  d.product_id = product;
  d.serial = "S" + std::to_string(product);
  d.binding = binding;
  return std::make_shared<DescribedDevice>(std::move(d), std::move(drivers));
}

// The walk of the diagnosis files: lists of every member until one fails.
std::vector<std::vector<CompatibleDriver>> Walk(const DeviceInfoSet& set) {
  std::vector<std::vector<CompatibleDriver>> lists;
  for (int m = 0; m < set.MemberCount(); ++m) {
    std::vector<CompatibleDriver> drivers;
    if (!set.BuildDriverInfoList(m, &drivers)) break;
    lists.push_back(drivers);
  }
  return lists;
}

class DriverListTest : public ::testing::Test {
 protected:
  FakeClock clock_;
  std::shared_ptr<SimulatedBus> bus_ = std::make_shared<SimulatedBus>(clock_);
  std::shared_ptr<DeviceManager> manager_ = DeviceManager::Create(bus_);
};

TEST_F(DriverListTest, DevicesDeclareTheirListsOrTakeTheirBindingsOne) {
  const CompatibleDriver other{"USB Composite Device", "Contoso", 0x0006000100020003};
  const CompatibleDriver lookalike{"velmora", "Velmora Inc", 1};
  bus_->Plug(Device(0x400, DriverBinding::kWinUsb));
  bus_->Plug(Device(0x401, DriverBinding::kHid));
  bus_->Plug(Device(0x402, DriverBinding::kNone, std::vector{other, lookalike}));
  bus_->Plug(Device(0x403, DriverBinding::kCyUsb, std::vector<CompatibleDriver>{}));

  const DeviceInfoSet set = DeviceInfoSet::PresentOfSetupClass(*manager_, kGuidUsbSetupClass);
  ASSERT_EQ(set.MemberCount(), 4) << "every device of the USB class, whatever its binding";
  const auto lists = Walk(set);
  ASSERT_EQ(lists.size(), 4u);
  EXPECT_EQ(lists[0], (std::vector<CompatibleDriver>{{"Velmora", "Velmora", kKitDriverVersion}}))
      << "the kit's scanners carry the maker's driver";
  EXPECT_TRUE(lists[1].empty()) << "the system's HID driver is not the maker's";
  EXPECT_EQ(lists[2], (std::vector<CompatibleDriver>{other, lookalike}));
  EXPECT_TRUE(lists[3].empty()) << "a declared empty list wins over the binding";

  EXPECT_EQ(DeviceInfoSet::PresentOfSetupClass(*manager_, kGuidHid).MemberCount(), 0)
      << "only the USB setup class has members";
  std::vector<CompatibleDriver> drivers{other};
  EXPECT_FALSE(set.BuildDriverInfoList(4, &drivers));
  EXPECT_TRUE(drivers.empty());
}

TEST_F(DriverListTest, AFailingDeviceEndsTheWalk) {
  bus_->Plug(Device(0x400, DriverBinding::kWinUsb));
  const DeviceId failing = bus_->Plug(Device(0x401, DriverBinding::kWinUsb));
  bus_->Plug(Device(0x402, DriverBinding::kWinUsb));
  bus_->InjectFault(failing, FaultRule::DriverListFailure());

  const DeviceInfoSet set = DeviceInfoSet::PresentOfSetupClass(*manager_, kGuidUsbSetupClass);
  EXPECT_EQ(Walk(set).size(), 1u) << "the third device is never looked at";
  EXPECT_EQ(Walk(set).size(), 3u) << "the rule fired once";

  bus_->InjectFault(kAnyDevice, FaultRule::DriverListFailure());
  EXPECT_TRUE(Walk(set).empty());
}

TEST_F(DriverListTest, AnUnpluggedMemberHasNoList) {
  const DeviceId id = bus_->Plug(Device(0x400, DriverBinding::kWinUsb));
  const DeviceInfoSet set = DeviceInfoSet::PresentOfSetupClass(*manager_, kGuidUsbSetupClass);
  bus_->Unplug(id);
  std::vector<CompatibleDriver> drivers;
  EXPECT_FALSE(set.BuildDriverInfoList(0, &drivers));
}

TEST(SysfsDriversTest, DeviceNames) {
  const uint8_t chain[] = {2, 4, 1};
  EXPECT_EQ(SysfsDeviceName(1, {}), "usb1");
  EXPECT_EQ(SysfsDeviceName(3, std::span<const uint8_t>(chain, 1)), "3-2");
  EXPECT_EQ(SysfsDeviceName(3, chain), "3-2.4.1");
}

TEST(SysfsDriversTest, BoundInterfaceDriversInOrder) {
  namespace fs = std::filesystem;
  const TempFolder folder("sysfs_");
  ASSERT_TRUE(folder.made());
  const fs::path& root = folder.path();
  const fs::path drivers = root / "drivers";
  for (const char* d : {"usbhid", "uvcvideo", "usb"}) fs::create_directories(drivers / d);
  const struct {
    const char* entry;
    const char* driver;  // null: no driver bound
  } layout[] = {
      {"1-2", "usb"},       {"1-2:1.1", "uvcvideo"}, {"1-2:1.0", "uvcvideo"}, {"1-2:1.2", "usbhid"},
      {"1-2:1.3", nullptr}, {"1-2.1:1.0", "usbhid"}, {"1-3", nullptr},
  };
  for (const auto& e : layout) {
    fs::create_directories(root / e.entry);
    if (e.driver) fs::create_directory_symlink(drivers / e.driver, root / e.entry / "driver");
  }

  EXPECT_EQ(KernelDriversOf(root.string(), "1-2"),
            (std::vector<CompatibleDriver>{{"uvcvideo", "Linux", 0}, {"usbhid", "Linux", 0}}))
      << "interfaces in name order, each driver once, the device's own binding and the "
         "devices behind its ports left out";
  EXPECT_EQ(KernelDriversOf(root.string(), "1-3"), std::vector<CompatibleDriver>{});
  EXPECT_FALSE(KernelDriversOf(root.string(), "1-9").has_value());
  EXPECT_FALSE(KernelDriversOf((root / "absent").string(), "1-2").has_value());
}

}  // namespace
}  // namespace platform::usb

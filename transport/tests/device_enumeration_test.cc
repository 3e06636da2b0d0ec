// Device counting, member identity and the id tables, over the simulated bus.
#include "transport/device_enumeration.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/testing/fake_clock.h"
#include "sim/usb_loopback/loopback_device.h"
#include "transport/scanner_ids.h"

namespace transport {
namespace {

using platform::usb::DeviceDescriptor;
using platform::usb::DriverBinding;
using platform::usb::SimulatedBus;
using sim::usb_loopback::LoopbackDevice;

// Checks how USB ids, device paths and driver bindings become scanner kinds, counts and member
// details. The id and path parsing tests are plain tables; the others plug loopback devices into a
// simulated bus and query it through a DeviceManager. A device is found under the interface GUID
// of the driver it is bound to, and a member number is a position, from 0, in that GUID's list.
// Several cases start with outputs already filled, because which outputs a failed call leaves
// alone is part of what is checked.
TEST(ScannerIdsTest, ProductIdsMapToInternalKinds) {
  struct Case {
    uint16_t vid;
    uint16_t pid;
    int kind;
    const char* reason;
  } cases[] = {
      {kScannerVendorId, 0x0400, 2, "type 2"},
      {kScannerVendorId, 0x0402, 3, "type 3"},
      {kScannerVendorId, 0x0406, 4, "type 4"},
      {kScannerVendorId, 0x0407, 5, "type 5"},
      {kScannerVendorId, 0x0412, 5, "second product id of type 5"},
      {kScannerVendorId, 0x0409, 6, "type 6"},
      {kScannerVendorId, 0x0408, 7, "type 7 (ids not in type order)"},
      {kScannerVendorId, 0x0420, 32, "network scanner"},
      {kScannerVendorId, 0x0421, 32, "second id of the network scanner"},
      {kScannerVendorId, 0x0401, -1, "unknown product"},
      {kScannerVendorId, 0x0000, -1, "no product"},
      {0x1234, 0x0402, -1, "known product of another vendor"},
  };
  for (const Case& c : cases) EXPECT_EQ(ScannerKindFromIds(c.vid, c.pid), c.kind) << c.reason;
}

// Five characters must follow the marker although only four are read: a path ending in vid_2e8b
// gives 0, while vid_2e8b# gives 0x2E8B. Reading stops at the first character that is not a hex
// digit, so 12zz gives 0x12. A result of 0 also stands for a missing marker.
TEST(ParseIdTest, ReadsFourHexDigitsAfterTheMarker) {
  struct Case {
    const char* path;
    std::string_view marker;
    uint16_t id;
    const char* reason;
  } cases[] = {
      {"\\\\?\\usb#vid_2e8b&pid_0402#S#{x}", kVendorMarker, 0x2E8B, "lower-case hex"},
      {"\\\\?\\usb#vid_2E8B&pid_0402#S#{x}", kProductMarker, 0x0402, "product"},
      {"\\\\?\\usb#VID_2e8b&PID_0402#S#{x}", kProductMarker, 0, "markers are case-sensitive"},
      {"\\\\?\\usb#vid_2e8b", kVendorMarker, 0, "four characters but not five after the marker"},
      {"\\\\?\\usb#vid_2e8b#", kVendorMarker, 0x2E8B, "exactly five characters after it"},
      {"#vid_12zz&", kVendorMarker, 0x12, "stops at the first non-hex character"},
      {"\\\\?\\hid#something", kProductMarker, 0, "no marker"},
      {"", kVendorMarker, 0, "empty path"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseIdAfterMarker(c.path, c.marker), c.id) << c.reason;
}

class EnumerationTest : public ::testing::Test {
 protected:
  // Starts from the loopback device's default descriptor and replaces only the binding, product
  // name and serial. The binding decides which list the device appears in.
  void Plug(DriverBinding binding, uint16_t pid, std::string product = "Velmora Scanner",
            uint16_t vid = kScannerVendorId) {
    DeviceDescriptor d = LoopbackDevice::DefaultDescriptor(vid, pid);
    d.binding = binding;
    d.product = std::move(product);
    // Serials run SN1, SN2 and so on, so two devices with the same ids still differ.
    d.serial = "SN" + std::to_string(serial_++);
    bus_->Plug(std::make_shared<LoopbackDevice>(d));
  }

  // Members are built in this order: the bus needs the clock, and the manager needs the bus.
  platform::FakeClock clock_;
  std::shared_ptr<SimulatedBus> bus_ = std::make_shared<SimulatedBus>(clock_);
  std::shared_ptr<DeviceManager> manager_ = DeviceManager::Create(bus_);
  int serial_ = 1;
};

TEST_F(EnumerationTest, CountsEachScannerOnceUnderItsDriver) {
  EXPECT_EQ(CountScannerUsbDevices(*manager_), 0);
  Plug(DriverBinding::kWinUsb, kProductType6);
  Plug(DriverBinding::kCyUsb, kProductType3);
  Plug(DriverBinding::kHid, kProductNet);
  Plug(DriverBinding::kNone, kProductType2);
  // Of the four devices plugged, only the ones on kWinUsb and kCyUsb count, which gives 2.
  EXPECT_EQ(CountScannerUsbDevices(*manager_), 2) << "HID and unbound devices are not counted";
  EXPECT_EQ(CountDeviceInterfaces(platform::usb::kGuidWinUsbScanners, *manager_), 1);
  EXPECT_EQ(CountDeviceInterfaces(platform::usb::kGuidCyUsb, *manager_), 1);
  EXPECT_EQ(CountDeviceInterfaces(platform::usb::kGuidEzUsb, *manager_), 0);
  EXPECT_EQ(CountHidDevices(kScannerVendorId, kProductNet, *manager_), 1);
  // HID devices are matched on the exact product id. The alternate id finds nothing here, although
  // both ids map to kind 32.
  EXPECT_EQ(CountHidDevices(kScannerVendorId, kProductNetAlt, *manager_), 0);
}

TEST_F(EnumerationTest, ReadsNamePathAndIdsOfAMember) {
  Plug(DriverBinding::kCyUsb, kProductType5, "Velmora Authentication Scanner");
  char name[128] = {};
  char path[256] = {};
  // Both ids start at 1, so the checks below pass only if the call really writes them.
  uint16_t vid = 1;
  uint16_t pid = 1;
  ASSERT_TRUE(GetUsbDeviceInfo(platform::usb::kGuidCyUsb, 0, name, sizeof name, path, sizeof path,
                               &vid, &pid, *manager_));
  EXPECT_STREQ(name, "Velmora Authentication Scanner");
  EXPECT_EQ(std::string(path), DeviceManager::DevicePathOf(bus_->Enumerate()[0]));
  EXPECT_EQ(vid, kScannerVendorId);
  EXPECT_EQ(pid, kProductType5);
  int ivid = 0;
  int ipid = 0;
  // This form takes no buffer lengths and returns the ids as int.
  EXPECT_TRUE(
      GetDeviceInterfaceInfo(platform::usb::kGuidCyUsb, 0, name, path, &ivid, &ipid, *manager_));
  EXPECT_EQ(ipid, kProductType5);
  // The path is that of a device on the kCyUsb binding, so the search among HID devices finds no
  // match and answers 0.
  EXPECT_EQ(FindHidDeviceByPath(kScannerVendorId, kProductNet, path, *manager_), 0);
}

// One device is plugged, so member 0 is the only valid one. The third case asks for it with room
// for 20 characters of path, and the call fails as a whole: name and ids stay as they were too.
TEST_F(EnumerationTest, MissingMembersAndSmallBuffersLeaveOutputsAlone) {
  Plug(DriverBinding::kWinUsb, kProductType7);
  struct Case {
    const char* reason;
    int member;
    int path_length;
  } cases[] = {
      {"member past the end", 1, 256},
      {"negative member", -1, 256},
      {"path does not fit: refused rather than cut", 0, 20},
  };
  for (const Case& c : cases) {
    char name[128] = "untouched";
    char path[256] = "untouched";
    uint16_t vid = 7;
    uint16_t pid = 9;
    EXPECT_FALSE(GetUsbDeviceInfo(platform::usb::kGuidWinUsbScanners, c.member, name, sizeof name,
                                  path, c.path_length, &vid, &pid, *manager_))
        << c.reason;
    EXPECT_EQ(vid, 7) << c.reason;
    EXPECT_EQ(pid, 9) << c.reason;
    EXPECT_STREQ(name, "untouched") << c.reason;
  }
  char path[256];
  EXPECT_FALSE(
      GetDeviceInterfacePath(-1, path, sizeof path, platform::usb::kGuidWinUsbScanners, *manager_));
  EXPECT_FALSE(
      GetDeviceInterfacePath(0, nullptr, 256, platform::usb::kGuidWinUsbScanners, *manager_))
      << "null buffer";
  // The same member with a large enough buffer succeeds, so the refusals above come from their
  // arguments and not from the device.
  EXPECT_TRUE(
      GetDeviceInterfacePath(0, path, sizeof path, platform::usb::kGuidWinUsbScanners, *manager_));
}

TEST_F(EnumerationTest, FriendlyNameFallsBackAndIsCutToTheBuffer) {
  Plug(DriverBinding::kWinUsb, kProductType7, "");
  Plug(DriverBinding::kWinUsb, kProductType7, "Velmora Scanner Seven");
  const DeviceInfoSet set(*manager_, platform::usb::kGuidWinUsbScanners);
  char name[128];
  // An empty product name gives false, yet the buffer still receives the fallback text, so a
  // caller can show the name whatever the result.
  EXPECT_FALSE(GetDeviceFriendlyName(set, 0, name, sizeof name));
  EXPECT_STREQ(name, kFallbackFriendlyName);
  char small[8];
  // Unlike a path, a name that is too long is cut and still counts as success: 8 bytes hold the 7
  // letters of "Velmora" and the terminating null.
  EXPECT_TRUE(GetDeviceFriendlyName(set, 1, small, sizeof small));
  EXPECT_STREQ(small, "Velmora");

  char path[256];
  uint16_t vid = 0;
  uint16_t pid = 0;
  // False does not always mean that nothing was written. A missing member leaves the ids alone,
  // but a nameless device has them filled in, so the result alone does not tell the two apart.
  EXPECT_FALSE(GetUsbDeviceInfo(platform::usb::kGuidWinUsbScanners, 0, name, sizeof name, path,
                                sizeof path, &vid, &pid, *manager_))
      << "nameless device: false, but its ids are read";
  EXPECT_EQ(pid, kProductType7);

  // Filled beforehand to show that a missing property empties the vector as well as returning 0.
  std::vector<uint8_t> value = {1, 2};
  EXPECT_EQ(GetDeviceRegistryProperty(set, 0, DeviceProperty::kFriendlyName, &value), 0);
  EXPECT_TRUE(value.empty());
}

}  // namespace
}  // namespace transport

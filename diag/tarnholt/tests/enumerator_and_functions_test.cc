/*
 * Checks which attached scanners the enumerator turns into devices, and how two processing
 * functions treat parameters and frames. The enumeration test plugs simulated devices into one bus
 * and looks at both the device list and the ids handed to the factory callback. The function tests
 * push a striped frame into an entry's input queue, call Process and pop the result from its
 * output queue, so every Process call that should succeed needs a frame pushed first.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "diag/common/is_function_entry.h"
#include "diag/common/result_codes.h"
#include "diag/tarnholt/is_function_pre_process.h"
#include "diag/tarnholt/is_function_test_finger.h"
#include "diag/tarnholt/tarnholt_enumerator.h"
#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "sim/tarnholt/tarnholt_device.h"
#include "sim/usb_loopback/loopback_device.h"

namespace diag::tarnholt {
namespace {

TEST(TarnholtEnumeratorTest, KnownIdsOnlyWithTheirInterfacePositions) {
  platform::FakeClock clock;
  auto bus = std::make_shared<platform::usb::SimulatedBus>(clock);
  auto manager = platform::usb::DeviceManager::Create(bus);
  std::vector<std::unique_ptr<ISDeviceControl>> devices;
  EXPECT_EQ(EnumerateTarnholtDevices(devices, manager), 0);
  EXPECT_TRUE(devices.empty()) << "nothing attached";

  // The kit's own WinUSB scanner, an unknown id of the family, a G10.
  bus->Plug(std::make_shared<sim::usb_loopback::LoopbackDevice>(
      sim::usb_loopback::LoopbackDevice::DefaultDescriptor(0x2E8B, 0x0409)));
  // This device sits on the bus in the same way as the supported one but has an unsupported
  // product id, so only the id check can keep it out.
  sim::tarnholt::TarnholtOptions unknown;
  unknown.product_id = 0x1011;
  unknown.serial = "U";
  bus->Plug(std::make_shared<sim::tarnholt::TarnholtDevice>(unknown));
  sim::tarnholt::TarnholtOptions g10;
  g10.product_id = 0x1026;
  g10.serial = "G";
  bus->Plug(std::make_shared<sim::tarnholt::TarnholtDevice>(g10));
  // Records each id the factory is asked for, which proves that unsupported devices are dropped
  // before a device object is built, not afterwards.
  std::vector<uint16_t> asked;
  EXPECT_EQ(
      EnumerateTarnholtDevices(devices, manager,
                               [&](uint16_t pid, std::shared_ptr<platform::usb::DeviceManager> m) {
                                 asked.push_back(pid);
                                 return MakeTarnholtBase(pid, std::move(m));
                               }),
      0);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(asked, std::vector<uint16_t>{0x1026});
  auto& device = dynamic_cast<ISDeviceTarnholt&>(*devices[0]);
  // The index is the position among all interfaces found: loopback 0, unknown id 1, G10 2.
  // Numbering only the accepted devices would give 0 here.
  EXPECT_EQ(device.DeviceIndex(), 2) << "skipped interfaces still count";
  EXPECT_NE(device.Params().Find<std::string>("DeviceUID"), nullptr);
  EXPECT_TRUE(IsTarnholtProduct(0x1029));
  for (int pid : {0x1011, 0x1012, 0x1015, 0x1016, 0x1018, 0x1023, 0x1025, 0x1028}) {
    EXPECT_FALSE(IsTarnholtProduct(pid)) << pid;
  }
}

// Each row repeats base to base + 8 every nine columns. The base must stay at 247 or below, or the
// brightest stripes wrap round in the cast to unsigned char.
CISImage StripedImage(int width, int height, int base) {
  CISImage image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.Row(y)[x] = static_cast<unsigned char>(base + x % 9);
  }
  return image;
}

TEST(TarnholtFunctionsTest, PreprocessParametersInOrderAndItsPublishedValues) {
  CISFunctionPreProcess pre;
  EXPECT_EQ(pre.Name(), "PREPROCESS");
  EXPECT_EQ(pre.GroupCode(), 256u);
  EXPECT_EQ(pre.SetParams(nullptr), 0);
  CISParamGroup group;
  // The region is divided by SUBSAMPLE, which is added after it: 2500 / 2 = 1250 and 1500 / 2 =
  // 750.
  group.AddWithValue<_tag_is_rect>("ROI", _tag_is_rect{0, 0, 2500, 1500});
  group.AddWithValue<unsigned char>("SUBSAMPLE", 2);
  group.AddWithValue<bool>("BG_PROCESS", true);
  EXPECT_EQ(pre.Init(&group), 0);
  EXPECT_EQ(pre.stage().region().right, 1250);
  EXPECT_EQ(pre.stage().region().bottom, 750);
  // With no new ROI in the group, the stored region is the one divided: 1250 / 2 = 625. Sending
  // SUBSAMPLE twice is therefore not idempotent.
  CISParamGroup only_subsample;
  only_subsample.AddWithValue<unsigned char>("SUBSAMPLE", 2);
  EXPECT_EQ(pre.SetParams(&only_subsample), 1);
  EXPECT_EQ(pre.stage().region().right, 625) << "a region received earlier is divided again";

  CISFunctionEntry entry;
  EXPECT_EQ(pre.Process(&entry, nullptr), kISErrNoMoreItems) << "no frame";
  EXPECT_EQ(entry.params.Find<float>("GLOBAL:AVG"), nullptr) << "nothing published";
  ASSERT_EQ(entry.input.Push(StripedImage(40, 30, 100)), 0);
  EXPECT_EQ(pre.Process(&entry, nullptr), 0);
  CISImage out;
  ASSERT_EQ(entry.output.Pop(out), 0);
  EXPECT_EQ(out.Width(), 40) << "no background, no warp: white of the frame's size";
  EXPECT_EQ(out.Row(5)[5], 255);
  // Forty columns hold four full stripes (4 x 36) plus 0 + 1 + 2 + 3, so the mean is 100 + 150 /
  // 40 = 103.75, inside the tolerance around 104. The average describes the input, as the output
  // is white.
  EXPECT_NEAR(entry.params.Find<float>("GLOBAL:AVG")->Value<float>(), 104, 0.5);
  // The entry carries a pointer to the stage's own histogram, not a copy, so it must not be used
  // after the stage is gone.
  EXPECT_EQ(entry.params.Find<void*>("GLOBAL:HISTOGRAM")->Value<void*>(),
            static_cast<const void*>(pre.stage().histogram()));
}

TEST(TarnholtFunctionsTest, TestFingerPassesFramesUnchanged) {
  CISFunctionTestFinger finger;
  EXPECT_EQ(finger.Name(), "TESTFINGER");
  EXPECT_EQ(finger.GroupCode(), 16u);
  CISFunctionEntry entry;
  const CISImage frame = StripedImage(20, 10, 30);
  ASSERT_EQ(entry.input.Push(frame), 0);
  EXPECT_EQ(finger.Process(&entry, nullptr), 0);
  CISImage out;
  ASSERT_EQ(entry.output.Pop(out), 0);
  EXPECT_TRUE(std::equal(out.Data(), out.Data() + out.PixelCount(), frame.Data()));
  CISParamGroup off;
  off.AddWithValue<bool>("EN", false);
  EXPECT_EQ(finger.Init(&off), 0);
  EXPECT_FALSE(finger.Enabled());
}

}  // namespace
}  // namespace diag::tarnholt

// The virtual first-generation scanner as the registry offers it: the entry,
// the finger placed from outside, and a stream that carries every kind of
// header code and the second markers.
#include "sim/type1/type1_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

#include "platform/testing/fake_clock.h"
#include "platform/usb/process_usb_host.h"
#include "platform/usb/simulated_bus.h"
#include "sim/registry/built_in_simulators.h"
#include "sim/registry/simulator_registry.h"
#include "sim/type1/first_gen_line.h"
#include "sim/type1/first_gen_scene.h"
#include "transport/ezusb/ezusb_device_access.h"
#include "transport/ezusb/first_gen_capture.h"
#include "transport/ezusb/first_gen_stream.h"

namespace sim::type1 {
namespace {

using Bytes = std::vector<uint8_t>;
namespace ez = transport::ezusb;

// The empty sensor: its gray everywhere, but for the sensor's noise (deviation 2 before the
// keystone correction's interpolation).
constexpr int kNoiseBound = 10;
::testing::AssertionResult Flat(const Bytes& image) {
  for (size_t k = 0; k < image.size(); ++k) {
    if (std::abs(image[k] - kEmptyGray) > kNoiseBound)
      return ::testing::AssertionFailure() << "pixel " << k << " reads " << int{image[k]};
  }
  return ::testing::AssertionSuccess();
}

int MaxDifference(const Bytes& a, const Bytes& b) {
  int most = 0;
  for (size_t k = 0; k < a.size() && k < b.size(); ++k)
    most = std::max(most, std::abs(a[k] - b[k]));
  return most;
}

// A simulated bus as this process's USB host, on a fake clock, and the
// registry's entry of the virtual first-generation scanner.
class Type1DeviceTest : public ::testing::Test {
 protected:
  Type1DeviceTest() {
    sim::registry::RegisterBuiltInSimulators(registry_);
    entry_ = registry_.Find("type1");
  }

  platform::FakeClock clock_;
  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(clock_);
  platform::usb::ScopedProcessUsbHost host_{bus_};
  sim::registry::SimulatorRegistry registry_;
  const sim::registry::SimulatorEntry* entry_ = nullptr;
};

TEST_F(Type1DeviceTest, RegistryEntryMakesAnEzusbDeviceThatTakesAFinger) {
  ASSERT_NE(entry_, nullptr);
  EXPECT_EQ(entry_->type_code, 1002);
  EXPECT_EQ(entry_->product_id, kProductId);

  auto device = entry_->factory({&clock_, "", 5});
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->Descriptor().binding, platform::usb::DriverBinding::kEzUsb);
  bus_->Plug(device);

  const ez::DeviceHandle handle = ez::OpenEzusbDevice(0);
  ASSERT_NE(handle, ez::kInvalidDeviceHandle);
  Bytes image(ez::kFirstGenImageSize);
  ASSERT_EQ(ez::EzusbCaptureImage(handle, image), 1);
  EXPECT_NE(image[160 * 280 + 140], kEmptyGray) << "the generated print lies on it";

  ASSERT_TRUE(entry_->place_finger(*device, std::nullopt));
  ASSERT_EQ(ez::EzusbCaptureImage(handle, image), 1);
  EXPECT_TRUE(Flat(image)) << "lifted";
  EXPECT_TRUE(ez::CloseEzusbDevice(handle));
}

// A capture loop left running for hours sends the scanner requests without
// end: what it keeps of them stays bounded, the latest last.
TEST_F(Type1DeviceTest, KeepsABoundedListOfTheLatestRequests) {
  auto device = std::make_shared<Type1Device>(std::nullopt);
  bus_->Plug(device);
  const ez::DeviceHandle handle = ez::OpenEzusbDevice(0);
  ASSERT_NE(handle, ez::kInvalidDeviceHandle);
  constexpr int kRequests = 3 * static_cast<int>(kRequestLogCapacity);
  for (int k = 0; k < kRequests; ++k) {
    ASSERT_TRUE(ez::EzusbWriteRegister(handle, 34, static_cast<uint8_t>(k)));
  }
  const std::vector<LoggedRequest> log = device->RequestLog();
  ASSERT_EQ(log.size(), kRequestLogCapacity);
  EXPECT_EQ(log.back(), (LoggedRequest{0xF2, static_cast<uint8_t>(kRequests - 1), 34}))
      << "the latest is kept";
  EXPECT_TRUE(ez::CloseEzusbDevice(handle));
}

// A frozen sensor keeps sending the last capture's image after the finger
// lifted, until it thaws.
TEST_F(Type1DeviceTest, AFrozenSensorSendsTheLastCapturesImage) {
  ASSERT_NE(entry_, nullptr);
  auto device = std::dynamic_pointer_cast<Type1Device>(entry_->factory({&clock_, "", 5}));
  ASSERT_NE(device, nullptr);
  bus_->Plug(device);
  const ez::DeviceHandle handle = ez::OpenEzusbDevice(0);
  ASSERT_NE(handle, ez::kInvalidDeviceHandle);
  Bytes finger(ez::kFirstGenImageSize);
  ASSERT_EQ(ez::EzusbCaptureImage(handle, finger), 1);
  ASSERT_NE(finger, Bytes(ez::kFirstGenImageSize, kEmptyGray));

  device->FreezeSensor(true);
  ASSERT_TRUE(entry_->place_finger(*device, std::nullopt));
  for (int capture = 0; capture < 2; ++capture) {
    Bytes image(ez::kFirstGenImageSize);
    ASSERT_EQ(ez::EzusbCaptureImage(handle, image), 1);
    EXPECT_EQ(image, finger) << "frozen capture " << capture;
  }
  device->FreezeSensor(false);
  Bytes image(ez::kFirstGenImageSize);
  ASSERT_EQ(ez::EzusbCaptureImage(handle, image), 1);
  EXPECT_NE(image, finger);
  EXPECT_TRUE(Flat(image)) << "thawed: the lifted finger";
  EXPECT_TRUE(ez::CloseEzusbDevice(handle));
}

// A live sensor never reads a resting finger twice byte for byte (the model takes a repeated
// image for a hung sensor's), yet the noise is the same for the same seed, so a failing run
// replays: two devices of one seed give the same captures, each differing from the one before.
TEST_F(Type1DeviceTest, EveryCaptureCarriesItsOwnNoiseDeterministicBySeed) {
  ASSERT_NE(entry_, nullptr);
  constexpr int kCaptures = 3;
  std::vector<Bytes> runs[2];
  for (auto& captures : runs) {
    const platform::usb::DeviceId id = bus_->Plug(entry_->factory({&clock_, "", 5}));
    const ez::DeviceHandle handle = ez::OpenEzusbDevice(0);
    ASSERT_NE(handle, ez::kInvalidDeviceHandle);
    for (int k = 0; k < kCaptures; ++k) {
      Bytes image(ez::kFirstGenImageSize);
      ASSERT_EQ(ez::EzusbCaptureImage(handle, image), 1);
      captures.push_back(std::move(image));
    }
    EXPECT_TRUE(ez::CloseEzusbDevice(handle));
    bus_->Unplug(id);
  }
  EXPECT_EQ(runs[0], runs[1]) << "the same seed replays";
  for (int k = 1; k < kCaptures; ++k) {
    EXPECT_NE(runs[0][k], runs[0][k - 1]) << "capture " << k << " repeats the one before";
    EXPECT_LE(MaxDifference(runs[0][k], runs[0][k - 1]), 2 * kNoiseBound)
        << "capture " << k << ": the same finger, only noise between them";
  }
}

// A print of another size than the 280 x 320 image is centred on it: a
// 400-wide print dark on its left half shows dark up to the image's middle.
TEST_F(Type1DeviceTest, PrintsOfAnotherSizeAreCentred) {
  ASSERT_NE(entry_, nullptr);
  auto device = entry_->factory({&clock_, "", 5});
  ASSERT_NE(device, nullptr);
  bus_->Plug(device);
  const ez::DeviceHandle handle = ez::OpenEzusbDevice(0);
  ASSERT_NE(handle, ez::kInvalidDeviceHandle);
  struct Case {
    int width, height;
  };
  for (const Case& c : {Case{400, 480}, Case{200, 200}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    sim::fingerprint::Impression print;
    print.image = sim::fingerprint::GrayImage(c.width, c.height, 255);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width / 2; ++x) print.image.at(x, y) = 20;
    ASSERT_TRUE(entry_->place_finger(*device, std::move(print)));
    Bytes image(ez::kFirstGenImageSize);
    ASSERT_EQ(ez::EzusbCaptureImage(handle, image), 1);
    const size_t row = 160 * 280;
    // Clear of the keystone's blur at the middle edge.
    EXPECT_LT(image[row + 125], 128) << "left of the middle: the print's dark half";
    EXPECT_GT(image[row + 155], 128) << "right of the middle: the print's white half";
  }
  EXPECT_TRUE(ez::CloseEzusbDevice(handle));
}

TEST_F(Type1DeviceTest, StreamCarriesEveryCodeOnceACycle) {
  // One cycle read as the device sends it, from line 0 on: every header
  // decodes, with all five codes, and every line ends in the second marker.
  auto device = std::make_shared<Type1Device>(std::nullopt);
  bus_->Plug(device);
  const ez::DeviceHandle handle = ez::OpenEzusbDevice(0);
  ASSERT_TRUE(ez::EzusbSetCapture(handle, 1));
  Bytes probe(ez::kProbeReadBytes);
  ASSERT_TRUE(ez::EzusbReadData(handle, probe));
  Bytes copy = probe;
  const int start = ez::FindLineStart(copy);
  const int first = ez::FindFirstLine(probe);
  ASSERT_GE(start, 0);
  ASSERT_GE(first, 0);
  // Move to the start of line 0 of the next cycle.
  ASSERT_TRUE(ez::EzusbSetReadOffset(
      handle, static_cast<uint32_t>(start + (kLinesPerCycle - first) *
                                                static_cast<int>(kLineStreamBytes))));
  std::set<uint8_t> codes;
  for (int k = 0; k < kLinesPerCycle; ++k) {
    Bytes line(kLineStreamBytes);
    ASSERT_TRUE(ez::EzusbReadData(handle, line));
    uint8_t data[kLineDataBytes];
    for (size_t b = 0; b < kLineDataBytes; ++b) {
      data[b] = static_cast<uint8_t>(((line[2 * b] & 0x0F) << 4) | (line[2 * b + 1] & 0x0F));
    }
    ASSERT_EQ(ez::ParseLineHeader(data), k) << "line " << k;
    EXPECT_EQ(data[365], 0x80) << k;
    codes.insert(data[3]);
  }
  EXPECT_EQ(codes, (std::set<uint8_t>{0x9D, 0xB6, 0xDA, 0xAB, 0xC7}));
  EXPECT_TRUE(ez::EzusbSetCapture(handle, 0));
  EXPECT_TRUE(ez::CloseEzusbDevice(handle));
}

}  // namespace
}  // namespace sim::type1

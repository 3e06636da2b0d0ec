// The type-2 model's finger test and capture starts on one scanner from two
// threads. The model's finger test lights the sensor, allocates the capture
// buffers, reads a frame and frees them again, so a capture that started
// under it would stream into freed buffers: the scanner API must keep the
// two apart. The address sanitizer shows a breach as a use after free.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "scanner_api/core/capture_entry_points.h"
#include "scanner_api/core/tests/scanner_api_fixture.h"
#include "scanner_api/testing/model_end_to_end.h"
#include "sensor/type2/type2_image.h"
#include "sensor/type2/velmora_sensor2.h"
#include "sim/camera_module/camera_module_device.h"

namespace scanner_api {
namespace {

constexpr int kType2Kind = 2;
// Streams started and ended while the other thread tests the finger.
constexpr int kStreams = 20;

int CountFrame(void*, int, unsigned char*, int, int, int, void* user) {
  ++*static_cast<std::atomic<int>*>(user);
  return 1;
}

class ScannerType2FingerTest : public ScannerApiFixture {};

TEST_F(ScannerType2FingerTest, FingerTestsAndStreamStartsNeverOverlap) {
  auto bus = std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  auto device = std::make_shared<sim::camera_module::CameraModuleDevice>(
      testing::FourImpressions(sensor::type2::kImageWidth, sensor::type2::kImageHeight, 21, 201),
      sim::camera_module::Type2Options());
  bus->Plug(device);
  StartApi();
  ASSERT_EQ(Process().AddScannerEntry(kType2Kind,
                                      std::make_unique<sensor::type2::CVelmoraSensor2>(
                                          0, nullptr, platform::usb::DeviceManager::Create(bus))),
            QVS_OK);
  void* handle = Handle(0);

  std::atomic<bool> done{false};
  std::thread finger([&] {
    while (!done.load()) {
      int on = -1;
      const int result = QVS_IsFingerOn(handle, &on);
      EXPECT_TRUE(result == QVS_OK || result == QVS_ERR_CAPTURE_RUNNING) << result;
    }
  });
  std::atomic<int> frames{0};
  int started = 0;
  while (started < kStreams) {
    const int result = QVS_StartCapturing(handle, CountFrame, &frames);
    ASSERT_TRUE(result == QVS_OK || result == QVS_ERR_CAPTURE_RUNNING) << result;
    if (result != QVS_OK) continue;
    ++started;
    ASSERT_EQ(AbortCapturingAndWait(handle, nullptr), QVS_OK);
  }
  done = true;
  finger.join();

  int on = -1;
  EXPECT_EQ(QVS_IsFingerOn(handle, &on), QVS_OK) << "the scanner is idle again";
  EXPECT_TRUE(on == 0 || on == 1) << on;
}

}  // namespace
}  // namespace scanner_api

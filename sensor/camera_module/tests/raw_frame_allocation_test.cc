// A raw-frame capture whose work buffers cannot be had switches the sensor off again before it
// reports the failure, as a capture that read frames does; one row per camera-module model with
// a corrected image. The allocator of this binary (its own binary, so no other test pays for it)
// can be armed to refuse the next large allocation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "sensor/type2/velmora_sensor2.h"
#include "sensor/type4/velmora_sensor4.h"
#include "sim/camera_module/camera_module_device.h"
#include "sim/camera_module/test_print.h"

namespace {

// The next allocation of at least this many bytes fails (0: none).
std::atomic<size_t> g_refuse_at_least{0};

}  // namespace

// The replaced allocator pairs malloc with free; GCC cannot see that the replacements belong
// together and warns at every inlined delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
  size_t limit = g_refuse_at_least.load();
  if (limit != 0 && size >= limit && g_refuse_at_least.compare_exchange_strong(limit, 0)) {
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace sensor::camera_module {
namespace {

using MakeModel = std::function<std::unique_ptr<CFingerprintSensor>(
    std::shared_ptr<platform::usb::DeviceManager>, platform::Clock&)>;

struct ModelRow {
  const char* name;
  sim::camera_module::CameraModuleOptions (*options)();
  MakeModel make;
};

const ModelRow kModels[] = {
    {"type2", sim::camera_module::Type2Options,
     [](auto manager, platform::Clock& clock) -> std::unique_ptr<CFingerprintSensor> {
       return std::make_unique<type2::CVelmoraSensor2>(0, nullptr, std::move(manager), clock);
     }},
    {"type4", sim::camera_module::Type4Options,
     [](auto manager, platform::Clock& clock) -> std::unique_ptr<CFingerprintSensor> {
       return std::make_unique<type4::CVelmoraSensor4>(0, nullptr, std::move(manager), clock);
     }},
};

class RawFrameAllocationTest : public ::testing::TestWithParam<ModelRow> {};

TEST_P(RawFrameAllocationTest, AFailedAllocationLeavesTheSensorOff) {
  platform::FakeClock clock;
  auto bus = std::make_shared<platform::usb::SimulatedBus>(clock);
  std::vector<sim::fingerprint::Impression> prints;
  prints.push_back(sim::camera_module::StripedPrint(kImageWidth, kImageHeight));
  auto device = std::make_shared<sim::camera_module::CameraModuleDevice>(std::move(prints),
                                                                         GetParam().options());
  bus->Plug(device);
  const std::unique_ptr<CFingerprintSensor> sensor =
      GetParam().make(platform::usb::DeviceManager::Create(bus), clock);
  std::vector<uint8_t> frame(kFrameBytes);
  g_refuse_at_least = kFrameBytes;  // the raw work buffer
  EXPECT_EQ(sensor->CaptureRawFrame(frame.data(), nullptr, nullptr), 0);
  EXPECT_EQ(g_refuse_at_least.load(), 0u) << "the refusal was reached";
  EXPECT_FALSE(device->Snapshot().sensor_on);
  // With memory back the same call reads frames again, and ends with the sensor off too.
  (void)sensor->CaptureRawFrame(frame.data(), nullptr, nullptr);
  EXPECT_GT(device->Snapshot().frames, 0u);
  EXPECT_FALSE(device->Snapshot().sensor_on);
}

INSTANTIATE_TEST_SUITE_P(CameraModuleModels, RawFrameAllocationTest, ::testing::ValuesIn(kModels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sensor::camera_module

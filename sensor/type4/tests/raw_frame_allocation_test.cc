// A raw-frame capture whose work buffers cannot be had switches the sensor off again before it
// reports the failure, as a capture that read frames does. The allocator of this binary (its own
// binary, so no other test pays for it) can be armed to refuse the next large allocation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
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

namespace sensor::type4 {
namespace {

TEST(RawFrameAllocationTest, AFailedAllocationLeavesTheSensorOff) {
  platform::FakeClock clock;
  auto bus = std::make_shared<platform::usb::SimulatedBus>(clock);
  std::vector<sim::fingerprint::Impression> prints;
  prints.push_back(sim::camera_module::StripedPrint(kImageWidth, kImageHeight));
  auto device = std::make_shared<sim::camera_module::CameraModuleDevice>(
      std::move(prints), sim::camera_module::Type4Options());
  bus->Plug(device);
  CVelmoraSensor4 sensor(0, nullptr, platform::usb::DeviceManager::Create(bus), clock);
  std::vector<uint8_t> frame(kFrameBytes);
  g_refuse_at_least = kFrameBytes;  // the raw work buffer
  EXPECT_EQ(sensor.CaptureRawFrame(frame.data(), nullptr, nullptr), 0);
  EXPECT_EQ(g_refuse_at_least.load(), 0u) << "the refusal was reached";
  EXPECT_FALSE(device->Snapshot().sensor_on);
  // With memory back the same call reads frames again, and ends with the sensor off too.
  (void)sensor.CaptureRawFrame(frame.data(), nullptr, nullptr);
  EXPECT_GT(device->Snapshot().frames, 0u);
  EXPECT_FALSE(device->Snapshot().sensor_on);
}

}  // namespace
}  // namespace sensor::type4

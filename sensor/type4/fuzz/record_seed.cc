// Writes a seed of the type-4 device-memory fuzz target that opens calibrated and streams: the
// answers of the virtual type-4 camera module (calibrated EEPROM, a print placed) to the fuzz
// entry's steps. A frame becomes the ByteStreamDevice pattern of its 64-byte trailer, so every
// frame of the seed ends in a good trailer at a few bytes of input.
// Usage: sensor_type4_fuzz_seed_recorder OUTPUT_FILE
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "platform/usb/testing/byte_stream_device.h"
#include "sensor/type4/velmora_sensor4.h"
#include "sim/camera_module/camera_module_device.h"
#include "sim/camera_module/test_print.h"

namespace {

constexpr size_t kFramePatternFrom = 4096;
constexpr size_t kTrailerBytes = 64;
constexpr int kFrameSteps = 8;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FILE\n", argv[0]);
    return 2;
  }
  platform::FakeClock clock;
  auto bus = std::make_shared<platform::usb::SimulatedBus>(clock);
  platform::usb::RecordingPolicy policy;
  policy.capacity = 1 << 16;
  policy.payload_limit = 1 << 20;
  bus->SetRecording(policy);
  std::vector<sim::fingerprint::Impression> prints;
  prints.push_back(sim::camera_module::StripedPrint(288, 320));
  bus->Plug(std::make_shared<sim::camera_module::CameraModuleDevice>(
      std::move(prints), sim::camera_module::Type4Options()));
  {
    auto sensor = sensor::type4::CreateVelmoraSensor4(
        0, nullptr, platform::usb::DeviceManager::Create(bus), clock);
    if (sensor == nullptr || !sensor->DeviceOpened()) return 1;
    (void)sensor->IsFingerOn();
    if (sensor->StartStreaming() == 1) {
      for (int step = 0; step < kFrameSteps; ++step) {
        int stop = 0;
        (void)sensor->GetNextFrame(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &stop,
                                   nullptr);
        if (stop != 0) break;
      }
    }
    (void)sensor->StopStreaming(0);
  }
  // A frame's trailer is its last bytes: the pattern ends each replayed frame with it.
  const std::vector<uint8_t> seed =
      platform::usb::StreamOfAnswers(bus->Requests(), kFramePatternFrom, [](size_t moved) {
        const size_t length = std::min(moved, kTrailerBytes);
        return platform::usb::PatternSlice{moved - length, length};
      });
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
  std::printf("%zu bytes\n", seed.size());
  return out && !seed.empty() ? 0 : 1;
}

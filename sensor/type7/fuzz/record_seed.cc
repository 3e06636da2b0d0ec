// Writes a device-memory fuzz seed that reaches a capture: the answers of the virtual type-7
// scanner, with a finger placed after one empty pair, to the open, finger test and capture of
// the fuzz entry. Usage: sensor_type7_fuzz_seed_recorder OUTPUT_FILE
#include <cstdio>
#include <fstream>
#include <memory>

#include "sensor/frame_pair/testing/device_memory_seed.h"
#include "sensor/type7/frame_geometry.h"
#include "sensor/type7/velmora_sensor7.h"
#include "sim/frame_pair/generated_print.h"
#include "sim/frame_pair/placement_script.h"
#include "sim/type7/type7_device.h"
#include "transport/frame_pair/dk_u700.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FILE\n", argv[0]);
    return 2;
  }
  sim::type7::FramePairConfig config = sim::type7::Type7Config();
  config.script = sim::frame_pair::PlacementScript({.empty = 1, .press = 1, .settle = 1});
  auto device = std::make_shared<sim::type7::Type7Device>(
      *sim::frame_pair::GeneratedPrint(sensor::type7::kImageWidth, sensor::type7::kImageHeight, 77),
      std::move(config), platform::SystemClock());
  const auto seed = sensor::frame_pair::RecordDeviceMemorySeed(
      device, transport::CDkU700::kWidth,
      [](auto&&... args) { return sensor::type7::CreateVelmoraSensor7(args...); });
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
  std::printf("%zu bytes\n", seed.size());
  return out && !seed.empty() ? 0 : 1;
}

// Writes a device-memory fuzz seed that reaches a capture: the answers of the virtual type-5
// scanner, with a finger placed after one empty pair, to the open, finger test and capture of
// the fuzz entry. Usage: sensor_type5_fuzz_seed_recorder OUTPUT_FILE
#include <cstdio>
#include <fstream>
#include <memory>

#include "sensor/frame_pair/testing/device_memory_seed.h"
#include "sensor/type5/dk_u600_transport.h"
#include "sensor/type5/frame_geometry.h"
#include "sim/frame_pair/generated_print.h"
#include "sim/frame_pair/placement_script.h"
#include "sim/type5/type5_device.h"
#include "transport/frame_pair/dk_u600.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FILE\n", argv[0]);
    return 2;
  }
  sim::type5::Type5Options options;
  options.config.script = sim::frame_pair::PlacementScript({.empty = 1, .press = 1, .settle = 1});
  auto device = std::make_shared<sim::type5::Type5Device>(
      *sim::frame_pair::GeneratedPrint(sensor::type5::kImageWidth, sensor::type5::kImageHeight, 55),
      options, platform::SystemClock());
  const auto seed = sensor::frame_pair::RecordDeviceMemorySeed(
      device, transport::CDkU600::kWidth,
      [](auto&&... args) { return sensor::type5::CreateVelmoraSensor5(args...); });
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
  std::printf("%zu bytes\n", seed.size());
  return out && !seed.empty() ? 0 : 1;
}

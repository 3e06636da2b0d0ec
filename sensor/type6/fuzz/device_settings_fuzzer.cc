// Fuzzes what the type-6 model reads from its device at open: 256 bytes of memory and the 32-byte
// ID block (any text, any terminator or none), then the window payload built from the result.
// Every input must give settings inside the ranges the acquisition relies on: an exposure the
// sensor takes, scales of its optics and a window payload within the placement request's reach
// (the origin itself is a shift of the correction and may lie beyond it).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sensor/type6/velmora_sensor6.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::array<uint8_t, 256> memory{};
  std::array<uint8_t, 32> id_block{};
  const size_t memory_bytes = std::min(size, memory.size());
  std::memcpy(memory.data(), data, memory_bytes);
  if (size > memory.size())
    std::memcpy(id_block.data(), data + memory.size(),
                std::min(size - memory.size(), id_block.size()));
  const sensor::type6::DeviceSettings s =
      sensor::type6::ParseDeviceSettings(memory.data(), id_block.data());
  if (s.reference_exposure < 1 || s.reference_exposure > 492) std::abort();
  if (s.scale_x < 250 || s.scale_x > 375 || s.scale_y < 250 || s.scale_y > 375) std::abort();
  const auto payload = sensor::type6::WindowPayload(s.window_x, s.window_y);
  if (payload[0] > 64 || payload[1] > 40) std::abort();
  return 0;
}

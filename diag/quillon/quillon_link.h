// QuillonLink: the transfers a Quillon device makes, by logical code, as the
// family's shared protocol code needs them. The device fills it with its
// transport's vendor requests (through its model's request map), bulk read
// and sleep on its injectable clock; tests fill it with a scripted device.
#pragma once

#include <cstdint>
#include <functional>

namespace diag::quillon {

struct QuillonLink {
  // Host-to-device vendor request of a logical code; 0 or a negative code.
  std::function<int(int logical, const uint8_t* data, int length)> send;
  // Device-to-host vendor request of a logical code.
  std::function<int(int logical, uint8_t* buffer, int length)> receive;
  // One bulk read of `length` bytes from the frame pipe.
  std::function<int(uint8_t* buffer, int length)> bulk_read;
  std::function<void(int ms)> sleep;
};

}  // namespace diag::quillon

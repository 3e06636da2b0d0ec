/*
 * Reads a four-digit hexadecimal id out of a path by searching for the first occurrence of a
 * marker.
 */
#include "platform/usb/device_path_ids.h"

namespace platform::usb {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

uint16_t ParseIdAfterMarker(std::string_view path, std::string_view marker) {
  const size_t at = path.find(marker);
  if (at == std::string_view::npos || path.size() - (at + marker.size()) < 5) return 0;
  unsigned value = 0;
  for (size_t i = 0; i < 4; ++i) {
    const int digit = HexDigit(path[at + marker.size() + i]);
    // Keeps the digits read so far: "12x4#" gives 0x12, and "x123#" gives 0.
    if (digit < 0) break;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<uint16_t>(value);
}

}  // namespace platform::usb

/*
 * Converts a Guid to its 38-character registry text and back. Parsing checks the length and
 * punctuation first, because Hex reads at fixed offsets without checking bounds itself.
 */
#include "platform/com/com_types.h"

#include <cstdio>

namespace platform::com {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hex digits at `at`; nothing when one is not a hex digit.
std::optional<uint32_t> Hex(std::string_view text, size_t at, size_t digits) {
  uint32_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const int v = HexValue(text[at + i]);
    if (v < 0) return std::nullopt;
    // Each digit moves the earlier ones up four bits: "1F" gives 1, then 16 + 15 = 31. Eight
    // digits fill the 32 bits exactly, so callers must not ask for more.
    value = value << 4 | static_cast<uint32_t>(v);
  }
  return value;
}

}  // namespace

std::string RegistryForm(const Guid& g) {
  // Room for the 38 characters and the terminating zero.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.data1), g.data2, g.data3, g.data4[0], g.data4[1],
                g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

std::optional<Guid> ParseRegistryForm(std::string_view text) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  constexpr size_t kLength = 38;
  if (text.size() != kLength || text.front() != '{' || text.back() != '}' || text[9] != '-' ||
      text[14] != '-' || text[19] != '-' || text[24] != '-') {
    return std::nullopt;
  }
  Guid g;
  const auto d1 = Hex(text, 1, 8), d2 = Hex(text, 10, 4), d3 = Hex(text, 15, 4);
  if (!d1 || !d2 || !d3) return std::nullopt;
  g.data1 = *d1;
  g.data2 = static_cast<uint16_t>(*d2);
  g.data3 = static_cast<uint16_t>(*d3);
  // Offsets of the byte pairs; the step from 22 to 25 passes over the dash at 24.
  constexpr size_t kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    const auto b = Hex(text, kByteAt[i], 2);
    if (!b) return std::nullopt;
    g.data4[i] = static_cast<uint8_t>(*b);
  }
  return g;
}

}  // namespace platform::com

// TarnholtPacket: the fixed 32-byte command a Tarnholt scanner takes on its
// OUT pipe, eight little-endian 32-bit words (the packet command and seven
// arguments; unused arguments are 0).
//
// The packet is a value: it is built whole, passed by value to the
// transaction that sends it and to the packet check, and serialised here
// byte by byte, so the wire layout never depends on the host's byte order
// or on structure padding.
//
//   TarnholtPacket p{13, {200, 1}};           // light on at level 200
//   std::array<uint8_t, 32> wire = p.Serialize();
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace diag::tarnholt {

struct TarnholtPacket {
  static constexpr size_t kWireSize = 32;
  static constexpr int kArgumentCount = 7;

  uint32_t command = 0;
  std::array<uint32_t, kArgumentCount> arguments{};

  // Argument 1..7 as the protocol counts them.
  uint32_t argument(int n) const { return arguments[static_cast<size_t>(n - 1)]; }

  std::array<uint8_t, kWireSize> Serialize() const;
  // Empty unless `bytes` is exactly 32 bytes long.
  static std::optional<TarnholtPacket> Parse(std::span<const uint8_t> bytes);

  bool operator==(const TarnholtPacket&) const = default;
};

// Little-endian 32-bit words, shared by the packet, the reply and the
// image header. `bytes` must hold at least 4 bytes at `offset`.
uint32_t ReadWordLE(std::span<const uint8_t> bytes, size_t offset);
void WriteWordLE(std::span<uint8_t> bytes, size_t offset, uint32_t value);

}  // namespace diag::tarnholt

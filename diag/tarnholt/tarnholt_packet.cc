/*
 * Turns a command packet into its 32 wire bytes and back, with Serialize and Parse using the same
 * word offsets so that each undoes the other.
 */
#include "diag/tarnholt/tarnholt_packet.h"

namespace diag::tarnholt {

// Each byte is widened before shifting, so a set top bit never lands in an int's sign.
uint32_t ReadWordLE(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 |
         static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

void WriteWordLE(std::span<uint8_t> bytes, size_t offset, uint32_t value) {
  for (size_t k = 0; k < 4; ++k) bytes[offset + k] = static_cast<uint8_t>(value >> (8 * k));
}

std::array<uint8_t, TarnholtPacket::kWireSize> TarnholtPacket::Serialize() const {
  std::array<uint8_t, kWireSize> wire{};
  WriteWordLE(wire, 0, command);
  // The command takes bytes 0 to 3, so arguments start at 4 and the seventh at 28.
  for (size_t k = 0; k < arguments.size(); ++k) WriteWordLE(wire, 4 * (k + 1), arguments[k]);
  return wire;
}

std::optional<TarnholtPacket> TarnholtPacket::Parse(std::span<const uint8_t> bytes) {
  if (bytes.size() != kWireSize) return std::nullopt;
  TarnholtPacket packet;
  packet.command = ReadWordLE(bytes, 0);
  for (size_t k = 0; k < packet.arguments.size(); ++k) {
    packet.arguments[k] = ReadWordLE(bytes, 4 * (k + 1));
  }
  return packet;
}

}  // namespace diag::tarnholt

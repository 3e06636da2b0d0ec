// TarnholtReply: the 16-byte answer a Tarnholt scanner sends for commands
// that answer (four little-endian 32-bit reply words). Which words carry a
// value depends on the command; many replies are read only to keep the
// exchange in step and then dropped.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace diag::tarnholt {

struct TarnholtReply {
  static constexpr size_t kWireSize = 16;

  std::array<uint32_t, 4> words{};

  std::array<uint8_t, kWireSize> Serialize() const;
  // Empty unless `bytes` holds at least 16 bytes; only the first 16 are read.
  static std::optional<TarnholtReply> Parse(std::span<const uint8_t> bytes);

  bool operator==(const TarnholtReply&) const = default;
};

}  // namespace diag::tarnholt

/*
 * Packs four reply words at bytes 0, 4, 8 and 12 and reads them back the same way; Parse checks
 * the length first because ReadWordLE does no bounds check itself.
 */
#include "diag/tarnholt/tarnholt_reply.h"

#include "diag/tarnholt/tarnholt_packet.h"

namespace diag::tarnholt {

std::array<uint8_t, TarnholtReply::kWireSize> TarnholtReply::Serialize() const {
  std::array<uint8_t, kWireSize> wire{};
  for (size_t k = 0; k < words.size(); ++k) WriteWordLE(wire, 4 * k, words[k]);
  return wire;
}

std::optional<TarnholtReply> TarnholtReply::Parse(std::span<const uint8_t> bytes) {
  if (bytes.size() < kWireSize) return std::nullopt;
  TarnholtReply reply;
  for (size_t k = 0; k < reply.words.size(); ++k) reply.words[k] = ReadWordLE(bytes, 4 * k);
  return reply;
}

}  // namespace diag::tarnholt

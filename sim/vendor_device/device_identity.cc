/*
 * Builds the identification block from text fields and lets it or the information word be replaced
 * only as a whole, when the guard is open and the size matches exactly.
 */
#include "sim/vendor_device/device_identity.h"

#include <algorithm>

namespace sim::vendor_device {

DeviceIdentity::IdBlock DeviceIdentity::MakeIdBlock(std::initializer_list<Field> fields) {
  IdBlock block{};
  for (const Field& f : fields) {
    // No terminator is added, and a later field overwrites an earlier one where they overlap. A
    // 20-character text at offset 16 keeps its first 16 characters.
    for (size_t i = 0; i < f.text.size() && f.offset + i < block.size(); ++i)
      block[f.offset + i] = static_cast<uint8_t>(f.text[i]);
  }
  return block;
}

std::string DeviceIdentity::IdText() const {
  // Without a zero byte, the search ends at the block's end and all 32 bytes are returned.
  const auto end = std::find(id_block_.begin(), id_block_.end(), 0);
  return std::string(id_block_.begin(), end);
}

bool DeviceIdentity::WriteIdBlock(std::span<const uint8_t> block) {
  if (!writable() || block.size() != id_block_.size()) return false;
  std::copy(block.begin(), block.end(), id_block_.begin());
  return true;
}

bool DeviceIdentity::WriteInfo(std::span<const uint8_t> word) {
  if (!writable() || word.size() != info_.size()) return false;
  std::copy(word.begin(), word.end(), info_.begin());
  return true;
}

}  // namespace sim::vendor_device

// DeviceIdentity: the 32-byte identification block (serial and model texts
// at fixed offsets) and the 2-byte device-information word a scanner keeps in
// its controller, with the write guard some firmwares put around changing
// them.
//
// Guarded firmwares accept a write of either only between an "unlock" and a
// "lock" request; an unguarded one accepts it at any time. A refused write
// leaves the stored bytes as they were, so a host that forgets the guard sees
// its change lost, as on hardware.
//
// Not thread-safe: the owning device guards it with its lock.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace sim::vendor_device {

class DeviceIdentity {
 public:
  static constexpr size_t kIdBlockSize = 32;
  using IdBlock = std::array<uint8_t, kIdBlockSize>;
  using InfoWord = std::array<uint8_t, 2>;

  // A text at an offset of the ID block (cut at the block's end).
  struct Field {
    size_t offset = 0;
    std::string_view text;
  };

  // Zero-filled block with the fields written in.
  static IdBlock MakeIdBlock(std::initializer_list<Field> fields);

  DeviceIdentity(IdBlock id_block, InfoWord info, bool guarded)
      : id_block_(id_block), info_(info), guarded_(guarded) {}

  const IdBlock& id_block() const { return id_block_; }
  const InfoWord& info() const { return info_; }
  // The block as text, up to its first zero byte.
  std::string IdText() const;

  void SetUnlocked(bool unlocked) { unlocked_ = unlocked; }
  bool writable() const { return !guarded_ || unlocked_; }
  // False when the guard is closed or the size is wrong; nothing changes then.
  bool WriteIdBlock(std::span<const uint8_t> block);
  bool WriteInfo(std::span<const uint8_t> word);

 private:
  IdBlock id_block_;
  InfoWord info_;
  bool guarded_;
  bool unlocked_ = false;
};

}  // namespace sim::vendor_device

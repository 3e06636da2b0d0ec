// EepromImage: the scanner's serial EEPROM (an 8 KiB part with 13-bit
// addresses and 32-byte write pages), as the firmware's I2C requests see it.
//
// The chip decodes only 13 address bits, so the top three bits of a 16-bit
// address are ignored; a sequential read runs on past 8191 at address 0; a
// page write that crosses a 32-byte page boundary wraps to the start of the
// same page (which is why careful writers align to pages). Models ship in
// three states that their sensor code must cope with: calibrated at the
// factory, blank (0xFF, never written) and all zero (wiped).
//
// EEPROM requests carry a 4-byte record: device-select byte 0xAE, address
// high byte, address low byte, byte count, then (for a write) the bytes.
// `ParseRecord` checks it; models without the high byte use their own shape
// and call Read/Write directly.
//
// Not thread-safe: the owning device guards it with its lock.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

namespace sim::vendor_device {

class EepromImage {
 public:
  static constexpr size_t kSize = 8192;  // 13-bit addresses
  static constexpr uint16_t kAddressMask = kSize - 1;
  static constexpr size_t kPageSize = 32;
  static constexpr uint8_t kDeviceSelect = 0xAE;

  // Bytes a factory writes at one address.
  struct Patch {
    uint16_t address = 0;
    std::vector<uint8_t> bytes;
  };

  static EepromImage Blank();   // every byte 0xFF
  static EepromImage Zeroed();  // every byte 0
  // Blank, then the model's calibration blocks written in.
  static EepromImage Calibrated(std::initializer_list<Patch> patches);

  // Sequential read from `address` (13 bits), wrapping at the end.
  void Read(uint16_t address, std::span<uint8_t> out) const;
  std::vector<uint8_t> Read(uint16_t address, size_t count) const;
  uint8_t At(uint16_t address) const { return bytes_[address & kAddressMask]; }
  // Page write: the address counter wraps within the 32-byte page.
  void Write(uint16_t address, std::span<const uint8_t> data);
  // Factory programming: no page wrap.
  void Program(uint16_t address, std::span<const uint8_t> data);

  const std::array<uint8_t, kSize>& bytes() const { return bytes_; }
  size_t write_count() const { return writes_; }

  // A parsed EEPROM record. `data` points into the request's bytes.
  struct Record {
    uint16_t address = 0;  // 13 bits
    uint8_t count = 0;
    std::span<const uint8_t> data;  // bytes to write (empty for a read set-up)
  };
  // Empty when the record is malformed: shorter than 4 bytes, another
  // device-select byte, a count of 0 or above a page, or written data whose
  // size differs from the count.
  static std::optional<Record> ParseRecord(std::span<const uint8_t> request);

 private:
  explicit EepromImage(uint8_t fill) { bytes_.fill(fill); }
  std::array<uint8_t, kSize> bytes_{};
  size_t writes_ = 0;
};

}  // namespace sim::vendor_device

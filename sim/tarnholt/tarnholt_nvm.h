// TarnholtNvm: the non-volatile memory of a virtual Tarnholt scanner, as
// the firmware's block (4096 bytes) and byte commands see it.
//
// The first block is the settings page the host reads and rewrites:
// capture area at 288 (x), 290 (y), 292 (width), exposures at 320 (roll),
// 322 (preview), 324 (still), all 16-bit little-endian; repair date at 268
// and firmware version at 272, 32-bit big-endian; and the change record at
// 512..515 (year - 2000, month, day, number of changes; 0xFF at 512 means
// never changed). Byte 1 is 1 once a host has written the settings.
//
// States a test needs: `Blank()` (every byte 0xFF, never written),
// `Calibrated(...)` (a factory page, no change record), and either one
// `WithChangeRecord(...)`.
//
// Not thread-safe: the owning device guards it with its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sim::tarnholt {

struct TarnholtCalibration {
  uint16_t capture_x = 24;
  uint16_t capture_y = 16;
  uint16_t capture_width = 1600;
  uint16_t roll_exposure = 300;
  uint16_t preview_exposure = 200;
  uint16_t still_exposure = 400;
  uint32_t repair_date = 0x20240115;
  uint32_t firmware_version = 0x00010203;
};

class TarnholtNvm {
 public:
  static constexpr size_t kBlockSize = 4096;
  static constexpr size_t kDefaultBlocks = 16;
  // Offsets of the settings page.
  static constexpr size_t kSettingsWritten = 1;
  static constexpr size_t kRepairDate = 268;
  static constexpr size_t kFirmwareVersion = 272;
  static constexpr size_t kCaptureX = 288;
  static constexpr size_t kCaptureY = 290;
  static constexpr size_t kCaptureWidth = 292;
  static constexpr size_t kRollExposure = 320;
  static constexpr size_t kPreviewExposure = 322;
  static constexpr size_t kStillExposure = 324;
  static constexpr size_t kChangeRecord = 512;

  static TarnholtNvm Blank(size_t blocks = kDefaultBlocks);
  static TarnholtNvm Calibrated(const TarnholtCalibration& calibration = {},
                                size_t blocks = kDefaultBlocks);
  // The record of an earlier change: 2000 + year, month, day, count.
  TarnholtNvm& WithChangeRecord(uint8_t year, uint8_t month, uint8_t day, uint8_t count);
  // A byte as the factory left it (not counted as a write; false outside).
  bool WithByte(size_t address, uint8_t value);

  size_t size() const { return bytes_.size(); }
  // False (nothing moves) when the block or byte lies outside the memory.
  bool ReadBlock(size_t offset, std::span<uint8_t> out) const;
  bool WriteBlock(size_t offset, std::span<const uint8_t> data);
  bool ReadByte(size_t address, uint8_t* value) const;
  bool WriteByte(size_t address, uint8_t value);

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  uint16_t Get16(size_t offset) const;
  uint32_t GetBigEndian32(size_t offset) const;
  // Block and byte writes since the memory was made.
  size_t write_count() const { return writes_; }

 private:
  explicit TarnholtNvm(size_t blocks) : bytes_(blocks * kBlockSize, 0xFF) {}
  void Set16(size_t offset, uint16_t value);
  void SetBigEndian32(size_t offset, uint32_t value);

  std::vector<uint8_t> bytes_;
  size_t writes_ = 0;
};

}  // namespace sim::tarnholt

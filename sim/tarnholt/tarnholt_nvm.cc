/*
 * Keeps the scanner's memory as one flat byte vector, from which blocks and single bytes are read
 * and written at any offset. The two factories create it, and the With methods then adjust it
 * without touching the write count. The block and byte commands check their range first and change
 * nothing on failure, while the 16-bit and 32-bit helpers trust their offsets.
 */
#include "sim/tarnholt/tarnholt_nvm.h"

#include <algorithm>

namespace sim::tarnholt {

TarnholtNvm TarnholtNvm::Blank(size_t blocks) { return TarnholtNvm(std::max<size_t>(blocks, 1)); }

TarnholtNvm TarnholtNvm::Calibrated(const TarnholtCalibration& c, size_t blocks) {
  // At least one block must exist, as the fill and the fields below index it unchecked. Later
  // blocks keep 0xFF.
  TarnholtNvm nvm(std::max<size_t>(blocks, 1));
  // A factory page: zeros where nothing is set, no change record yet.
  std::fill(nvm.bytes_.begin(), nvm.bytes_.begin() + kBlockSize, 0);
  // Must follow the fill: a 0 here would read as a change made in 2000.
  nvm.bytes_[kChangeRecord] = 0xFF;
  nvm.SetBigEndian32(kRepairDate, c.repair_date);
  nvm.SetBigEndian32(kFirmwareVersion, c.firmware_version);
  nvm.Set16(kCaptureX, c.capture_x);
  nvm.Set16(kCaptureY, c.capture_y);
  nvm.Set16(kCaptureWidth, c.capture_width);
  nvm.Set16(kRollExposure, c.roll_exposure);
  nvm.Set16(kPreviewExposure, c.preview_exposure);
  nvm.Set16(kStillExposure, c.still_exposure);
  return nvm;
}

TarnholtNvm& TarnholtNvm::WithChangeRecord(uint8_t year, uint8_t month, uint8_t day,
                                           uint8_t count) {
  bytes_[kChangeRecord] = year;
  bytes_[kChangeRecord + 1] = month;
  bytes_[kChangeRecord + 2] = day;
  bytes_[kChangeRecord + 3] = count;
  return *this;
}

bool TarnholtNvm::WithByte(size_t address, uint8_t value) {
  if (address >= bytes_.size()) return false;
  bytes_[address] = value;
  return true;
}

bool TarnholtNvm::ReadBlock(size_t offset, std::span<uint8_t> out) const {
  // Subtracting after the first test avoids the wrap that offset + size could have. An empty span
  // at the very end passes.
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
  return true;
}

bool TarnholtNvm::WriteBlock(size_t offset, std::span<const uint8_t> data) {
  if (offset > bytes_.size() || data.size() > bytes_.size() - offset) return false;
  std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
  // Only a write that passed the range check counts, even an empty one.
  ++writes_;
  return true;
}

bool TarnholtNvm::ReadByte(size_t address, uint8_t* value) const {
  if (address >= bytes_.size()) return false;
  *value = bytes_[address];
  return true;
}

bool TarnholtNvm::WriteByte(size_t address, uint8_t value) {
  if (address >= bytes_.size()) return false;
  bytes_[address] = value;
  ++writes_;
  return true;
}

uint16_t TarnholtNvm::Get16(size_t offset) const {
  return static_cast<uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
}

uint32_t TarnholtNvm::GetBigEndian32(size_t offset) const {
  // The cast comes before the shift, since a byte promoted to int could reach the sign bit at 24.
  return static_cast<uint32_t>(bytes_[offset]) << 24 |
         static_cast<uint32_t>(bytes_[offset + 1]) << 16 |
         static_cast<uint32_t>(bytes_[offset + 2]) << 8 | bytes_[offset + 3];
}

void TarnholtNvm::Set16(size_t offset, uint16_t value) {
  bytes_[offset] = static_cast<uint8_t>(value);
  bytes_[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void TarnholtNvm::SetBigEndian32(size_t offset, uint32_t value) {
  // Highest byte first: 0x20240115 is stored as 20 24 01 15.
  for (size_t k = 0; k < 4; ++k) bytes_[offset + k] = static_cast<uint8_t>(value >> (24 - 8 * k));
}

}  // namespace sim::tarnholt

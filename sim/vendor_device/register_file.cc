/*
 * Bounds-checked storage behind the simulated registers. Preset and Set skip addresses past the
 * end, but only Set counts and logs what it stores, so power-up values never show up as host
 * writes.
 */
#include "sim/vendor_device/register_file.h"

namespace sim::vendor_device {

RegisterFile::RegisterFile(size_t size, uint8_t fill, size_t log_capacity)
    : values_(size, fill), log_capacity_(log_capacity) {}

void RegisterFile::Preset(std::initializer_list<std::pair<uint16_t, uint8_t>> values) {
  for (const auto& [address, value] : values) {
    if (Contains(address)) values_[address] = value;
  }
}

bool RegisterFile::Set(uint16_t address, uint8_t value) {
  if (!Contains(address)) return false;
  values_[address] = value;
  ++writes_;
  if (log_capacity_ == 0) return true;
  // Dropping the oldest entry first keeps the log at its capacity, while writes_ goes on counting.
  if (log_.size() == log_capacity_) log_.pop_front();
  log_.push_back({address, value});
  return true;
}

uint32_t RegisterFile::GetBigEndian(uint16_t first, int count) const {
  uint32_t v = 0;
  // Registers 0x03, 0x0D, 0x40 give 0x030D40 = 200000. An address outside the file contributes a
  // zero byte.
  for (int i = 0; i < count && i < 4; ++i) v = (v << 8) | Get(static_cast<uint16_t>(first + i));
  return v;
}

void RegisterFile::ClearLog() {
  log_.clear();
  writes_ = 0;
}

}  // namespace sim::vendor_device

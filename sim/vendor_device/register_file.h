// RegisterFile: the sensor chip's 8-bit registers behind a register-write
// request, with power-up values and a bounded log of writes.
//
// Models read settings back out of it (an exposure spread over three
// registers, a mark register that says the chip is initialised), and tests
// compare the log with an initialisation table.
//
// Not thread-safe: the owning device guards it with its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <utility>
#include <vector>

namespace sim::vendor_device {

class RegisterFile {
 public:
  struct Write {
    uint16_t address = 0;
    uint8_t value = 0;
    bool operator==(const Write&) const = default;
  };

  // `size` registers at addresses 0..size-1, all `fill` at power-up; the
  // log keeps the last `log_capacity` writes.
  explicit RegisterFile(size_t size = 256, uint8_t fill = 0, size_t log_capacity = 1024);

  // Power-up values, applied without logging.
  void Preset(std::initializer_list<std::pair<uint16_t, uint8_t>> values);

  bool Contains(uint16_t address) const { return address < values_.size(); }
  // False (and nothing changes) for an address the chip does not have.
  bool Set(uint16_t address, uint8_t value);
  uint8_t Get(uint16_t address) const { return Contains(address) ? values_[address] : 0; }
  // `count` registers from `first` as one big-endian number (count <= 4).
  uint32_t GetBigEndian(uint16_t first, int count) const;

  // Writes since power-up or the last ClearLog, oldest first (bounded).
  std::vector<Write> Log() const { return {log_.begin(), log_.end()}; }
  size_t WriteCount() const { return writes_; }
  void ClearLog();

 private:
  std::vector<uint8_t> values_;
  std::deque<Write> log_;
  size_t log_capacity_;
  size_t writes_ = 0;
};

}  // namespace sim::vendor_device

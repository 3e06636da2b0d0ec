// ScriptedPipes: TarnholtPipes that answer from a byte script, for fuzzing
// and for tests that need answers no device would give. Every read takes
// the next `length` bytes of the script and fails (-97) when fewer remain;
// writes succeed and are kept; a reset of the IN pipe is counted.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "diag/tarnholt/tarnholt_pipes.h"

namespace diag::tarnholt::testing {

class ScriptedPipes final : public TarnholtPipes {
 public:
  explicit ScriptedPipes(std::span<const uint8_t> script) : script_(script.begin(), script.end()) {}

  int SendBytes(const unsigned char* data, int length) override;
  int ReceiveBytes(unsigned char* buffer, int length) override;
  void ResetReadPipe() override { ++resets_; }
  CISMutex& TransferLock() override { return lock_; }

  const std::vector<std::vector<uint8_t>>& writes() const { return writes_; }
  size_t consumed() const { return position_; }
  int resets() const { return resets_; }

 private:
  std::vector<uint8_t> script_;
  size_t position_ = 0;
  std::vector<std::vector<uint8_t>> writes_;
  CISMutex lock_;
  int resets_ = 0;
};

}  // namespace diag::tarnholt::testing

/*
 * Plays back a fixed byte script: reads advance one shared position, while writes are copied aside
 * and leave it alone.
 */
#include "diag/tarnholt/testing/scripted_pipes.h"

#include <algorithm>

#include "diag/common/result_codes.h"

namespace diag::tarnholt::testing {

int ScriptedPipes::SendBytes(const unsigned char* data, int length) {
  if (length < 0) return kISErrUsbWrite;
  writes_.emplace_back(data, data + length);
  return kISOk;
}

int ScriptedPipes::ReceiveBytes(unsigned char* buffer, int length) {
  if (length < 0 || static_cast<size_t>(length) > script_.size() - position_) {
    // A failed read uses up the script, so later reads of one byte or more fail too.
    position_ = script_.size();
    return kISErrUsbRead;
  }
  std::copy_n(script_.begin() + static_cast<std::ptrdiff_t>(position_), length, buffer);
  position_ += static_cast<size_t>(length);
  return kISOk;
}

}  // namespace diag::tarnholt::testing

/*
 * Carries pipe calls to bulk transfers on a device handle and folds each outcome into success or
 * one error code per direction.
 */
#include "diag/tarnholt/testing/bus_pipes.h"

#include <span>

#include "diag/common/result_codes.h"

namespace diag::tarnholt::testing {
namespace {

constexpr uint8_t kInPipe = 0x81;
constexpr uint8_t kOutPipe = 0x02;

}  // namespace

int BusPipes::SendBytes(const unsigned char* data, int length) {
  // A negative length must stop here, since the cast to size_t below would turn it into a huge
  // one.
  if (handle_ == nullptr || length < 0) return kISErrUsbWrite;
  // The bus takes a mutable span for both directions; an OUT transfer only
  // reads it.
  std::span<uint8_t> bytes(const_cast<unsigned char*>(data), static_cast<size_t>(length));
  const auto r = handle_->Bulk(kOutPipe, bytes, kTimeoutMs);
  return r.ok() && r.transferred == bytes.size() ? kISOk : kISErrUsbWrite;
}

int BusPipes::ReceiveBytes(unsigned char* buffer, int length) {
  if (handle_ == nullptr || length < 0) return kISErrUsbRead;
  std::span<uint8_t> bytes(buffer, static_cast<size_t>(length));
  const auto r = handle_->Bulk(kInPipe, bytes, kTimeoutMs);
  return r.ok() && r.transferred == bytes.size() ? kISOk : kISErrUsbRead;
}

void BusPipes::ResetReadPipe() {
  // Counted even without a handle, so a test can see that the reset was asked for.
  ++resets_;
  if (handle_ != nullptr) handle_->ResetPipe(kInPipe);
}

}  // namespace diag::tarnholt::testing

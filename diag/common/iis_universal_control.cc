#include "diag/common/iis_universal_control.h"

namespace diag {

bool IISUniversalControl::AcquireOwner(uintptr_t owner) {
  // Owner 0 means "free": taking the device with it would leave it free.
  if (owner == 0) return false;
  uintptr_t expected = 0;
  return owner_.compare_exchange_strong(expected, owner);
}

bool IISUniversalControl::ReleaseOwner(uintptr_t owner) {
  if (owner == 0) return false;
  uintptr_t expected = owner;
  return owner_.compare_exchange_strong(expected, 0);
}

}  // namespace diag

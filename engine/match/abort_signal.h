// The abort request shared by a matcher handle and every working copy taken
// for it.
//
// An identification remembers the abort count when it starts and stops once
// the count has moved. So an abort is never lost when another identification
// on the same handle starts (which would clear a plain shared event), while
// an abort requested before an identification starts does not stop it.
//
// Thread-safety: all members may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace engine {

class AbortSignal {
 public:
  using Token = uint64_t;

  void Abort() { count_.fetch_add(1, std::memory_order_acq_rel); }
  Token Begin() const { return count_.load(std::memory_order_acquire); }
  bool Aborted(Token since) const { return count_.load(std::memory_order_acquire) != since; }

 private:
  std::atomic<uint64_t> count_{0};
};

}  // namespace engine

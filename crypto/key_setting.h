// A process-wide key setting: a built-in key that a deployment may replace
// for everything deciphered or enciphered afterwards, and reset again. The
// kit's template, file and model keys are each one of these.
//
// Thread-safety: every member may be called from any thread; users keep one
// instance per key as a function-local static.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

namespace crypto {

template <size_t N>
class KeySetting {
 public:
  using Key = std::array<uint8_t, N>;

  // `built_in` is asked each time no replacement is installed, so the
  // built-in key is never kept as one stored block.
  explicit KeySetting(Key (*built_in)()) : built_in_(built_in) {}

  KeySetting(const KeySetting&) = delete;
  KeySetting& operator=(const KeySetting&) = delete;

  Key Get() const {
    std::lock_guard lock(mutex_);
    return replacement_ ? *replacement_ : built_in_();
  }

  void Replace(const Key& key) {
    std::lock_guard lock(mutex_);
    replacement_ = key;
  }

  void Reset() {
    std::lock_guard lock(mutex_);
    replacement_.reset();
  }

 private:
  Key (*const built_in_)();
  mutable std::mutex mutex_;
  std::optional<Key> replacement_;
};

}  // namespace crypto

#include "crypto/enciphered_file_key.h"

#include <mutex>
#include <optional>

#include "crypto/internal/gf256.h"

namespace crypto {
namespace {

// The process setting. Empty means the built-in key.
class EncipheredFileKeySetting {
 public:
  static EncipheredFileKeySetting& Instance() {
    static EncipheredFileKeySetting setting;
    return setting;
  }

  EncipheredFileKey Get() {
    std::lock_guard lock(mutex_);
    return replacement_ ? *replacement_ : BuiltInEncipheredFileKey();
  }

  void Set(std::optional<EncipheredFileKey> key) {
    std::lock_guard lock(mutex_);
    replacement_ = key;
  }

 private:
  std::mutex mutex_;
  std::optional<EncipheredFileKey> replacement_;
};

}  // namespace

EncipheredFileKey BuiltInEncipheredFileKey() {
  // A xorshift sequence from a fixed seed (a stand-in value). The volatile
  // read keeps the compiler from folding the key into a stored constant.
  static volatile uint32_t seed = 0x1CE7D00Du;
  uint32_t x = seed;
  EncipheredFileKey key{};
  for (size_t i = 0; i < kEncipheredFileKeySize; i += 4) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    internal::StoreLe32(key.data() + i, x * 0x9E3779B1u);
  }
  return key;
}

EncipheredFileKey CurrentEncipheredFileKey() { return EncipheredFileKeySetting::Instance().Get(); }

void ReplaceEncipheredFileKey(const EncipheredFileKey& key) {
  EncipheredFileKeySetting::Instance().Set(key);
}

void ResetEncipheredFileKey() { EncipheredFileKeySetting::Instance().Set(std::nullopt); }

}  // namespace crypto

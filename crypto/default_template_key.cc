#include "crypto/default_template_key.h"

#include <mutex>
#include <optional>

#include "crypto/internal/gf256.h"

namespace crypto {
namespace {

// The process setting. Empty means the built-in default.
class DefaultKeySetting {
 public:
  static DefaultKeySetting& Instance() {
    static DefaultKeySetting setting;
    return setting;
  }

  TemplateKey Get() {
    std::lock_guard lock(mutex_);
    return replacement_ ? *replacement_ : BuiltInTemplateKey();
  }

  void Set(std::optional<TemplateKey> key) {
    std::lock_guard lock(mutex_);
    replacement_ = key;
  }

 private:
  std::mutex mutex_;
  std::optional<TemplateKey> replacement_;
};

}  // namespace

TemplateKey BuiltInTemplateKey() {
  // A linear congruential sequence from a fixed seed. The volatile read keeps the compiler
  // from folding the whole key into a stored constant.
  static volatile uint32_t seed = 0x5EC7A1D3u;
  uint32_t x = seed;
  TemplateKey key{};
  for (size_t i = 0; i < kTemplateKeySize; i += 4) {
    x = x * 1664525u + 1013904223u;
    internal::StoreLe32(key.data() + i, x ^ (x >> 15));
  }
  return key;
}

TemplateKey DefaultTemplateKey() { return DefaultKeySetting::Instance().Get(); }

void ReplaceDefaultTemplateKey(const TemplateKey& key) { DefaultKeySetting::Instance().Set(key); }

void ResetDefaultTemplateKey() { DefaultKeySetting::Instance().Set(std::nullopt); }

}  // namespace crypto

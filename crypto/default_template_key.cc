#include "crypto/default_template_key.h"

#include "crypto/internal/gf256.h"
#include "crypto/key_setting.h"

namespace crypto {
namespace {

KeySetting<kTemplateKeySize>& TemplateKeySetting() {
  static KeySetting<kTemplateKeySize> setting(BuiltInTemplateKey);
  return setting;
}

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

TemplateKey DefaultTemplateKey() { return TemplateKeySetting().Get(); }

void ReplaceDefaultTemplateKey(const TemplateKey& key) { TemplateKeySetting().Replace(key); }

void ResetDefaultTemplateKey() { TemplateKeySetting().Reset(); }

}  // namespace crypto

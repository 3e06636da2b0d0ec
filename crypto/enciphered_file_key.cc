#include "crypto/enciphered_file_key.h"

#include "crypto/internal/gf256.h"
#include "crypto/key_setting.h"

namespace crypto {
namespace {

KeySetting<kEncipheredFileKeySize>& FileKeySetting() {
  static KeySetting<kEncipheredFileKeySize> setting(BuiltInEncipheredFileKey);
  return setting;
}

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

EncipheredFileKey CurrentEncipheredFileKey() { return FileKeySetting().Get(); }

void ReplaceEncipheredFileKey(const EncipheredFileKey& key) { FileKeySetting().Replace(key); }

void ResetEncipheredFileKey() { FileKeySetting().Reset(); }

}  // namespace crypto

/*
 * Routes every read, replacement and reset of the model key through one process-wide setting
 * object, which is constructed with the function that yields the built-in key.
 */
#include "sensor/liveness_net/network_model_key.h"

#include "crypto/key_setting.h"

namespace liveness_net {
namespace {

crypto::KeySetting<kNetworkModelKeySize>& Setting() {
  // Function-local, so it is built on first use, even when that use comes from another file's
  // static initialiser.
  static crypto::KeySetting<kNetworkModelKeySize> setting(BuiltInNetworkModelKey);
  return setting;
}

}  // namespace

ModelKey BuiltInNetworkModelKey() {
  static constexpr char kText[] = "qWeRt#8x6&2%vB9";  // 15 characters; the 16th byte is zero
  static_assert(sizeof(kText) == kNetworkModelKeySize);
  ModelKey key{};
  for (size_t i = 0; i < kNetworkModelKeySize; ++i) key[i] = static_cast<uint8_t>(kText[i]);
  return key;
}

ModelKey NetworkModelKey() { return Setting().Get(); }

void ReplaceNetworkModelKey(const ModelKey& key) { Setting().Replace(key); }

void ResetNetworkModelKey() { Setting().Reset(); }

}  // namespace liveness_net

#include "sensor/liveness_net/network_model_key.h"

#include <mutex>
#include <optional>

namespace liveness_net {
namespace {

// The process setting. Empty means the built-in key.
class ModelKeySetting {
 public:
  static ModelKeySetting& Instance() {
    static ModelKeySetting setting;
    return setting;
  }

  ModelKey Get() {
    std::lock_guard lock(mutex_);
    return replacement_ ? *replacement_ : BuiltInNetworkModelKey();
  }

  void Set(std::optional<ModelKey> key) {
    std::lock_guard lock(mutex_);
    replacement_ = key;
  }

 private:
  std::mutex mutex_;
  std::optional<ModelKey> replacement_;
};

}  // namespace

ModelKey BuiltInNetworkModelKey() {
  static constexpr char kText[] = "qWeRt#8x6&2%vB9";  // 15 characters; the 16th byte is zero
  static_assert(sizeof(kText) == kNetworkModelKeySize);
  ModelKey key{};
  for (size_t i = 0; i < kNetworkModelKeySize; ++i) key[i] = static_cast<uint8_t>(kText[i]);
  return key;
}

ModelKey NetworkModelKey() { return ModelKeySetting::Instance().Get(); }

void ReplaceNetworkModelKey(const ModelKey& key) { ModelKeySetting::Instance().Set(key); }

void ResetNetworkModelKey() { ModelKeySetting::Instance().Set(std::nullopt); }

}  // namespace liveness_net

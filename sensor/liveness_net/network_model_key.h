// The process-wide AES-128 key under which the fake-finger network models are stored: the
// built-in model texts and the sensors' model files are deciphered with it.
//
// This key is NOT protection. It is the same in every installation and can be read out of the
// program, so the models are only obscured against casual reading. It is kept because the model
// data is stored under it; a deployment that ships its own models under another key installs it
// with ReplaceNetworkModelKey before creating scanners.
//
// Thread-safety: all functions may be called from any thread. A replacement affects models
// deciphered afterwards, not models already loaded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace liveness_net {

inline constexpr size_t kNetworkModelKeySize = 16;
using ModelKey = std::array<uint8_t, kNetworkModelKeySize>;

// The built-in default: fifteen characters and a zero byte.
ModelKey BuiltInNetworkModelKey();

// The key currently in force: the built-in one unless replaced.
ModelKey NetworkModelKey();

// Replaces the process key for every model deciphered from now on.
void ReplaceNetworkModelKey(const ModelKey& key);

// Returns to the built-in key.
void ResetNetworkModelKey();

}  // namespace liveness_net

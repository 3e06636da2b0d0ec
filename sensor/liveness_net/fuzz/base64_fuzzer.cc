// Fuzz entry point of the base64 decoder: any bytes, with the length as the only bound (the
// input is not zero-terminated).
#include <cstddef>
#include <cstdint>

#include "sensor/liveness_net/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto decoded = liveness_net::Base64Decode(reinterpret_cast<const char*>(data), size);
  // Every output byte takes more than one input character.
  if (decoded && decoded->size() > size) __builtin_trap();
  return 0;
}

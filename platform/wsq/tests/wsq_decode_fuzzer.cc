// libFuzzer entry point: arbitrary bytes into the WSQ decoder. Limits keep
// each run small; any crash, overread or hang is a finding.
#include <cstddef>
#include <cstdint>

#include "platform/wsq/wsq_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const platform::wsq::WsqDecodeLimits limits{
      .max_width = 2048, .max_height = 2048, .max_pixels = 1 << 20};
  const auto result = platform::wsq::WsqDecode({data, size}, limits);
  if (result.ok() &&
      result.image.pixels.size() != size_t(result.image.width) * size_t(result.image.height)) {
    __builtin_trap();
  }
  return 0;
}

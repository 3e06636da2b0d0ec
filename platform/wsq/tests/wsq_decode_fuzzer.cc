// libFuzzer entry point: arbitrary bytes into the WSQ decoder. Limits keep
// each run small; any crash, overread or hang is a finding. Images of more
// than 64 K pixels are refused at the frame header: every decoding path is
// reached by the small seeds, and letting mutants of the 512 x 512 sample
// decode in full held the whole run to about 14 inputs a second.
#include <cstddef>
#include <cstdint>

#include "platform/wsq/wsq_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const platform::wsq::WsqDecodeLimits limits{
      .max_width = 1024, .max_height = 1024, .max_pixels = 1 << 16};
  const auto result = platform::wsq::WsqDecode({data, size}, limits);
  if (result.ok() &&
      result.image.pixels.size() != size_t(result.image.width) * size_t(result.image.height)) {
    __builtin_trap();
  }
  return 0;
}

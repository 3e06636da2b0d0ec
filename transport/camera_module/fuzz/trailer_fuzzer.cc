// Fuzzes the trailer readers on arbitrary bytes of any length: a short
// trailer must be refused, never read past.
#include <cstddef>
#include <cstdint>
#include <span>

#include "transport/camera_module/frame_trailer_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const bool matches = transport::camera_module::TrailerTextMatches(bytes);
  const auto result = transport::camera_module::ClassifyTrailer(bytes);
  const auto counter = transport::camera_module::TrailerCounter(bytes);
  if (size < transport::camera_module::kTrailerBytes &&
      (matches || counter || result != transport::camera_module::kTrailerReadFailed)) {
    __builtin_trap();
  }
  return 0;
}

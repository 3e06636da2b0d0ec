// Feeds arbitrary bytes to the PGM reader: it must refuse or decode, never
// read out of bounds, and a decoded image must encode back to the same pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sim/fingerprint/pgm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto image = sim::fingerprint::ParsePgm({data, size});
  if (image.ok()) {
    const auto again = sim::fingerprint::ParsePgm(sim::fingerprint::EncodePgm(image.value()));
    if (!again.ok() || !(again.value() == image.value())) std::abort();
  }
  return 0;
}

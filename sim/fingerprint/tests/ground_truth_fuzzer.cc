// Feeds arbitrary text to the ground-truth reader: it must refuse or parse,
// and whatever it parses must survive a write and a second read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sim/fingerprint/ground_truth_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = sim::fingerprint::ParseGroundTruth(text);
  if (parsed.ok()) {
    const auto again =
        sim::fingerprint::ParseGroundTruth(sim::fingerprint::FormatGroundTruth(parsed.value()));
    if (!again.ok() || again.value().size() != parsed.value().size()) std::abort();
  }
  return 0;
}

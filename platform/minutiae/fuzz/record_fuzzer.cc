// Feeds arbitrary bytes to the reader and validator of every record format,
// and re-encodes whatever reads: a record that reads must encode, and its
// encoding must read back to the same record.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/minutiae/finger_minutiae_record.h"

using platform::minutiae::FingerMinutiaeRecord;
using platform::minutiae::RecordFormat;
using platform::minutiae::RecordResult;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  for (int code = 1; code <= 5; ++code) {
    FingerMinutiaeRecord record(static_cast<RecordFormat>(code));
    if (record.Read(bytes) != RecordResult::kOk) continue;
    (void)record.Validate();
    std::vector<uint8_t> encoded;
    if (record.Encode(encoded) != RecordResult::kOk) std::abort();
    FingerMinutiaeRecord again(static_cast<RecordFormat>(code));
    if (again.Read(encoded) != RecordResult::kOk) std::abort();
    if (again.views() != record.views() || again.header() != record.header()) std::abort();
  }
  return 0;
}

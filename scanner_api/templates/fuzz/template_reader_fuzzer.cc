// Feeds arbitrary bytes to the template reader of every template type (the
// first byte picks the type) and counts the minutiae of what it accepts.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "scanner_api/templates/template_reader.h"
#include "scanner_api/templates/template_results.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int type = scanner_api::kTemplateCompact + data[0] % 6;  // 2006 reads as 2001
  // Own copy of exactly the template bytes so any over-read is caught.
  std::vector<uint8_t> bytes(data + 1, data + size);
  std::unique_ptr<engine::MinutiaSet> set;
  std::unique_ptr<engine::ExtractionInfo> info;
  engine::CreateMinutiaSet(&set, &info);
  const int read =
      scanner_api::ReadTemplateIntoSet(type, bytes.empty() ? data : bytes.data(),
                                       static_cast<int>(bytes.size()), set.get(), info.get());
  if (read == scanner_api::kTemplateOk && (set->count < 0 || set->count > set->capacity())) {
    __builtin_trap();
  }
  return 0;
}

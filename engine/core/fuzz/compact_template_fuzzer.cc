// Feeds arbitrary bytes to the compact-template check and, when it accepts
// them, to the parser and back through the writer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/core/compact_template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Own copy of exactly `size` bytes so any over-read is caught.
  std::vector<uint8_t> bytes(data, data + size);
  const int length = static_cast<int>(size);
  if (engine::CheckCompactTemplate(bytes.empty() ? nullptr : bytes.data(), length) != 1) return 0;
  if (engine::CompactTemplateSize(bytes.data()) > length) __builtin_trap();
  engine::MinutiaSet set;
  engine::ExtractionInfo info;
  engine::ParseCompactTemplate(&set, &info, bytes.data());
  engine::ExtractorContext context;
  std::vector<uint8_t> out(engine::kMaxCompactTemplateSize);
  engine::WriteCompactTemplate(&context, &set, info.keyByte, out.data(),
                               static_cast<int>(out.size()));
  if (set.count > 0 &&
      engine::CheckCompactTemplate(out.data(), static_cast<int>(out.size())) != 1) {
    __builtin_trap();
  }
  return 0;
}

// Arbitrary bytes through template detection, every kind's parser, the
// record-to-set conversion and the standard readers; whatever parses is
// written again as every kind, and single-view results must validate as the
// kind they were written as.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/records/standard_records.h"
#include "engine/records/template_conversion.h"
#include "engine/records/template_kind.h"

namespace {

void WriteEveryKind(const engine::MinutiaeRecord& record) {
  for (int k = 1; k <= 7; ++k) {
    const auto kind = static_cast<engine::TemplateKind>(k);
    int size = 0;
    auto bytes = engine::WriteRecordTemplate(record, kind, &size, 0x5651, 9);
    if (bytes == nullptr || record.views.size() != 1 || size == 0) continue;
    if (!engine::ValidateTemplateKind(kind, bytes->data(), size)) {
      std::fprintf(stderr, "source kind %d written as %d does not validate\n", int(record.kind), k);
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const int length = static_cast<int>(size);
  (void)engine::DetectTemplateKind(data, length);
  for (int k = 1; k <= 7; ++k) {
    auto record = engine::ParseTemplateToRecord(data, length, static_cast<engine::TemplateKind>(k));
    if (record == nullptr) continue;
    std::unique_ptr<engine::MinutiaSet> set;
    std::unique_ptr<engine::ExtractionInfo> info;
    (void)engine::RecordToNewMinutiaSet(*record, &set, &info);
    WriteEveryKind(*record);
  }
  std::unique_ptr<engine::MinutiaSet> set;
  std::unique_ptr<engine::ExtractionInfo> info;
  engine::CreateMinutiaSet(&set, &info);
  (void)engine::ParseIsoTemplate(set.get(), info.get(), data, length);
  (void)engine::ParseAnsiTemplate(data, length, set.get(), info.get());
  return 0;
}

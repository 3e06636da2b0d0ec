// Writing, saving and converting templates by their template type number,
// shared by the tests that go round every pair of types.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/minutia_set.h"
#include "engine/match/testing/synthetic_fingers.h"
#include "engine/records/standard_records.h"
#include "engine/records/template_conversion.h"
#include "engine/records/template_kind.h"

namespace engine::records_testing {

inline constexpr int kTemplateTypes[] = {2001, 2002, 2003, 2004, 2005};

inline std::vector<uint8_t> WriteAsType(const MinutiaeRecord& record, int type) {
  int size = 0;
  auto bytes = WriteRecordTemplate(record, TemplateTypeToKind(type), &size, 0x5651, 9);
  if (!bytes) return {};
  bytes->resize(size);
  return *bytes;
}

// A synthetic finger's set, saved at the synthetic image size.
inline std::vector<uint8_t> SaveAsType(int type, const MinutiaSet& set) {
  MinutiaeRecord record;
  MinutiaSetToRecord(&record, set, 0, 0, 0, 16 * testing::kSyntheticBlocksWide,
                     16 * testing::kSyntheticBlocksHigh, 500);
  return WriteAsType(record, type);
}

inline std::vector<uint8_t> ConvertType(const std::vector<uint8_t>& bytes, int from, int to) {
  auto record = ParseTemplateToRecord(bytes.data(), int(bytes.size()), TemplateTypeToKind(from));
  return record ? WriteAsType(*record, to) : std::vector<uint8_t>{};
}

}  // namespace engine::records_testing

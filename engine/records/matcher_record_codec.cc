/*
 * Gives the matcher one interface for detecting, validating, reading and rotating standard
 * templates. Each call checks the kind first and then hands the bytes to the matching parser or
 * converter, turning its result of 1 into true. The codec object holds no data, and a static
 * initializer at the end registers it at load time.
 */
#include "engine/records/matcher_record_codec.h"

#include "engine/records/standard_records.h"
#include "engine/records/standard_rotation.h"
#include "engine/records/template_conversion.h"
#include "engine/records/template_kind.h"

namespace engine {

namespace {

// Relies on the order of the enumerators: a kind inserted between these two would be accepted as
// well.
bool IsMatcherStandardKind(TemplateKind kind) {
  return kind >= TemplateKind::kAnsi378 && kind <= TemplateKind::kIsoCompactCard;
}

class RecordCodec final : public StandardRecordCodec {
 public:
  int DetectStandardKind(const uint8_t* bytes, int length) const override {
    const TemplateKind kind = DetectTemplateKind(bytes, length);
    return IsMatcherStandardKind(kind) ? static_cast<int>(kind) : kKindNone;
  }

  bool ValidateKind(int kind, const uint8_t* bytes, int length) const override {
    const auto k = static_cast<TemplateKind>(kind);
    return IsMatcherStandardKind(k) && ValidateTemplateKind(k, bytes, length) == 1;
  }

  bool ReadIntoSet(int kind, const uint8_t* bytes, int length, MinutiaSet* set,
                   ExtractionInfo* info) const override {
    switch (static_cast<TemplateKind>(kind)) {
      case TemplateKind::kIso19794:
        return ParseIsoTemplate(set, info, bytes, length) == 1;
      case TemplateKind::kAnsi378:
        return ParseAnsiTemplate(bytes, length, set, info) == 1;
      case TemplateKind::kIsoNormalCard:
      case TemplateKind::kIsoCompactCard:
        return ConvertTemplateToMinutiaSet(bytes, length, static_cast<TemplateKind>(kind), set,
                                           info) == 1;
      default:
        // A kind without a reader is refused before the set or info is touched.
        return false;
    }
  }

  bool RotateInPlace(int kind, uint8_t* bytes, int size,
                     const ExtractorContext& context) const override {
    const auto k = static_cast<TemplateKind>(kind);
    if (k != TemplateKind::kIso19794 && k != TemplateKind::kAnsi378) return false;
    // Working sets local to the call keep the codec free of shared state.
    MinutiaSet probe, gallery;
    return RotateStandardTemplate(context, &probe, &gallery, bytes, size) == 1;
  }
};

}  // namespace

std::shared_ptr<const StandardRecordCodec> MakeStandardRecordCodec() {
  return std::make_shared<RecordCodec>();
}

void InstallStandardRecordCodec() { SetStandardRecordCodec(MakeStandardRecordCodec()); }

}  // namespace engine

// Installs the codec when the library is loaded. The linker is told to keep
// this symbol (engine/records/CMakeLists.txt), so a program that links
// engine_records gets standard templates in the matcher without a call.
extern "C" {
// A const at namespace scope has internal linkage by default; this declaration makes the symbol
// visible to the linker.
extern const int kit_standard_record_codec_installed;
// The comma expression runs the installation during static initialization, then yields 1 as the
// value.
const int kit_standard_record_codec_installed = (engine::InstallStandardRecordCodec(), 1);
}

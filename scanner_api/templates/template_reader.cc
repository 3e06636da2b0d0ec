/*
 * Parses template bytes into the caller's minutia set and extraction info, with the parser chosen
 * by template type. CountTemplateMinutiae adds logging and the count on top of
 * ReadTemplateIntoSet. Compact data is checked and then parsed, ISO and ANSI data go straight to
 * their engine parsers, and card data passes through an intermediate record. The set and info are
 * the caller's and receive the parsed data, so a count also changes the work area.
 */
#include "scanner_api/templates/template_reader.h"

#include <memory>
#include <string>

#include "engine/core/compact_template.h"
#include "engine/records/minutiae_record.h"
#include "engine/records/standard_records.h"
#include "engine/records/template_conversion.h"
#include "engine/records/template_kind.h"
#include "scanner_api/templates/internal/front_end_log.h"
#include "scanner_api/templates/template_results.h"

namespace scanner_api {
namespace {

constexpr std::string_view kFeatureNumber = "QVS_GetFeatureNumber";

// The engine reports success as nonzero, the scanner API as 0, so the result is translated here.
int ResultOf(int engine_result) {
  return engine_result != 0 ? kTemplateOk : kTemplateUnknownFormat;
}

int ReadCompact(const uint8_t* bytes, int size, engine::MinutiaSet* set,
                engine::ExtractionInfo* info) {
  // The parser is not given the size, so this check, which is, has to come first.
  if (engine::CheckCompactTemplate(bytes, size) == 0) return kTemplateUnknownFormat;
  engine::ParseCompactTemplate(set, info, bytes);
  return kTemplateOk;
}

// Card data has no header to recognise it by, so it is read as the kind its
// template type names, never detected.
int ReadCard(int template_type, const uint8_t* bytes, int size, engine::MinutiaSet* set,
             engine::ExtractionInfo* info) {
  const engine::TemplateKind kind = engine::TemplateTypeToKind(template_type);
  std::unique_ptr<engine::MinutiaeRecord> record = engine::ParseTemplateToRecord(bytes, size, kind);
  if (!record) return kTemplateUnknownFormat;
  return ResultOf(engine::RecordToMinutiaSet(*record, set, info));
}

}  // namespace

int ReadTemplateIntoSet(int template_type, const uint8_t* bytes, int size, engine::MinutiaSet* set,
                        engine::ExtractionInfo* info) {
  if (bytes == nullptr || set == nullptr || info == nullptr || size < 0) {
    return kTemplateInvalidParameters;
  }
  // Mapped before the switch, so that 2006, for example, is read as 2001; the card reader receives
  // the mapped type too.
  const int type = EffectiveTemplateType(template_type);
  switch (type) {
    case kTemplateIso:
      return ResultOf(engine::ParseIsoTemplate(set, info, bytes, size));
    case kTemplateAnsi:
      return ResultOf(engine::ParseAnsiTemplate(bytes, size, set, info));
    case kTemplateCompactCard:
    case kTemplateNormalCard:
      return ReadCard(type, bytes, size, set, info);
    // Types without a case of their own are read as compact, and refused if the bytes fail the
    // compact check.
    default:
      return ReadCompact(bytes, size, set, info);
  }
}

int CountTemplateMinutiae(int template_type, const TemplateWorkSet& work,
                          const uint8_t* template_in, int size, int* number) {
  // Repeats the reader's checks so that bad arguments get their own log entry, and adds number,
  // which the reader does not see.
  if (template_in == nullptr || number == nullptr || work.set == nullptr || work.info == nullptr ||
      size < 0) {
    internal::LogTemplateError(kFeatureNumber, "QVS_ERR_INVALID_PARAMETERS");
    return kTemplateInvalidParameters;
  }
  const int read = ReadTemplateIntoSet(template_type, template_in, size, work.set, work.info);
  // On failure *number keeps its old value and the reader's code is returned unchanged.
  if (read != kTemplateOk) {
    internal::LogTemplateError(kFeatureNumber, "QVS_ERR_UNKNOWN_TEMPLATE_FORMAT");
    return read;
  }
  *number = work.set->count;
  internal::LogTemplateInfo(kFeatureNumber,
                            "successful featureNumber=" + std::to_string(work.set->count));
  return kTemplateOk;
}

}  // namespace scanner_api

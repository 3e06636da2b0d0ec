/*
 * Decides what a template is by trial reading: a kind fits when its own reader accepts the bytes.
 * DetectTemplateKind takes the first reader that succeeds, so the order of trials settles
 * ambiguous input, while ValidateTemplateKind runs just the one test for the kind it is given.
 * Both use the same helpers and keep no state between calls.
 */
#include "engine/records/template_kind.h"

#include <span>

#include "engine/core/compact_template.h"
#include "engine/records/own_030_record.h"
#include "platform/minutiae/finger_minutiae_record.h"

namespace engine {

namespace pm = platform::minutiae;

namespace {

// The record library's formats, in the order detection tries them. Of the
// two card formats the normal card goes first: its reserved bits make it the
// stricter test, while nearly any length-multiple-of-3 data passes as
// compact-card minutiae.
constexpr TemplateKind kLibraryOrder[] = {TemplateKind::kIso19794, TemplateKind::kAnsi378,
                                          TemplateKind::kLibrary030, TemplateKind::kIsoNormalCard,
                                          TemplateKind::kIsoCompactCard};

// Callers must have refused lengths of 0 or less, since a negative one would turn into a huge span
// size.
bool LibraryAccepts(TemplateKind kind, const uint8_t* bytes, int length) {
  std::unique_ptr<pm::FingerMinutiaeRecord> record = pm::CreateRecord(static_cast<int>(kind));
  if (record == nullptr) return false;
  // Validate runs only after a successful Read, because it judges the values that Read has filled
  // in.
  return record->Read(std::span(bytes, static_cast<size_t>(length))) == pm::RecordResult::kOk &&
         record->Validate() == pm::RecordResult::kOk;
}

bool IsOwn030Record(const uint8_t* bytes, int length) {
  MinutiaeRecord record;
  return ReadOwn030Record(bytes, length, &record) == 1;
}

}  // namespace

TemplateKind TemplateTypeToKind(int templateType) {
  switch (templateType) {
    case 2001:
      return TemplateKind::kCompact;
    case 2002:
      return TemplateKind::kIso19794;
    case 2003:
      return TemplateKind::kAnsi378;
    case 2004:
      return TemplateKind::kIsoCompactCard;
    case 2005:
      return TemplateKind::kIsoNormalCard;
    default:
      return TemplateKind::kNotRecognised;
  }
}

TemplateKind DetectTemplateKind(const uint8_t* bytes, int length) {
  if (bytes == nullptr || length <= 0) return TemplateKind::kNotRecognised;
  for (TemplateKind kind : kLibraryOrder) {
    if (LibraryAccepts(kind, bytes, length)) return kind;
  }
  // Tried after the library's formats, so a "030" record that both codecs accept is reported as
  // kLibrary030.
  if (IsOwn030Record(bytes, length)) return TemplateKind::kOwn030;
  if (CheckCompactTemplate(bytes, length)) return TemplateKind::kCompact;
  return TemplateKind::kNotRecognised;
}

int ValidateTemplateKind(TemplateKind kind, const uint8_t* bytes, int length) {
  if (bytes == nullptr || length <= 0) return 0;
  // There is no default case, so compilers that check enum switches can point out a newly added
  // kind.
  switch (kind) {
    case TemplateKind::kAnsi378:
    case TemplateKind::kIso19794:
    case TemplateKind::kIsoNormalCard:
    case TemplateKind::kIsoCompactCard:
    case TemplateKind::kLibrary030:
      return LibraryAccepts(kind, bytes, length) ? 1 : 0;
    case TemplateKind::kCompact:
      return CheckCompactTemplate(bytes, length) ? 1 : 0;
    case TemplateKind::kOwn030:
      return IsOwn030Record(bytes, length) ? 1 : 0;
    case TemplateKind::kNotRecognised:
      break;
  }
  return 0;
}

}  // namespace engine

/*
 * Decides which template format a buffer holds and whether the handle's settings admit it, then
 * parses it into a minutia set through the compact parser or the installed codec. Both readers
 * settle the kind first and parse last, because the compact parser is given no length. The
 * result's `standard` flag follows the path taken, not only success.
 */
#include "engine/match/template_intake.h"

#include <cstdlib>

#include "engine/core/compact_template.h"
#include "engine/match/qvm_api.h"

namespace engine {
namespace {

IntakeResult Refused() { return IntakeResult{QVM_ERR_TEMPLATE_TYPE_NOT_MATCH, false}; }

// ParseCompactTemplate is not told the length, so callers must first get 1 from
// CheckCompactTemplate for the same bytes.
IntakeResult ReadCompact(const uint8_t* bytes, MinutiaSet* set, ExtractionInfo* info) {
  ParseCompactTemplate(set, info, bytes);
  return IntakeResult{QVM_OK, false};
}

IntakeResult ReadStandard(const StandardRecordCodec* codec, int kind, const uint8_t* bytes,
                          int length, MinutiaSet* set, ExtractionInfo* info) {
  if (codec == nullptr) return IntakeResult{QVM_ERR_NOT_SUPPORTED, true};
  if (!codec->ReadIntoSet(kind, bytes, length, set, info)) return Refused();
  return IntakeResult{QVM_OK, true};
}

int KindOfType(int templateType) {
  switch (templateType) {
    case kTypeCompact:
      return kKindCompact;
    case kTypeIso:
      return kKindIso;
    case kTypeAnsi:
      return kKindAnsi;
    case kTypeIsoCompactCard:
      return kKindIsoCompactCard;
    case kTypeIsoNormalCard:
      return kKindIsoNormalCard;
    default:
      return kKindNone;
  }
}

// Key byte stored in a standard record: the first extended-data byte when
// the record has extended data, else the byte at `fallback`.
uint8_t StandardKeyByte(const uint8_t* bytes, int size, int count_offset, int fallback) {
  if (size <= count_offset) return 0;
  // Minutiae take 6 bytes each after the count byte. With the count at 27 and 2 minutiae, the
  // extended-data length is at 40 and 41 and the key byte at 46.
  const int extended = count_offset + 1 + 6 * bytes[count_offset];
  if (extended + 1 >= size) return 0;
  if (bytes[extended] != 0 || bytes[extended + 1] != 0) {
    return extended + 6 < size ? bytes[extended + 6] : 0;
  }
  // In bounds without its own check: both callers pass a fallback below `count_offset`, which is
  // below `size` here.
  return bytes[fallback];
}

}  // namespace

int DetectTemplateKind(const StandardRecordCodec* codec, const uint8_t* bytes, int length) {
  if (bytes == nullptr || length <= 0) return kKindNone;
  // The codec is asked first, so a standard kind wins over compact when both checks would accept
  // the bytes.
  if (codec != nullptr) {
    const int kind = codec->DetectStandardKind(bytes, length);
    if (kind != kKindNone) return kind;
  }
  return CheckCompactTemplate(bytes, length) == 1 ? kKindCompact : kKindNone;
}

IntakeResult ReadTemplate(const StandardRecordCodec* codec, const IntakeSettings& settings,
                          const uint8_t* bytes, int length, MinutiaSet* set, ExtractionInfo* info) {
  const bool wants_standard = settings.isoTemplate || settings.templateType == kTypeAnsi;
  // Answered before the bytes are examined, so even a null template gives QVM_ERR_NOT_SUPPORTED
  // here.
  if (codec == nullptr && wants_standard) return IntakeResult{QVM_ERR_NOT_SUPPORTED, true};
  const int kind = DetectTemplateKind(codec, bytes, length);
  if (settings.isoTemplate && kind == kKindIso) {
    return ReadStandard(codec, kind, bytes, length, set, info);
  }
  const bool card = kind == kKindIsoNormalCard || kind == kKindIsoCompactCard;
  // Cards are read even under compact settings, unless the call is stepwise; then they fall
  // through to the refusal below.
  if (card && (!settings.stepwise || settings.isoTemplate)) {
    return ReadStandard(codec, kind, bytes, length, set, info);
  }
  if (settings.templateType == kTypeAnsi && kind == kKindAnsi) {
    return ReadStandard(codec, kind, bytes, length, set, info);
  }
  if (wants_standard || kind != kKindCompact) return Refused();
  return ReadCompact(bytes, set, info);
}

IntakeResult ReadVerifyTemplate(const StandardRecordCodec* codec, int templateType,
                                const uint8_t* bytes, int length, MinutiaSet* set,
                                ExtractionInfo* info) {
  const int kind = KindOfType(templateType);
  // Tested ahead of the codec, so empty input is a type mismatch even when no codec is installed.
  if (kind == kKindNone || bytes == nullptr || length <= 0) return Refused();
  if (kind == kKindCompact) {
    if (CheckCompactTemplate(bytes, length) != 1) return Refused();
    return ReadCompact(bytes, set, info);
  }
  if (codec == nullptr) return IntakeResult{QVM_ERR_NOT_SUPPORTED, true};
  // ReadIntoSet expects a valid record of the given kind, so validation must come first.
  if (!codec->ValidateKind(kind, bytes, length)) return Refused();
  return ReadStandard(codec, kind, bytes, length, set, info);
}

uint8_t CandidateKeyByte(int templateType, const uint8_t* bytes, int size) {
  if (bytes == nullptr || size <= 0) return 0;
  switch (templateType) {
    case kTypeCompact:
      return size > 4 ? bytes[4] : 0;
    case kTypeIso:
      return StandardKeyByte(bytes, size, 27, 23);
    case kTypeAnsi:
      return StandardKeyByte(bytes, size, 29, 25);
    default:
      return 0;
  }
}

}  // namespace engine

// Reading templates into minutia sets by format, as the matching calls do:
// kind detection, the intake rules of identification, the kind check of
// verification and the key byte that orders identification candidates.
//
// Every function bounds its reads by the given size.
#pragma once

#include <cstdint>

#include "engine/core/minutia_set.h"
#include "engine/match/standard_record_codec.h"

namespace engine {

inline constexpr int kTypeCompact = 2001;
inline constexpr int kTypeIso = 2002;
inline constexpr int kTypeAnsi = 2003;
inline constexpr int kTypeIsoCompactCard = 2004;
inline constexpr int kTypeIsoNormalCard = 2005;

// Template settings of the handle the intake works for.
struct IntakeSettings {
  int templateType = kTypeCompact;
  bool isoTemplate = false;
  // QVM_IdentifyInit and QVM_IdentifyNext read card formats only when
  // isoTemplate is set.
  bool stepwise = false;
};

struct IntakeResult {
  int code = 0;           // 0, or a QVM_ result code
  bool standard = false;  // scored with the standard entry points
};

// Kind of the bytes: a standard kind from the codec (when installed), else
// 6 for a valid compact template, else 0.
int DetectTemplateKind(const StandardRecordCodec* codec, const uint8_t* bytes, int length);

// Reads a probe or identification candidate by the intake rules.
IntakeResult ReadTemplate(const StandardRecordCodec* codec, const IntakeSettings& settings,
                          const uint8_t* bytes, int length, MinutiaSet* set, ExtractionInfo* info);

// Reads a verification template, which must be of the kind that belongs to
// the template type.
IntakeResult ReadVerifyTemplate(const StandardRecordCodec* codec, int templateType,
                                const uint8_t* bytes, int length, MinutiaSet* set,
                                ExtractionInfo* info);

// Key byte of an identification candidate; 0 where the template is too
// short to hold it.
uint8_t CandidateKeyByte(int templateType, const uint8_t* bytes, int size);

}  // namespace engine

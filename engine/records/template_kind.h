// Template kinds: what a template given as bytes is, how a template type of
// the matcher maps to a kind, and whether bytes are a valid template of a
// given kind.
//
// Detection without a known kind is a guess for card data: it has no header,
// so bytes may be valid as both card formats. When
// the template type is known, check and parse with the kind it implies
// (TemplateTypeToKind) instead of detecting.
#pragma once

#include <cstdint>

namespace engine {

enum class TemplateKind : int32_t {
  kNotRecognised = 0,
  kAnsi378 = 1,         // ANSI INCITS 378 record, version " 20"
  kIso19794 = 2,        // ISO/IEC 19794-2 record, version " 20"
  kIsoNormalCard = 3,   // ISO/IEC 19794-2 normal card format
  kIsoCompactCard = 4,  // ISO/IEC 19794-2 compact card format
  kLibrary030 = 5,      // version "030" record of the record library
  kCompact = 6,         // the engine's compact template
  kOwn030 = 7,          // version "030" record of the engine's own codec
};

// 2001 -> compact, 2002 -> ISO record, 2003 -> ANSI record, 2004 -> compact
// card, 2005 -> normal card; any other type -> kNotRecognised.
TemplateKind TemplateTypeToKind(int templateType);

// Tries the ISO, ANSI, library "030", normal-card and compact-card readers
// in this order, then the engine's "030" record, then the compact template.
// Card data valid in both card formats is taken as a normal card: its
// reserved bits make it the stricter test.
TemplateKind DetectTemplateKind(const uint8_t* bytes, int length);

// 1 when the bytes are a valid template of that kind, else 0.
int ValidateTemplateKind(TemplateKind kind, const uint8_t* bytes, int length);

}  // namespace engine

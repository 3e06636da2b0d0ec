// What the matcher API needs of the standard minutiae records (ISO/IEC
// 19794-2, ANSI INCITS 378 and the ISO card formats, template types 2002 to
// 2005). The record codecs live in their own library; whoever links them
// installs an implementation with SetStandardRecordCodec. Without one the
// matcher handles compact templates (type 2001) only and answers the other
// types with QVM_ERR_NOT_SUPPORTED.
//
// Implementations must be safe to call from several threads at once.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/extractor_context.h"
#include "engine/core/minutia_set.h"

namespace engine {

// Template kinds as the template conversion numbers them.
enum TemplateKind : int {
  kKindNone = 0,
  kKindAnsi = 1,
  kKindIso = 2,
  kKindIsoNormalCard = 3,
  kKindIsoCompactCard = 4,
  kKindCompact = 6,
};

class StandardRecordCodec {
 public:
  virtual ~StandardRecordCodec() = default;

  // The standard kind (1..4) of `length` bytes, or kKindNone.
  virtual int DetectStandardKind(const uint8_t* bytes, int length) const = 0;

  // True when the bytes are a valid template of the standard `kind`.
  virtual bool ValidateKind(int kind, const uint8_t* bytes, int length) const = 0;

  // Reads a valid template of `kind` into the set (and the info's key byte
  // and quality); false when it does not read.
  virtual bool ReadIntoSet(int kind, const uint8_t* bytes, int length, MinutiaSet* set,
                           ExtractionInfo* info) const = 0;

  // Turns a valid record of `kind` by 180 degrees in place, writing at most
  // `size` bytes; false when it cannot.
  virtual bool RotateInPlace(int kind, uint8_t* bytes, int size,
                             const ExtractorContext& context) const = 0;
};

// Installs the codec every matcher handle uses (null removes it).
void SetStandardRecordCodec(std::shared_ptr<const StandardRecordCodec> codec);

}  // namespace engine

// Moves records between the record library's form (stored units) and the
// engine's MinutiaeRecord (degrees, dots per inch).
#pragma once

#include "engine/records/minutiae_record.h"
#include "platform/minutiae/finger_minutiae_record.h"

namespace engine::internal {

MinutiaeRecord LibraryToRecord(const platform::minutiae::FingerMinutiaeRecord& library);

// The record as a library record of `kind` (1..5). Minutiae that the target
// cannot hold (outside its image, beyond its coordinate field, past 255 per
// view) are left out, so what is written always validates.
platform::minutiae::FingerMinutiaeRecord RecordToLibrary(const MinutiaeRecord& record,
                                                         TemplateKind kind);

}  // namespace engine::internal

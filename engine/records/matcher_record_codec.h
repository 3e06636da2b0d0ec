// The standard-record codec the matcher API reads template types 2002 to
// 2005 through: ISO and ANSI records with their readers, the card formats
// through template conversion, and the validated 180-degree turn.
//
// Linking engine_records installs it in the matcher process at load time
// (see matcher_record_codec.cc), so every QVM_ call accepts all five types.
// Stateless and safe to call from several threads at once.
#pragma once

#include <memory>

#include "engine/match/standard_record_codec.h"

namespace engine {

std::shared_ptr<const StandardRecordCodec> MakeStandardRecordCodec();

// Installs MakeStandardRecordCodec() in the matcher process.
void InstallStandardRecordCodec();

}  // namespace engine

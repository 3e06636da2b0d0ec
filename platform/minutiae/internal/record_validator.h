// Value rules of each record format: what a well-formed record may hold,
// beyond the structure that reading already checked.
#pragma once

#include <vector>

#include "platform/minutiae/finger_minutiae_record.h"

namespace platform::minutiae::internal {

RecordResult ValidateRecord(RecordFormat format, const RecordHeader& header,
                            const std::vector<FingerView>& views);

// Rules of the extended-data areas of one view whose image is width x height.
RecordResult ValidateExtendedAreas(RecordFormat format, const FingerView& view, int width,
                                   int height);

}  // namespace platform::minutiae::internal

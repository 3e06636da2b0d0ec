// The engine's own version-"030" finger-minutiae record (template kind 7):
// a 15-byte header, then per view a representation with capture time,
// device fields, position, resolution, impression, image size and 5-byte
// minutiae (no quality), each view closed by an empty extended-data block.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/records/minutiae_record.h"

namespace engine {

// "FMR\0" "030\0" and a length field that equals `length`, or is smaller
// with only zero bytes after it (a record at the front of a zeroed buffer).
bool HasOwn030Header(const uint8_t* bytes, int length);

// Reads the record within its length field into `record` (kind 7). 1 when
// the views end exactly at the record's end, else 0. Capture times are UTC.
int ReadOwn030Record(const uint8_t* bytes, int length, MinutiaeRecord* record);

// Writes every view; a view's capture time of 0 is taken as `nowSeconds`.
// Views keep at most 255 minutiae (one count byte).
std::vector<uint8_t> WriteOwn030Record(const MinutiaeRecord& record, int64_t nowSeconds);

}  // namespace engine

// The engine's own compact template (type 2001): an 8-byte header, 4- or
// 5-byte minutia records and the block map, one byte or one 4-bit code per
// block, packed as tightly as the caller's buffer demands.
//
// Header: byte 0 = 0x40 + bytes per record, byte 1 = minutia count,
// byte 2 = map width (bit 7 set for a byte map), byte 3 = map height,
// byte 4 = key byte, bytes 5..7 = header code and letters from the context.
//
// Untrusted bytes go through CheckCompactTemplate before ParseCompactTemplate;
// the parser itself trusts the header.
#pragma once

#include <cstdint>

#include "engine/core/extractor_context.h"
#include "engine/core/minutia_set.h"

namespace engine {

inline constexpr int kCompactHeaderSize = 8;
// Most minutiae a compact template carries; the writer and the check agree.
inline constexpr int kMaxCompactMinutiae = 250;
// Largest block-map side the header can describe (six bits).
inline constexpr int kMaxCompactMapSide = 63;
// Largest template: 250 five-byte records and a 63 x 63 byte map.
inline constexpr int kMaxCompactTemplateSize =
    kCompactHeaderSize + 5 * kMaxCompactMinutiae + kMaxCompactMapSide * kMaxCompactMapSide;

// Chooses the richest layout that fits `length` bytes, records it in the
// context and returns its size. 4-byte records hold coordinates up to 511
// only; for a set with larger coordinates the 5-byte packed layout stays and
// its size (larger than `length`) tells the caller to fit the set. A null
// set returns 0.
int CompactTemplateLayout(ExtractorContext* context, const MinutiaSet* set, int length);

// Writes the template into `output` (zero-filled first). Changes the set:
// keeps at most 250 minutiae, drops those outside the block map and, when the
// template would not fit, crops the set with FitToTemplateSize. An empty set,
// a buffer below the header size or a set that cannot be fitted gives an
// all-zero buffer.
void WriteCompactTemplate(ExtractorContext* context, MinutiaSet* set, uint8_t keyByte,
                          uint8_t* output, int length);

// Size from the header alone; 0 for a null pointer. The map sides are read
// from the low six bits of bytes 2 and 3, as the check and the reader read
// them, so the size of a template the check accepted never exceeds the bytes
// it checked.
int CompactTemplateSize(const uint8_t* bytes);

// 1 when `length` bytes hold a well-formed template, else 0. Never reads
// beyond `length`.
int CheckCompactTemplate(const uint8_t* bytes, int length);

// Minutia records that `length` bytes hold in full, at most the header's
// count: what a reader bounded by `length` can take from a template the check
// refused. 0 without a whole header or for a record size other than 4 or 5.
// Never reads beyond `length`.
int CompactTemplateRecordCount(const uint8_t* bytes, int length);

// Fills the set (growing its arrays when needed) and the info's key byte.
// Trusts the header: run CheckCompactTemplate first.
void ParseCompactTemplate(MinutiaSet* set, ExtractionInfo* info, const uint8_t* bytes);

// Turns the set by 180 degrees within its block-map frame into `destination`
// (a different set); the minutia order is reversed.
void RotateMinutiaSet180(MinutiaSet* destination, const MinutiaSet& source);

// Nibble code of a block value and the value a code reads back as.
// Direction values 0..126 round to the nearest code (116..126 wrap to code
// 0); 127, 255 and the values 128..254, which extraction never writes but a
// converted record may carry, have no direction and pack to code 15, which
// reads back as background (255).
uint8_t PackBlockValue(uint8_t value);
uint8_t UnpackBlockCode(uint8_t code);

}  // namespace engine

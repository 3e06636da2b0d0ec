// Template conversion: reads a template of any kind into a MinutiaeRecord,
// turns a record into the engine's MinutiaSet and back, and writes a record
// as a template of a chosen kind. This is how card-format templates (types
// 2004, 2005) reach the matcher and how templates change kind.
//
// Coordinates: a MinutiaSet is in pixels at 500 dpi; a record keeps its
// source's units and the resolution that describes them, so conversion
// scales by 500 / resolution. Records with a resolution of 0 are refused.
//
//   auto record = ParseTemplateToRecord(bytes, size, TemplateKind::kIsoNormalCard);
//   if (record) RecordToMinutiaSet(*record, &set, &info);
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/minutia_set.h"
#include "engine/records/minutiae_record.h"

namespace engine {

// Reads bytes of the detected kind; null when not recognised or unreadable.
std::unique_ptr<MinutiaeRecord> ParseTemplateToRecord(const uint8_t* bytes, int length);

// Reads bytes that must be a valid template of `kind` (use this whenever
// the template type is known: card data cannot be told apart reliably).
std::unique_ptr<MinutiaeRecord> ParseTemplateToRecord(const uint8_t* bytes, int length,
                                                      TemplateKind kind);

// First view into the set (pixels at 500 dpi, engine angles) and its key
// byte and finger quality into the info. 1 on success; 0, with the set and
// info untouched, for a missing input, a record without views or a view
// resolution that is not positive.
int RecordToMinutiaSet(const MinutiaeRecord& record, MinutiaSet* set, ExtractionInfo* info);

// As RecordToMinutiaSet into a newly created set and info.
int RecordToNewMinutiaSet(const MinutiaeRecord& record, std::unique_ptr<MinutiaSet>* set,
                          std::unique_ptr<ExtractionInfo>* info);

// Replaces the record with one view holding the set's minutiae shifted by
// the offsets, at 500 dpi in a `width` x `height` image, and the set's block
// map placed at the offsets. Nothing is done for an empty set.
void MinutiaSetToRecord(MinutiaeRecord* record, const MinutiaSet& set, int sizeLimit, int xOffset,
                        int yOffset, int width, int height, int resolution);

// Writes the record as a template of `kind`. `headerLetters` (high byte
// first) and `headerCode` go into a compact template's header. Null when
// the record has no views or the kind cannot be written.
std::unique_ptr<std::vector<uint8_t>> WriteRecordTemplate(const MinutiaeRecord& record,
                                                          TemplateKind kind, int* size,
                                                          uint16_t headerLetters,
                                                          uint8_t headerCode);

// Reads a template straight into a set: with `kind` kNotRecognised the kind
// is detected. 1 on success, 0 when refused.
int ConvertTemplateToMinutiaSet(const uint8_t* bytes, int length, TemplateKind kind,
                                MinutiaSet* set, ExtractionInfo* info);

}  // namespace engine

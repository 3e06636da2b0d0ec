/*
 * Releases records, their views and template buffers for callers; a null argument is ignored, and
 * repeating a call is harmless.
 */
#include "engine/records/minutiae_record.h"

namespace engine {

void FreeMinutiaeRecord(std::unique_ptr<MinutiaeRecord>* record) {
  if (record != nullptr) record->reset();
}

void FreeMinutiaeRecordViews(MinutiaeRecord* record) {
  if (record != nullptr) record->views.clear();
}

void FreeTemplateBuffer(std::unique_ptr<std::vector<uint8_t>>* buffer) {
  if (buffer != nullptr) buffer->reset();
}

}  // namespace engine

/*
 * Handles serve only as map keys and are compared, not followed, and the one mutex guards the map
 * but not the records it holds.
 */
#include "image_api/extractor_registry.h"

#include <utility>

namespace image_api {

ExtractorRegistry& ExtractorRegistry::Instance() {
  static ExtractorRegistry registry;
  return registry;
}

void* ExtractorRegistry::Add(std::unique_ptr<ImageExtractorRecord> record) {
  // The address is taken first, because moving the record into the map empties the pointer.
  void* handle = record.get();
  std::lock_guard lock(mutex_);
  records_.emplace(handle, std::move(record));
  return handle;
}

bool ExtractorRegistry::Remove(void* handle) {
  // Declared outside the locked scope so that the record is destroyed after the mutex is released.
  std::unique_ptr<ImageExtractorRecord> doomed;
  {
    std::lock_guard lock(mutex_);
    const auto found = records_.find(handle);
    if (found == records_.end()) return false;
    doomed = std::move(found->second);
    records_.erase(found);
  }
  return true;
}

ImageExtractorRecord* ExtractorRegistry::Find(void* handle) const {
  if (handle == nullptr) return nullptr;
  std::lock_guard lock(mutex_);
  const auto found = records_.find(handle);
  return found == records_.end() ? nullptr : found->second.get();
}

}  // namespace image_api

// Owns every live extractor record and turns handles back into records, so
// that a handle that was never made, or was already deleted, is refused
// instead of being dereferenced.
//
// Thread-safety: all members may be called from any thread. A record found
// by Find stays valid until its handle is removed; using a handle while
// another thread deletes it is the caller's error.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

#include "image_api/image_extractor_record.h"

namespace image_api {

class ExtractorRegistry {
 public:
  // The one registry of the process.
  static ExtractorRegistry& Instance();

  // Takes ownership; the handle is the record's address.
  void* Add(std::unique_ptr<ImageExtractorRecord> record);
  // Destroys the record; false when the handle is unknown.
  bool Remove(void* handle);
  // nullptr when the handle is unknown.
  ImageExtractorRecord* Find(void* handle) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<const void*, std::unique_ptr<ImageExtractorRecord>> records_;
};

}  // namespace image_api

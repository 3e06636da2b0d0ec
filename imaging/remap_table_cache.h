// RemapTableCache: remap tables shared by every image processor of the process. A model builds
// its tables at every open from a built-in grid and the calibration its device holds, which
// rarely differs from one open to the next, and one build of the "trefflite" tables costs about a
// tenth of a second (two seconds under the sanitizers). The tables are immutable once built and
// depend on nothing but the profile, so the few most recently built ones are kept, keyed by
// every profile field and grid node the build reads, and handed out shared.
//
// Thread-safety: all members may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "imaging/processing_profile.h"
#include "imaging/remap_tables.h"

namespace sensor::imaging {

class RemapTableCache {
 public:
  static constexpr size_t kEntries = 4;

  RemapTableCache() = default;
  RemapTableCache(const RemapTableCache&) = delete;
  RemapTableCache& operator=(const RemapTableCache&) = delete;

  // The cache the image processors use.
  static RemapTableCache& Process();

  // The tables of `profile`: found, or built with BuildRemapTables and kept (the least recently
  // used entry goes). Null when the build refuses the profile or the heap refuses; a refusal is
  // not kept.
  std::shared_ptr<const RemapTables> Find(const ProcessingProfile& profile);

  // Builds made since construction (for tests).
  uint64_t builds() const;

 private:
  using Key = std::vector<uint8_t>;

  // Every field and grid node BuildRemapTables reads, as bytes; false when the profile has no
  // usable layout, so its grid is never read.
  static bool KeyOf(const ProcessingProfile& profile, Key* key);

  mutable std::mutex mutex_;
  std::list<std::pair<Key, std::shared_ptr<const RemapTables>>> entries_;  // newest first
  uint64_t builds_ = 0;
};

}  // namespace sensor::imaging

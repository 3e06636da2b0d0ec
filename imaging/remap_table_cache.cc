#include "imaging/remap_table_cache.h"

#include <cstring>
#include <new>

#include "platform/no_destructor.h"

namespace sensor::imaging {
namespace {

template <typename T>
void Append(std::vector<uint8_t>* key, const T& value) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  key->insert(key->end(), bytes, bytes + sizeof(T));
}

void AppendGrid(std::vector<uint8_t>* key, const float* grid, size_t nodes) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(grid);
  key->insert(key->end(), bytes, bytes + nodes * sizeof(float));
}

}  // namespace

RemapTableCache& RemapTableCache::Process() {
  // Never destroyed: the kit's threads may still use it while the process exits.
  static platform::NoDestructor<RemapTableCache> cache;
  return *cache;
}

bool RemapTableCache::KeyOf(const ProcessingProfile& p, Key* key) {
  DenseMapLayout layout;
  if (!DenseMapLayoutOf(p, &layout)) return false;
  const size_t nodes = static_cast<size_t>(p.grid_columns) * static_cast<size_t>(p.grid_rows);
  try {
    key->clear();
    key->reserve(96 + 2 * nodes * sizeof(float));
    // Floats go in as their bits, so a NaN calibration finds its own entry.
    for (const int32_t v : {p.extend_grid, p.origin_x, p.origin_y, p.grid_columns, p.grid_rows,
                            p.trim_columns, p.trim_rows, p.output_width, p.output_height,
                            p.offset_x, p.offset_y, p.crop_shift_x, p.first_row})
      Append(key, v);
    for (const float v :
         {p.centre_x, p.centre_y, p.scale_x, p.scale_y, p.cell_width, p.cell_height})
      Append(key, v);
    AppendGrid(key, p.grid_x, nodes);
    AppendGrid(key, p.grid_y, nodes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

std::shared_ptr<const RemapTables> RemapTableCache::Find(const ProcessingProfile& profile) {
  Key key;
  if (!KeyOf(profile, &key)) return nullptr;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first != key) continue;
      entries_.splice(entries_.begin(), entries_, it);
      return entries_.front().second;
    }
  }
  // Built outside the lock: another thread's open need not wait for this one's build. Two
  // threads building the same tables at once both keep a correct result.
  try {
    auto tables = std::make_shared<RemapTables>();
    if (!BuildRemapTables(profile, tables.get())) return nullptr;
    std::lock_guard lock(mutex_);
    ++builds_;
    entries_.emplace_front(std::move(key), tables);
    if (entries_.size() > kEntries) entries_.pop_back();
    return tables;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

uint64_t RemapTableCache::builds() const {
  std::lock_guard lock(mutex_);
  return builds_;
}

}  // namespace sensor::imaging

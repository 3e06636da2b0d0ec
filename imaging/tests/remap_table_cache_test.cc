// The shared remap tables: a profile and calibration seen before gets the very tables built for
// it, anything the build reads that differs gets tables of its own, and what is handed out is
// always what a fresh build gives.
#include "imaging/remap_table_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/processing_profile.h"
#include "imaging/remap_tables.h"

namespace sensor::imaging {
namespace {

ProcessingProfile Trefflite() {
  ProcessingProfile p;
  GetDefaultProcessingProfile(&p);
  return p;
}

// Bit for bit, so tables of NaN entries compare too.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

void ExpectAsBuilt(const ProcessingProfile& profile, const RemapTables& got, const char* what) {
  RemapTables built;
  ASSERT_TRUE(BuildRemapTables(profile, &built)) << what;
  EXPECT_EQ(got.width, built.width) << what;
  EXPECT_EQ(got.height, built.height) << what;
  EXPECT_TRUE(SameBits(got.x, built.x)) << what;
  EXPECT_TRUE(SameBits(got.y, built.y)) << what;
}

TEST(RemapTableCacheTest, EveryInputOfTheBuildKeysItsOwnTables) {
  const ProcessingProfile base = Trefflite();
  const size_t nodes = static_cast<size_t>(base.grid_columns) * base.grid_rows;
  // The same grid values at another address are the same input; one node changed is not.
  std::vector<float> grid_copy(base.grid_x, base.grid_x + nodes);
  std::vector<float> grid_moved = grid_copy;
  grid_moved[nodes / 2] += 0.5f;

  struct Case {
    const char* what;
    void (*change)(ProcessingProfile*);
  };
  const Case cases[] = {
      {"offset x", [](ProcessingProfile* p) { p->offset_x += 3; }},
      {"offset y", [](ProcessingProfile* p) { p->offset_y -= 2; }},
      {"scale x", [](ProcessingProfile* p) { p->scale_x = 29.0f; }},
      {"scale y", [](ProcessingProfile* p) { p->scale_y = 31.0f; }},
      {"origin", [](ProcessingProfile* p) { p->origin_x += 1; }},
      {"NaN scale", [](ProcessingProfile* p) { p->scale_x = std::nanf(""); }},
  };
  for (const Case& c : cases) {
    RemapTableCache cache;
    ProcessingProfile changed = base;
    c.change(&changed);
    const auto first = cache.Find(base);
    const auto other = cache.Find(changed);
    ASSERT_NE(first, nullptr) << c.what;
    ASSERT_NE(other, nullptr) << c.what;
    EXPECT_NE(first, other) << c.what;
    EXPECT_EQ(cache.builds(), 2u) << c.what;
    ExpectAsBuilt(base, *first, c.what);
    ExpectAsBuilt(changed, *other, c.what);
    // Both again: found, not built.
    EXPECT_EQ(cache.Find(base), first) << c.what;
    EXPECT_EQ(cache.Find(changed), other) << c.what;
    EXPECT_EQ(cache.builds(), 2u) << c.what;
  }

  RemapTableCache cache;
  const auto first = cache.Find(base);
  ProcessingProfile same_values = base;
  same_values.grid_x = grid_copy.data();
  EXPECT_EQ(cache.Find(same_values), first);
  ProcessingProfile moved_node = base;
  moved_node.grid_x = grid_moved.data();
  const auto moved = cache.Find(moved_node);
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, first);
  ExpectAsBuilt(moved_node, *moved, "one grid node moved");
  EXPECT_EQ(cache.builds(), 2u);
}

TEST(RemapTableCacheTest, RefusedProfilesGetNoTablesAndOldEntriesGo) {
  RemapTableCache cache;
  ProcessingProfile no_grid = Trefflite();
  no_grid.grid_x = nullptr;
  EXPECT_EQ(cache.Find(no_grid), nullptr);
  ProcessingProfile window_outside = Trefflite();
  window_outside.first_row = 100000;
  EXPECT_EQ(cache.Find(window_outside), nullptr);
  EXPECT_EQ(cache.builds(), 0u);

  // One more calibration than the cache holds: the least recently used is built again, the
  // others are found.
  ProcessingProfile p = Trefflite();
  const int first_offset = p.offset_x;
  std::vector<std::shared_ptr<const RemapTables>> kept;
  for (size_t i = 0; i <= RemapTableCache::kEntries; ++i) {
    p.offset_x = first_offset + static_cast<int>(i);
    kept.push_back(cache.Find(p));
  }
  EXPECT_EQ(cache.builds(), RemapTableCache::kEntries + 1);
  p.offset_x = first_offset + 1;
  EXPECT_EQ(cache.Find(p), kept[1]);
  p.offset_x = first_offset;
  const auto rebuilt = cache.Find(p);
  EXPECT_EQ(cache.builds(), RemapTableCache::kEntries + 2);
  ASSERT_NE(rebuilt, nullptr);
  // Tables handed out before stay whole whatever the cache dropped since.
  EXPECT_EQ(rebuilt->x, kept[0]->x);
  ExpectAsBuilt(p, *kept[0], "an entry the cache dropped");
}

}  // namespace
}  // namespace sensor::imaging

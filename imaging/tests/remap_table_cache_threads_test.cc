// The shared remap tables under model opens on many threads at once: every thread gets complete
// tables of its own calibration, while the cache keeps fewer entries than there are
// calibrations, so entries are found, built and dropped at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "imaging/processing_profile.h"
#include "imaging/remap_table_cache.h"
#include "imaging/remap_tables.h"
#include "platform/thread.h"

namespace sensor::imaging {
namespace {

// The built-in grid with a small output, so each build is cheap even under the sanitizers.
ProcessingProfile SmallProfile(int offset) {
  ProcessingProfile p;
  GetDefaultProcessingProfile(&p);
  p.output_width = 24;
  p.output_height = 16;
  p.offset_x = offset;
  return p;
}

bool SameTables(const RemapTables& a, const RemapTables& b) {
  return a.width == b.width && a.height == b.height && a.x.size() == b.x.size() &&
         a.y.size() == b.y.size() &&
         std::memcmp(a.x.data(), b.x.data(), a.x.size() * sizeof(float)) == 0 &&
         std::memcmp(a.y.data(), b.y.data(), a.y.size() * sizeof(float)) == 0;
}

TEST(RemapTableCacheThreadsTest, OpensOnManyThreadsGetTheirOwnCalibrationsTables) {
  constexpr int kThreads = 6;
  constexpr int kCalibrations = static_cast<int>(RemapTableCache::kEntries) + 2;
  constexpr int kRounds = 20;
  std::vector<RemapTables> expected(kCalibrations);
  for (int c = 0; c < kCalibrations; ++c)
    ASSERT_TRUE(BuildRemapTables(SmallProfile(c), &expected[c]));

  RemapTableCache cache;
  std::atomic<int> waiting{kThreads};
  std::atomic<int> wrong{0};
  {
    std::vector<platform::Thread> threads(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      threads[t].Start([&, t](std::stop_token) {
        waiting.fetch_sub(1);
        while (waiting.load() > 0) {
        }
        for (int round = 0; round < kRounds; ++round) {
          const int c = (t + round) % kCalibrations;
          const auto tables = cache.Find(SmallProfile(c));
          if (tables == nullptr || !SameTables(*tables, expected[c])) wrong.fetch_add(1);
        }
      });
    }
  }
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GE(cache.builds(), static_cast<uint64_t>(kCalibrations));
}

}  // namespace
}  // namespace sensor::imaging

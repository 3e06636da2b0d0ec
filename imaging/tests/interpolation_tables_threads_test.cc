// The weight tables are built on first use; threads that race to that first use must all get
// the one complete table.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "imaging/interpolation_tables.h"
#include "platform/thread.h"

namespace sensor::imaging {
namespace {

TEST(InterpolationTablesThreadsTest, FirstUseFromManyThreadsBuildsOneTable) {
  constexpr int kThreads = 8;
  std::atomic<int> waiting{kThreads};
  std::vector<const void*> bspline(kThreads), lanczos(kThreads);
  std::vector<double> sums(kThreads);
  {
    std::vector<platform::Thread> threads(kThreads);
    for (int i = 0; i < kThreads; ++i) {
      threads[i].Start([&, i](std::stop_token) {
        // Start together so the first calls overlap.
        waiting.fetch_sub(1);
        while (waiting.load() > 0) {
        }
        const BSplineRow& row = BSplineRowFor(0.25f);
        const double flat[5] = {10, 10, 10, 10, 10};
        sums[i] = row[0] + row[1] + row[2] + row[3] + LanczosInterpolate5(flat, 0.5);
        bspline[i] = &BSplineWeights();
        lanczos[i] = &LanczosWindow();
      });
    }
  }  // threads join here
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(bspline[i], bspline[0]);
    EXPECT_EQ(lanczos[i], lanczos[0]);
    EXPECT_NEAR(sums[i], 11.0, 1e-6);
  }
}

}  // namespace
}  // namespace sensor::imaging

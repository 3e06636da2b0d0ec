// The exposure table shared by the capture worker and command 103: a
// change on another thread while frames are packed.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "diag/quillon/shared_exposure_table.h"

namespace diag::quillon {
namespace {

ExposureTable Table(uint16_t advanced, uint16_t normal_high) {
  ExposureTable t;
  t.advanced = {advanced, 0, 0};
  t.normal_high = {normal_high, 0, 0};
  return t;
}

// Command 103 on another thread changes the table while frames are packed:
// every packet is the table before or after a change, never a mix.
TEST(SharedExposureTableThreads, PacketsCarryWholeTables) {
  SharedExposureTable shared(Table(100, 100));
  std::atomic<bool> done = false;
  std::thread changer([&] {
    for (uint16_t v = 101; v < 3000; ++v) shared.Set(Table(v, v));
    done = true;
  });
  int torn = 0;
  while (!done) {
    const ExposureTable t = shared.Get();
    if (t.advanced.exposure != t.normal_high.exposure) ++torn;
  }
  changer.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace diag::quillon

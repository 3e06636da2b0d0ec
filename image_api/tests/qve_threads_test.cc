// Handles made, used and deleted on several threads at once: the registry
// must keep each thread's handles apart and refuse the deleted ones.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "image_api/qve_api.h"
#include "image_api/tests/test_decoders.h"

namespace image_api {
namespace {

constexpr int kThreads = 4;
constexpr int kRounds = 50;

TEST(QveThreadsTest, HandlesOnManyThreads) {
  const auto image = testing::RidgeImage(32, 24);
  // The workers count failed steps here instead of asserting, and the main thread checks the total
  // once they have all ended.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the thread runs. The image and the
    // counter are shared by reference and outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        void* handle = nullptr;
        if (QVE_Create(&handle) != kQveOk) ++failures;
        // Each thread stores its own size, 256, 288, 320 or 352, so a value that came from another
        // thread's handle shows up in the comparison below.
        const int size = 256 + 32 * t;
        if (QVE_SetParameter(handle, kQveParameterTemplateSize, &size) != kQveOk) ++failures;
        std::vector<uint8_t> out(8192);
        int length = 0;
        if (QVE_GetImageBufferToJPEGImageBuffer(handle, image.data(), 32, 24, out.data(),
                                                static_cast<int>(out.size()), &length) != kQveOk) {
          ++failures;
        }
        int stored = 0;
        if (QVE_GetParameter(handle, kQveParameterTemplateSize, &stored, sizeof stored) != kQveOk ||
            stored != size) {
          ++failures;
        }
        if (QVE_Delete(handle) != kQveOk) ++failures;
        if (QVE_Delete(handle) != kQveInvalidParameters) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace image_api

// Two first quality calls on different threads load the module once.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "platform/dynamic_library.h"
#include "platform/thread.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/nfiq/nfiq2_module_name.h"
#include "scanner_api/quality/nfiq2_module.h"

namespace scanner_api {
namespace {

TEST(Nfiq2ModuleThreadsTest, ConcurrentFirstLoadsInitialiseOnce) {
  // Paths joined as paths: GCC 12 reads `std::string + "..."` here as a copy
  // past the string's end (-Warray-bounds), wrongly.
  const std::filesystem::path modules = std::filesystem::path(NFIQ2_TEST_MODULES) / "threads";
  const std::string folder = modules.string();
  const std::string file = (modules / scanner_api::nfiq::kNfiq2ModuleFileName).string();
  Nfiq2Module module;
  constexpr int kThreads = 4;
  std::array<int, kThreads> loaded{};
  std::array<int, kThreads> scored{};
  std::array<platform::Thread, kThreads> threads;
  const unsigned char image[1] = {5};
  for (int i = 0; i < kThreads; ++i) {
    threads[i].Start([&, i](std::stop_token) {
      loaded[i] = module.Load(folder);
      int score = 0;
      scored[i] = module.Score(image, 1, 1, &score) == 0 ? score : -1;
    });
  }
  for (platform::Thread& t : threads) t.Join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(loaded[i], QVS_OK);
    EXPECT_EQ(scored[i], 75);
  }
  platform::DynamicLibrary library;
  ASSERT_TRUE(library.Open(file));
  EXPECT_EQ(library.Function<int (*)()>("NqsTestInitCalls")(), 1);
}

}  // namespace
}  // namespace scanner_api

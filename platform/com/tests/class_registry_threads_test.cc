// Writers of one hive on several threads (each its own lock-file handle, as
// separate processes would be) never lose each other's values.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/com/tests/registry_folder.h"

namespace platform::com {
namespace {

TEST(ClassRegistryThreads, ConcurrentWritersKeepEveryValue) {
  testing::RegistryFolder folder;
  const ClassRegistry registry(folder.files());
  constexpr int kThreads = 3, kValues = 20;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kValues; ++i) {
        const std::string key = "CLSID\\{" + std::to_string(t) + "-" + std::to_string(i) + "}";
        EXPECT_TRUE(registry.Write(RegistryHive::kUser, key, "", std::to_string(t * 100 + i)));
        EXPECT_TRUE(registry.Read(key, "").has_value()) << "readers see whole hives";
      }
    });
  }
  for (auto& w : writers) w.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kValues; ++i) {
      const std::string key = "CLSID\\{" + std::to_string(t) + "-" + std::to_string(i) + "}";
      EXPECT_EQ(registry.Read(key, ""), std::to_string(t * 100 + i)) << key;
    }
  }
}

}  // namespace
}  // namespace platform::com

// Frame-reading threads dump while another thread switches the log mode:
// the switch is read atomically and each file written is whole.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/dump_image_hook.h"
#include "scanner_api/logging/image_dump.h"
#include "scanner_api/logging/log_configuration.h"
#include "scanner_api/logging/tests/scratch_folder.h"

namespace scanner_api {
namespace {

TEST(ImageDumpThreads, FramesDumpWhileTheModeChanges) {
  testing::ScratchWorkingFolder folder;
  InstallImageDumpHook();
  std::atomic<bool> stop{false};
  std::vector<std::thread> frame_threads;
  for (int t = 0; t < 2; ++t) {
    frame_threads.emplace_back([&, t] {
      std::vector<uint8_t> frame(64 * 48, static_cast<uint8_t>(t * 50));
      for (int n = 0; !stop.load(); n = (n + 1) % 8) {
        platform::DumpImage(frame.data(), 64, 48, "ei_a_%05d_%d.ebm", n, t);
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(ApplyLogMode(7), 0);
    ASSERT_EQ(ApplyLogMode(i % 2 == 0 ? 3 : 9), i % 2 == 0 ? 0 : -1);
  }
  ASSERT_EQ(ApplyLogMode(7), 0);
  // Let the frame threads dump under the final mode: wait until a file shows up rather than for
  // a stretch of time they may not get on a loaded machine (bounded only against a hang).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  const auto any_file = [] {
    std::error_code error;
    std::filesystem::directory_iterator it("ilog", error);
    return !error && it != std::filesystem::directory_iterator();
  };
  while (!any_file() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stop = true;
  for (auto& t : frame_threads) t.join();
  ASSERT_EQ(ApplyLogMode(0), 0);
  platform::SetImageDumpWriter(nullptr);
  const size_t whole = (3 + 1078 + 64 * 48 + 31) / 32 * 32;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator("ilog")) {
    EXPECT_EQ(entry.file_size(), whole) << entry.path();
    ++files;
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace scanner_api

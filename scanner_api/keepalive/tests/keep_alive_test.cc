// The keep-alive's threads: none without a device; with a counting device
// the render thread clears it until Stop, which ends both threads; a
// library that runs one ends its threads before dlclose returns.
#include "scanner_api/keepalive/keep_alive.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace scanner_api::keepalive {
namespace {

// Threads of this process now.
int TaskCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

// The count before a test's threads start. A first thread makes a
// sanitizer's runtime start its own helper thread; that one is started here
// so it is counted on both sides.
int BaselineTaskCount() {
  std::thread([] {}).join();
  return TaskCount();
}

// Polls `done` for up to ten seconds of real time (threads of their own must
// get there; the bound only keeps a broken build from hanging).
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 10000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

struct DeviceLog {
  std::atomic<int> made{0};
  std::atomic<int> live{0};
  std::atomic<int> clears{0};
  std::atomic<int> width{0};
  std::atomic<int> height{0};
  std::atomic<bool> wrong_clear{false};
};

class CountingDevice : public RenderDevice {
 public:
  explicit CountingDevice(DeviceLog& log) : log_(log) { ++log_.live; }
  ~CountingDevice() override { --log_.live; }
  void Clear(uint32_t color, float depth, uint32_t stencil) override {
    if (color != kClearColor || depth != kClearDepth || stencil != kClearStencil) {
      log_.wrong_clear = true;
    }
    ++log_.clears;
  }

 private:
  DeviceLog& log_;
};

RenderDeviceFactory CountingFactory(DeviceLog& log) {
  return [&log](int width, int height) -> std::unique_ptr<RenderDevice> {
    log.width = width;
    log.height = height;
    ++log.made;
    return std::make_unique<CountingDevice>(log);
  };
}

TEST(KeepAliveTest, WithoutADeviceNoThreadKeepsRunning) {
  const int before = BaselineTaskCount();
  std::atomic<int> asked{0};
  KeepAlive keep_alive([&](int, int) -> std::unique_ptr<RenderDevice> {
    ++asked;
    return SystemRenderDeviceFactory()(kWindowSide, kWindowSide);
  });
  keep_alive.Start();
  EXPECT_TRUE(Eventually([&] { return asked.load() == 1 && TaskCount() == before; }))
      << "the message thread ends by itself";
  EXPECT_FALSE(keep_alive.running());
  keep_alive.Stop();
  keep_alive.Stop();
  EXPECT_EQ(TaskCount(), before);
}

TEST(KeepAliveTest, CountingDeviceIsClearedUntilStopEndsBothThreads) {
  const int before = BaselineTaskCount();
  DeviceLog log;
  KeepAlive keep_alive(CountingFactory(log));
  keep_alive.Start();
  ASSERT_TRUE(Eventually([&] { return log.clears.load() >= 5; }));
  EXPECT_TRUE(keep_alive.running());
  EXPECT_EQ(log.made.load(), 1);
  EXPECT_EQ(log.width.load(), kWindowSide);
  EXPECT_EQ(log.height.load(), kWindowSide);
  EXPECT_FALSE(log.wrong_clear.load());
  EXPECT_EQ(TaskCount(), before + 2) << "a message thread and a render thread";

  keep_alive.Stop();
  EXPECT_FALSE(keep_alive.running());
  EXPECT_EQ(log.live.load(), 0) << "the device is released";
  EXPECT_TRUE(Eventually([&] { return TaskCount() == before; }));
  const int cleared = log.clears.load();

  keep_alive.Stop();  // a second stop does nothing
  EXPECT_EQ(log.clears.load(), cleared);
  EXPECT_EQ(TaskCount(), before);

  // Loaded again, it runs again.
  keep_alive.Start();
  ASSERT_TRUE(Eventually([&] { return log.clears.load() > cleared; }));
  keep_alive.Stop();
  EXPECT_EQ(log.made.load(), 2);
  EXPECT_EQ(log.live.load(), 0);
}

// Unloading while the device is still being made: Stop neither hangs nor
// leaves a render thread behind.
TEST(KeepAliveTest, StopWhileTheDeviceIsBeingMade) {
  const int before = BaselineTaskCount();
  DeviceLog log;
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false;
  bool release = false;
  KeepAlive keep_alive([&](int width, int height) -> std::unique_ptr<RenderDevice> {
    std::unique_lock lock(mutex);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return CountingFactory(log)(width, height);
  });
  keep_alive.Start();
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return entered; });
  }
  std::thread stopper([&] { keep_alive.Stop(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  stopper.join();
  EXPECT_FALSE(keep_alive.running());
  EXPECT_EQ(log.live.load(), 0);
  EXPECT_TRUE(Eventually([&] { return TaskCount() == before; }));
}

TEST(KeepAliveTest, UnloadingALibraryEndsItsThreadsFirst) {
  const int before = BaselineTaskCount();
  void* library = dlopen(KEEPALIVE_TEST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto clears = reinterpret_cast<int (*)()>(dlsym(library, "KeepAliveTestClears"));
  auto running = reinterpret_cast<int (*)()>(dlsym(library, "KeepAliveTestRunning"));
  ASSERT_NE(clears, nullptr);
  ASSERT_NE(running, nullptr);
  ASSERT_TRUE(Eventually([&] { return clears() >= 3; }));
  EXPECT_EQ(running(), 1);
  EXPECT_EQ(TaskCount(), before + 2);

  ASSERT_EQ(dlclose(library), 0);
  EXPECT_EQ(dlopen(KEEPALIVE_TEST_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr)
      << "the library is unloaded";
  // Both threads were joined inside dlclose (had they run on, they would
  // have faulted in the unmapped code); the system removes joined threads'
  // entries a moment later.
  EXPECT_TRUE(Eventually([&] { return TaskCount() == before; }));
}

}  // namespace
}  // namespace scanner_api::keepalive

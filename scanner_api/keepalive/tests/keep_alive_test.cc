// The keep-alive's threads: none without a device; with a counting device
// the render thread clears it until Stop, which ends both threads; a
// library that runs one ends its threads before dlclose returns.
#include "scanner_api/keepalive/keep_alive.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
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

// Polls `done` for up to ten seconds of real time (threads of their own must
// get there; the bound only keeps a broken build from hanging).
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 10000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// The count before a test's threads start. A first thread makes a
// sanitizer's runtime start its own helper thread; that one is started here
// so it is counted on both sides. The thread that starts it is joined, but
// the system removes a joined thread's entry only a moment later (on a busy
// machine, a long moment), and counted then it would make every later count
// look one thread short: the count waits for that entry to go.
int BaselineTaskCount() {
  std::atomic<pid_t> helper{0};
  std::thread([&] { helper = gettid(); }).join();
  const std::filesystem::path entry =
      std::filesystem::path("/proc/self/task") / std::to_string(helper.load());
  EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists(entry); }));
  return TaskCount();
}

// The process's threads and, by the names it gives them, the keep-alive's.
// A thread's name is set by the one that started it, just after the start,
// and /proc keeps a joined thread a moment longer: callers wait for the
// counts they expect rather than reading them once.
struct Threads {
  int all = 0;
  int message = 0;
  int render = 0;
  bool operator==(const Threads&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Threads& threads) {
  return out << threads.all << " threads, " << threads.message << " message, " << threads.render
             << " render";
}

Threads ThreadsNow() {
  // The system keeps a thread's name to 15 characters.
  const std::string message = std::string(kMessageThreadName).substr(0, 15);
  const std::string render = std::string(kRenderThreadName).substr(0, 15);
  Threads threads;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ++threads.all;
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);  // nothing when the thread has just gone
    threads.message += name == message;
    threads.render += name == render;
  }
  return threads;
}

// Waits for the threads to be `expected`; says what it saw last otherwise.
testing::AssertionResult ThreadsBecome(const Threads& expected) {
  Threads seen;
  if (Eventually([&] {
        seen = ThreadsNow();
        return seen == expected;
      })) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "expected " << expected << ", seen " << seen;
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
  EXPECT_TRUE(ThreadsBecome({.all = before + 2, .message = 1, .render = 1}))
      << "a message thread and a render thread";

  keep_alive.Stop();
  EXPECT_FALSE(keep_alive.running());
  EXPECT_EQ(log.live.load(), 0) << "the device is released";
  EXPECT_TRUE(ThreadsBecome({.all = before})) << "Stop ends both threads";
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
  EXPECT_TRUE(ThreadsBecome({.all = before + 2, .message = 1, .render = 1}));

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

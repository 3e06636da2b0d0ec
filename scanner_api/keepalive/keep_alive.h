// KeepAlive: keeps a small graphics device busy while the library is
// loaded. Started at load on a thread of its own (the message thread, which
// owns the hidden 48 x 48 window "Dummy Dx"), it makes the device and, when
// there is one, starts a render thread that clears the device every
// millisecond while the running flag is set. A system without the device
// (Linux: always) simply goes without it: the message thread ends at once
// and nothing keeps running. Independent of QVS_Init and QVS_Uninit.
//
// Ending (at unload): Stop clears the flag; the render thread leaves its
// loop, releases the device and asks the message thread to destroy the
// window, whose destruction ends the message loop; Stop waits for both
// threads, so none outlives the library's code. A second Stop does nothing.
//
// Thread-safety: Start and Stop from the loading/unloading thread; running()
// from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/clock.h"
#include "platform/thread.h"
#include "scanner_api/keepalive/render_device.h"

namespace scanner_api::keepalive {

inline constexpr const char* kWindowClassName = "Dummy Dx";
inline constexpr const char* kWindowTitle = "Dummy Dx";
inline constexpr int kWindowSide = 48;
inline constexpr uint32_t kClearColor = 0xFF0000FF;
inline constexpr float kClearDepth = 1.0f;
inline constexpr uint32_t kClearStencil = 0;
inline constexpr uint32_t kRenderPauseMs = 1;
// The threads' names, as debuggers and /proc show them (Linux keeps the
// first 15 characters).
inline constexpr const char* kMessageThreadName = "keepalive-msg";
inline constexpr const char* kRenderThreadName = "keepalive-render";

class KeepAlive {
 public:
  explicit KeepAlive(RenderDeviceFactory factory, platform::Clock& clock = platform::SystemClock());
  // Stops (the owner going away is an unload).
  ~KeepAlive();
  KeepAlive(const KeepAlive&) = delete;
  KeepAlive& operator=(const KeepAlive&) = delete;

  // Starts the message thread; does not wait for it. Nothing when a message
  // thread was started and not stopped.
  void Start();
  // Ends both threads and waits for them.
  void Stop();

  // The running flag: set while the render thread clears the device.
  bool running() const { return running_.load(); }

 private:
  void RunMessageThread();
  void RunRenderThread();
  // The render thread's request that the window be destroyed on its own
  // (the message) thread.
  void PostDestroyWindow();
  // The window's message loop: returns once the window was destroyed.
  void RunMessageLoop();

  RenderDeviceFactory factory_;
  platform::Clock& clock_;
  std::atomic<bool> running_{false};
  std::unique_ptr<RenderDevice> device_;  // the render thread's alone once it runs

  std::mutex mutex_;  // guards the members below
  std::condition_variable window_cv_;
  bool destroy_posted_ = false;
  bool stopping_ = false;
  bool render_started_ = false;
  bool message_started_ = false;

  platform::Thread render_thread_;
  platform::Thread message_thread_;
};

// The library's keep-alive on the system's device factory.
KeepAlive& ProcessKeepAlive();
// Run by the library's load-time initialisation and unload-time clean-up.
void StartKeepAlive();
void StopKeepAlive();

// Starts a keep-alive when constructed and stops it when destroyed: a
// shared library holds one as a static object, so its load starts the
// threads and its unload (dlclose, or process exit) ends them before the
// library's code goes away.
class ScopedKeepAlive {
 public:
  explicit ScopedKeepAlive(KeepAlive& keep_alive) : keep_alive_(keep_alive) { keep_alive_.Start(); }
  ~ScopedKeepAlive() { keep_alive_.Stop(); }
  ScopedKeepAlive(const ScopedKeepAlive&) = delete;
  ScopedKeepAlive& operator=(const ScopedKeepAlive&) = delete;

 private:
  KeepAlive& keep_alive_;
};

}  // namespace scanner_api::keepalive

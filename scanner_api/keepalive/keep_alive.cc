#include "scanner_api/keepalive/keep_alive.h"

#include <utility>

namespace scanner_api::keepalive {

KeepAlive::KeepAlive(RenderDeviceFactory factory, platform::Clock& clock)
    : factory_(std::move(factory)), clock_(clock) {}

KeepAlive::~KeepAlive() { Stop(); }

void KeepAlive::Start() {
  std::lock_guard hold(mutex_);
  if (message_started_) return;
  stopping_ = false;
  destroy_posted_ = false;
  message_started_ =
      message_thread_.Start([this](std::stop_token) { RunMessageThread(); }, kMessageThreadName);
}

void KeepAlive::RunMessageThread() {
  {
    std::lock_guard hold(mutex_);
    if (render_started_) return;
  }
  // The window exists only as this thread's message queue; the device is
  // made for its size.
  std::unique_ptr<RenderDevice> device = factory_ ? factory_(kWindowSide, kWindowSide) : nullptr;
  if (!device) return;  // no graphics device: go without
  {
    std::lock_guard hold(mutex_);
    if (stopping_) return;  // unloaded while the device was being made
    device_ = std::move(device);
    // The flag is set before the render thread starts, so its first look
    // finds it set rather than ending the loop at once.
    running_ = true;
    render_started_ =
        render_thread_.Start([this](std::stop_token) { RunRenderThread(); }, kRenderThreadName);
    if (!render_started_) {
      running_ = false;
      device_.reset();
      return;
    }
  }
  RunMessageLoop();
}

void KeepAlive::RunRenderThread() {
  while (running_.load()) {
    device_->Clear(kClearColor, kClearDepth, kClearStencil);
    clock_.SleepMs(kRenderPauseMs);
  }
  device_.reset();
  PostDestroyWindow();
}

void KeepAlive::PostDestroyWindow() {
  {
    std::lock_guard hold(mutex_);
    destroy_posted_ = true;
  }
  window_cv_.notify_all();
}

void KeepAlive::RunMessageLoop() {
  std::unique_lock lock(mutex_);
  window_cv_.wait(lock, [this] { return destroy_posted_; });
  // The window's destruction ends the loop and clears the flag.
  running_ = false;
}

void KeepAlive::Stop() {
  bool render = false;
  bool message = false;
  {
    std::lock_guard hold(mutex_);
    // From here the message thread starts no render thread, so the two
    // flags below stay as read.
    stopping_ = true;
    running_ = false;
    render = render_started_;
    message = message_started_;
  }
  if (render) render_thread_.Join();
  if (message) message_thread_.Join();
  std::lock_guard hold(mutex_);
  render_started_ = false;
  message_started_ = false;
  running_ = false;
}

KeepAlive& ProcessKeepAlive() {
  static KeepAlive keep_alive(SystemRenderDeviceFactory());
  return keep_alive;
}

void StartKeepAlive() { ProcessKeepAlive().Start(); }

void StopKeepAlive() { ProcessKeepAlive().Stop(); }

}  // namespace scanner_api::keepalive

// Fixture of the capture-thread tests: transports opened on the last device
// plugged (virtual scanners or the stand-in), on a fake clock, and a wait
// in real time for what the threads do.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "transport/frame_pair/dk_u600.h"
#include "transport/frame_pair/dk_u700.h"
#include "transport/frame_pair/tests/frame_pair_fixture.h"

namespace transport::test_support {

// Real time, generous: the thread sanitizer slows the per-pixel work of the
// devices and the detectors a great deal.
inline bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class CaptureFixture : public ::testing::Test, public FramePairFixture {
 protected:
  CaptureFixture() : FramePairFixture(clock_) {}

  template <typename T>
  std::unique_ptr<T> OpenLast() {
    auto t = std::make_unique<T>(nullptr, manager_, clock_);
    EXPECT_EQ(t->Open(static_cast<int>(bus_->Enumerate().size()) - 1), 1);
    bus_->ClearRequests();
    return t;
  }
  std::unique_ptr<CDkU600> Open5(PresenceScript script, int pairs = -1) {
    device5_ = Plug5(Options5(std::move(script)));
    if (pairs >= 0) StopAfter(*device5_, pairs);
    return OpenLast<CDkU600>();
  }
  // The stand-in scanner (see PlugScripted), with a finger from `pair` on:
  // stream confirmations on the virtual scanners depend on whether their
  // frame means repeat, a matter of the scene.
  template <typename T>
  std::unique_ptr<T> OpenScripted(int pair, int pairs, const char* serial, bool frozen = false) {
    std::vector<bool> fingers(static_cast<size_t>(pair), false);
    fingers.push_back(true);
    scripted_ =
        PlugScripted({.model = std::is_same_v<T, CDkU700> ? ScriptedFramePairDevice::Model::kType7
                                                          : ScriptedFramePairDevice::Model::kType5,
                      .fingers = fingers,
                      .pairs_before_stall = static_cast<uint64_t>(pairs),
                      .serial = serial,
                      .frozen = frozen});
    return OpenLast<T>();
  }
  std::unique_ptr<CDkU700> Open7(PresenceScript script, int pairs = -1) {
    device7_ = Plug7(Config7(std::move(script)));
    if (pairs >= 0) StopAfter(*device7_, pairs);
    return OpenLast<CDkU700>();
  }
  void UnplugLast() {
    bus_->Unplug(ids_.back());
    ids_.pop_back();
    bus_->ClearRequests();
  }
  static bool Ended(const FramePairTransport& t) { return t.run_flag() == 0; }

  platform::FakeClock clock_;
  std::shared_ptr<Type5Device> device5_;
  std::shared_ptr<Type7Device> device7_;
  std::shared_ptr<ScriptedFramePairDevice> scripted_;
};

}  // namespace transport::test_support

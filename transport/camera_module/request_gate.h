// RequestGate: what a camera-module transport knows of its device's pace,
// and the gate its requests pass. A request the device answered (or failed)
// only after kSlowMs or more marks the device as slow; while it is slow and
// the owner's stop check says the capture the requests serve is to end,
// every further request is refused at once without going out. A capture on a
// device that answers late, yet within each request's timeout, thus ends
// within its timeout and the one request under way then, and an abort within
// that request, however many requests the capture still had in mind; a
// device that answers at once is sent every request as before.
//
// Thread-safety: the stop check is set before the transport is used; the
// slow mark may be read from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <utility>

#include "platform/clock.h"

namespace transport::camera_module {

class RequestGate {
 public:
  // Half the shortest control timeout of the back ends (1 s): a refusal
  // comes far sooner, a request left unanswered no sooner.
  static constexpr platform::Millis kSlowMs = 500;
  // True once the requests are to stop (the capture was aborted or its time
  // is up). An empty one never is.
  using Stop = std::function<bool()>;

  explicit RequestGate(platform::Clock& clock) : clock_(clock) {}

  void SetStop(Stop stop) { stop_ = std::move(stop); }
  // Whether the last request that went out took kSlowMs or more (false
  // before any).
  bool slow() const { return slow_.load(); }
  // Whether requests are refused now.
  bool closed() const { return slow_.load() && stop_ && stop_(); }

  // Runs `request` (which returns its result) unless the gate is closed: 0
  // at once then, and the slow mark stays.
  template <typename Request>
  int Pass(Request request) {
    if (closed()) return 0;
    const platform::Millis start = clock_.NowMs();
    const int result = request();
    slow_ = clock_.NowMs() - start >= kSlowMs;
    return result;
  }

 private:
  platform::Clock& clock_;
  Stop stop_;
  std::atomic<bool> slow_{false};
};

}  // namespace transport::camera_module

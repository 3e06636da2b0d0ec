// FrameStepStops: the stop rules of the frame steps of one frame-pair capture, for every model
// whose caller polls frame steps while a capture thread fills the ring. A step stops on the
// caller's stop condition; once the capture thread has ended, the sixth step in a row that finds
// it gone stops the capture and drops that step's frame, so the pairs the thread left in the ring
// are still handed out first.
//
// Thread-safety: none; one object per kind of frame step, used by the thread that polls them.
#pragma once

namespace sensor::frame_pair {

// Steps in a row that may find the capture thread ended before the capture gives up.
inline constexpr int kMaxThreadGoneSteps = 5;

class FrameStepStops {
 public:
  // What a step reports after its frame.
  struct Outcome {
    bool stop = false;
    // False when the capture gives up: the step reports no frame, even one it yielded.
    bool frame_stands = true;
  };

  // `stop_restarts_count`: a step that reports a stop also restarts the count of steps that
  // found the thread gone (FramePairTraits::stop_restarts_thread_gone_count).
  explicit FrameStepStops(bool stop_restarts_count) : stop_restarts_count_(stop_restarts_count) {}

  // A new capture: no step has found the thread gone.
  void Restart() { thread_gone_steps_ = 0; }

  // The rules after one step. `stopping` is the caller's stop condition; `thread_running` is
  // asked only when the step does not stop.
  template <typename ThreadRunning>
  [[nodiscard]] Outcome After(bool stopping, ThreadRunning&& thread_running) {
    if (stopping) {
      if (stop_restarts_count_) thread_gone_steps_ = 0;
      return {.stop = true, .frame_stands = true};
    }
    if (thread_running()) {
      thread_gone_steps_ = 0;
      return {};
    }
    // The end of the capture thread is noticed only after a few steps, so the pairs it left in
    // the ring are still handed out.
    if (++thread_gone_steps_ > kMaxThreadGoneSteps) return {.stop = true, .frame_stands = false};
    return {};
  }

 private:
  const bool stop_restarts_count_;
  int thread_gone_steps_ = 0;
};

}  // namespace sensor::frame_pair

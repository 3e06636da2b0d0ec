// The type-3 fake-finger judgement: the per-level settings of the analysis,
// the counters the analysis thread fills during one capture, the verdict
// rules that turn them into live or fake, and the pipe check that keeps a
// first-generation device's "no finger tissue" byte from being waved through
// by quick retries.
#pragma once

#include <cstdint>

namespace sensor::type3 {

// Settings of one level index (0..3).
struct FakeLevelSettings {
  int frames_needed;         // analysed frames needed (more than)
  int stripe_threshold;      // stripe strength counted as a stripe
  int dark_block_threshold;  // dark blocks counted as a dark frame
  uint32_t pipe_window_ms;   // captures closer than this are quick retries
};

// Level index for a caller's level: the tables hold four levels, so levels
// above 3 use the strictest and negative ones the laxest.
int FakeLevelIndex(int level);

// Settings of FakeLevelIndex(level).
const FakeLevelSettings& FakeLevelSettingsFor(int level);

// What the analysis thread observed during one capture.
struct FakeCounters {
  int noisy_valley = 0;
  int dark_block = 0;
  int enclosed_gap = 0;
  int stripe = 0;
  int low_density = 0;
  int early_low_quality = 0;
  int low_quality = 0;
  int analysed_frames = 0;
  int previous_comparisons = 0;
  int drift = 0;
  int first_comparisons = 0;
  int contact = 0;
};

// The armed flag and quick-retry count of the first generation's pipe
// check; they live across captures.
class PipeCheck {
 public:
  // After every fake-finger capture: a byte above 0 or a pause longer than
  // the window re-arms it; a 0 byte within the window is one more quick
  // retry.
  void Update(int pipe_byte, uint32_t since_last_capture_ms, uint32_t window_ms);

  // The pipe rule fired on this capture; after more than one quick retry it
  // disarms so a live finger that keeps retrying is not refused forever.
  void Fired();

  bool armed() const { return armed_; }
  int quick_retries() const { return quick_retries_; }

 private:
  bool armed_ = true;
  int quick_retries_ = 0;
};

struct FakeJudgementInput {
  FakeCounters counters;
  int level = 0;       // the caller's level, not limited to 3
  int generation = 1;  // 1 or 2
  int pressure = 0;    // pressure verdict of generation 2: -1, 0 or 1
  int pipe_byte = 1;   // last byte read from the pipe (generation 1)
};

// True when the capture is judged fake. `pipe` is consulted (and may be
// disarmed) on generation 1 only.
bool JudgeFake(const FakeJudgementInput& input, PipeCheck* pipe);

}  // namespace sensor::type3

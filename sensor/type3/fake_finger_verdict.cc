#include "sensor/type3/fake_finger_verdict.h"

#include <algorithm>

namespace sensor::type3 {
namespace {

// Level 0 is the laxest level (its dark-block threshold is out of reach and
// it has no pipe window); its stripe threshold of 12 keeps it laxer than
// level 1's 9, so only a clearly stronger stripe than a live print ever
// shows is counted there.
constexpr FakeLevelSettings kLevels[4] = {
    {14, 12, 1000, 0},
    {4, 9, 15, 7000},
    {6, 9, 10, 3000},
    {10, 6, 5, 1000},
};

// Rules that do not depend on the generation.
bool CommonRulesFire(const FakeCounters& c, int level) {
  return c.noisy_valley > 3 || c.dark_block > 1 || c.enclosed_gap > 1 ||
         (level >= 2 && c.stripe > 3) || c.low_density > 0 ||
         (c.early_low_quality > 0 && c.low_quality < 3);
}

// The drift and comparison rules; `strict_level` is where they tighten.
bool ComparisonRulesFire(const FakeCounters& c, int level, int strict_level) {
  const int drift_limit = level >= strict_level ? 1 : 15;
  return c.drift > drift_limit || (level >= strict_level && c.previous_comparisons < 3) ||
         (level >= strict_level && c.first_comparisons < 3);
}

bool JudgeSecondGeneration(const FakeJudgementInput& input) {
  const FakeCounters& c = input.counters;
  if (input.pressure == -1) return true;
  if (input.pressure == 1) {
    // A pressure change that fits a finger outweighs everything but the
    // image's own signs of a fake.
    return c.noisy_valley > 3 || c.dark_block > 1 || c.enclosed_gap > 1 || c.stripe > 3;
  }
  return CommonRulesFire(c, input.level) || ComparisonRulesFire(c, input.level, 2) || c.contact > 0;
}

bool JudgeFirstGeneration(const FakeJudgementInput& input, PipeCheck* pipe) {
  const FakeCounters& c = input.counters;
  bool fake =
      CommonRulesFire(c, input.level) || ComparisonRulesFire(c, input.level, 3) || c.contact > 0;
  if (input.level >= 2 && input.pipe_byte == 0 && pipe != nullptr && pipe->armed()) {
    pipe->Fired();
    fake = true;
  }
  return fake;
}

}  // namespace

int FakeLevelIndex(int level) { return std::clamp(level, 0, 3); }

const FakeLevelSettings& FakeLevelSettingsFor(int level) { return kLevels[FakeLevelIndex(level)]; }

void PipeCheck::Update(int pipe_byte, uint32_t since_last_capture_ms, uint32_t window_ms) {
  if (pipe_byte > 0) {
    armed_ = true;
    quick_retries_ = 0;
  }
  if (pipe_byte == 0 && since_last_capture_ms < window_ms) ++quick_retries_;
  if (since_last_capture_ms > window_ms) {
    armed_ = true;
    quick_retries_ = 0;
  }
}

void PipeCheck::Fired() {
  if (quick_retries_ > 1) armed_ = false;
}

bool JudgeFake(const FakeJudgementInput& input, PipeCheck* pipe) {
  return input.generation == 2 ? JudgeSecondGeneration(input) : JudgeFirstGeneration(input, pipe);
}

}  // namespace sensor::type3

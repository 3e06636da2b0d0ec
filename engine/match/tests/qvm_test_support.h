// Templates and clocks shared by the matcher API tests.
#pragma once

#include <atomic>
#include <functional>
#include <random>
#include <vector>

#include "engine/match/qvm_api.h"
#include "engine/match/testing/synthetic_fingers.h"
#include "platform/clock.h"

namespace engine::testing {

using Bytes = std::vector<uint8_t>;

// A genuine pair and an unrelated template, as compact templates.
struct TemplateTrio {
  Bytes reference, mate, stranger;
};

inline TemplateTrio MakeTrio(uint32_t seed, uint8_t key = 100) {
  std::mt19937 rng(seed);
  const SyntheticFinger finger = MakeFinger(&rng, 40);
  TemplateTrio t;
  t.reference = ToCompactTemplate(MakeImpression(finger, ImpressionParams{}, &rng), key);
  t.mate = ToCompactTemplate(MakeImpression(finger, TypicalImpression(&rng), &rng), key);
  t.stranger = ToCompactTemplate(MakeStrangerImpression(&rng, 40), key);
  return t;
}

// Impostor templates with key bytes `key`.
inline std::vector<Bytes> MakeStrangers(int n, uint32_t seed, uint8_t key = 100) {
  // A seed stream apart from MakeTrio's, so no stranger is a trio's finger.
  std::mt19937 rng(seed * 2654435761u + 97);
  std::vector<Bytes> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(ToCompactTemplate(MakeStrangerImpression(&rng, 30 + i % 20), key));
  }
  return out;
}

struct GalleryView {
  std::vector<const uint8_t*> pointers;
  std::vector<int> sizes;
  explicit GalleryView(const std::vector<Bytes>& gallery) {
    for (const Bytes& b : gallery) {
      pointers.push_back(b.empty() ? nullptr : b.data());
      sizes.push_back(static_cast<int>(b.size()));
    }
  }
  int count() const { return static_cast<int>(pointers.size()); }
};

// A clock that moves `step` ms each time it is read and calls `on_read`
// (with the read count) first, so a test can act at a known point of an
// identification.
class SteppingClock final : public platform::Clock {
 public:
  explicit SteppingClock(platform::Millis step = 0) : step_(step) {}
  platform::Millis NowMs() const override {
    const int reads = ++reads_;
    if (on_read) on_read(reads);
    return now_ += step_;
  }
  void SleepMs(uint32_t ms) override { now_ += ms; }
  bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                 platform::Millis, const std::function<bool()>& ready) override {
    cv.wait(lock, ready);
    return true;
  }
  int reads() const { return reads_.load(); }
  std::function<void(int)> on_read;

 private:
  const platform::Millis step_;
  mutable std::atomic<platform::Millis> now_{1000};
  mutable std::atomic<int> reads_{0};
};

// Handle that is deleted at the end of the scope.
class Matcher {
 public:
  Matcher();
  explicit Matcher(platform::Clock& clock);
  ~Matcher() { QVM_Delete(handle_); }
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;
  void* get() const { return handle_; }
  void Set(int id, int value) { QVM_SetParameter(handle_, id, &value); }

 private:
  void* handle_ = nullptr;
};

}  // namespace engine::testing

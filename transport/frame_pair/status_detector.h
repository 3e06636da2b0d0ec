// StatusDetector: finger detection from the two status values the type-5
// device reports with each A frame, without reading an image. Each value
// keeps a short history whose middle value (after one bubble pass) is
// compared against a slowly falling baseline; a rise by more than half of
// the learnt peak distance (kept between 30 and 40) reads as a finger.
//
// Not thread-safe: owned by the capture thread.
#pragma once

#include <array>
#include <cstdint>

namespace transport::frame_pair {

class StatusDetector {
 public:
  // Clears both histories, peaks and baselines.
  void Reset();
  // Feeds the two values of one pair; 1 when they show a finger, else 0.
  [[nodiscard]] int Feed(int first, int second);

 private:
  struct Channel {
    std::array<int, 5> history{};
    int baseline = 0;
    int peak = 0;
  };
  static void Append(Channel& channel, int value);
  [[nodiscard]] static int Middle(const Channel& channel);

  std::array<Channel, 2> channels_{};
};

}  // namespace transport::frame_pair

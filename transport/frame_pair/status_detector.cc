#include "transport/frame_pair/status_detector.h"

#include <algorithm>
#include <cstdlib>

namespace transport::frame_pair {

void StatusDetector::Reset() { channels_ = {}; }

void StatusDetector::Append(Channel& channel, int value) {
  std::rotate(channel.history.begin(), channel.history.begin() + 1, channel.history.end());
  channel.history.back() = value;
}

// One pass of neighbour swaps only: not a full sort, so a fresh history
// still holding zeros gives 0 for its first reads.
int StatusDetector::Middle(const Channel& channel) {
  std::array<int, 5> h = channel.history;
  for (int i = 0; i + 1 < 5; ++i)
    if (h[i] > h[i + 1]) std::swap(h[i], h[i + 1]);
  return h[2];
}

int StatusDetector::Feed(int first, int second) {
  Append(channels_[0], first);
  Append(channels_[1], second);
  const int q[2] = {Middle(channels_[0]), Middle(channels_[1])};

  if (channels_[0].baseline == 0) {
    channels_[0].baseline = q[0];
    channels_[1].baseline = q[1];
  } else {
    for (int c = 0; c < 2; ++c) {
      Channel& ch = channels_[c];
      ch.baseline = static_cast<int>(0.2 * std::min(q[c], ch.baseline) + 0.8 * ch.baseline);
    }
  }

  // Peaks learn only while both values move together, so a one-sided jump
  // (noise on one line) does not raise the threshold.
  if (std::abs((q[0] - channels_[0].baseline) - (q[1] - channels_[1].baseline)) < 30) {
    for (int c = 0; c < 2; ++c) {
      Channel& ch = channels_[c];
      ch.peak = ch.peak == 0 ? std::max(q[c], ch.peak)
                             : static_cast<int>(0.2 * std::max(q[c], ch.peak) + 0.8 * ch.peak);
    }
  }

  for (int c = 0; c < 2; ++c) {
    const Channel& ch = channels_[c];
    const int threshold = std::min(std::max(ch.peak - ch.baseline, 60), 80) / 2;
    if (q[c] - ch.baseline > threshold) return 1;
  }
  return 0;
}

}  // namespace transport::frame_pair

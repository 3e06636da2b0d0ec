// ReadoutWatch: how each readout of a sensor compares with the one read
// before it. A hung sensor whose readout still runs sends the same readout
// again, byte for byte, whatever lies on it now; a live sensor never does
// (its noise changes some pixels of every frame, even under a finger at
// rest). So a model lets a frame be judged a finger (flagged, captured) only
// on a readout that changed since the one before it, and where a run of
// readouts starts anew (a stream, or the images of one capture) the first
// readout has none before it and is not judged at all. Every model that
// reads its own frames keeps one watch per image path and feeds it the raw
// readout, before any processing that would make a repeated readout look
// new.
//
//   ReadoutWatch watch;
//   watch.Restart();                                  // a stream starts
//   if (watch.Read(raw) == ReadoutWatch::kChanged) ... // may be a live finger
//
// Thread-safety: none; the model's capture owns it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace sensor {

class ReadoutWatch {
 public:
  enum Compared {
    kFirst,     // no readout before it since the start or Restart
    kRepeated,  // the one before it again, byte for byte: a hung sensor
    kChanged,   // differs from the one before it
  };

  // Takes `readout` as the newest and tells how it compares with the one before it.
  Compared Read(std::span<const uint8_t> readout);
  // The next readout has none before it.
  void Restart() { last_.reset(); }

 private:
  // A 64-bit digest, not a copy: it outlives the capture's buffers. Two different readouts sharing
  // one is as good as never, and would cost one frame its judgement, nothing more.
  std::optional<uint64_t> last_;
};

}  // namespace sensor

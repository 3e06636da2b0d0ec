// BulkStream: the frames a device has queued on one bulk IN endpoint, served
// to reads as a USB device does.
//
// A read takes at most what it asks for and never crosses a frame boundary:
// the device ends a frame with a short packet, so a read longer than the rest
// of the frame comes back short, and the next read starts the next frame. A
// pipe reset drops everything queued. The queue is bounded: when the host
// does not read, the oldest frames are dropped (counted), as a device's
// buffer overruns, so a forgotten stream never grows without limit.
//
// A frozen stream plays a hung sensor whose readout still runs: it keeps
// sending the last image the host read, whatever the sensor sees now. Each
// frame pushed while frozen is replaced by the last frame of its kind that
// the host read whole, when that one has the same length (a frame of
// another length, a reply or a frame of another mode, passes as it is).
// Kinds keep apart the frames of different roles on one endpoint (a frame
// pair's A and N frames), so a frozen pair stays a pair. The last frame read
// is kept, not copied, when its read ends.
//
// Not thread-safe: the owning device guards it with its lock.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <vector>

namespace sim::vendor_device {

class BulkStream {
 public:
  explicit BulkStream(size_t max_frames = 4) : max_frames_(max_frames == 0 ? 1 : max_frames) {}

  void Push(std::vector<uint8_t> frame, int kind = 0);
  bool empty() const { return frames_.empty(); }
  // Bytes left of the frame being read (0 when nothing is queued).
  size_t RemainingInFrame() const;
  size_t queued_frames() const { return frames_.size(); }
  // Copies up to out.size() bytes of the current frame; returns the count.
  size_t Take(std::span<uint8_t> out);
  void Clear();
  size_t dropped_frames() const { return dropped_; }
  void Freeze(bool frozen) { frozen_ = frozen; }
  bool frozen() const { return frozen_; }

 private:
  struct Frame {
    std::vector<uint8_t> bytes;
    int kind = 0;
  };
  std::deque<Frame> frames_;
  // The last frame of each kind the host read whole: what a frozen stream
  // sends again.
  std::map<int, std::vector<uint8_t>> last_read_;
  bool frozen_ = false;
  size_t offset_ = 0;  // read position in frames_.front()
  size_t max_frames_;
  size_t dropped_ = 0;
};

}  // namespace sim::vendor_device

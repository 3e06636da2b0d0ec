// AcquisitionRing: the type-6 acquisition thread and the rings it fills, 50 frame pairs while it
// streams and 50 single frames while it previews. One thread and one run flag serve both, so a
// stream and a preview never run at once; each ring still keeps its own published index and its
// own record of the slot last handed out, so a reader of one ring never takes the other ring's
// progress for its own (a pair slot that no stream wrote is never handed out). Every slot starts
// zeroed: a pair's finger flag reads 0 until its thread writes it.
//
// The model supplies the loop (its stream or preview pass); the ring owns the thread, its run
// flag and the hand-out of slots, so the model's capture side reaches its frames through a few
// calls as a link's capture side would.
//
// Thread-safety: the acquisition thread writes the slot after the published one under that
// slot's lock and publishes it once complete (release); a reader on the caller's thread copies
// the newest slot under its lock when it is newer than the last one handed out, so a reader the
// thread has lapped never copies a half-written slot. Start, Stop and the hand-out run on the
// caller's thread; Running, index and the winding-down flag may be read from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

#include "platform/thread.h"

namespace sensor::type6 {

class AcquisitionRing {
 public:
  static constexpr int kSlots = 50;

  // Rings of `pair_bytes` and `frame_bytes` slots.
  AcquisitionRing(size_t pair_bytes, size_t frame_bytes);
  ~AcquisitionRing();
  AcquisitionRing(const AcquisitionRing&) = delete;
  AcquisitionRing& operator=(const AcquisitionRing&) = delete;

  // Starts `loop` on the thread with the rings emptied; false, with nothing changed, when a
  // thread runs already, and false with the run flag clear when the system refuses the thread.
  // The run flag is cleared when the loop returns.
  [[nodiscard]] bool Start(std::function<void(std::stop_token)> loop, const char* name);
  // Clears the run flag and waits for the thread; while it waits, WindingDown holds.
  void Stop();
  // Whether the loop is to go on: the run flag stands and no stop was requested.
  bool KeepsRunning(const std::stop_token& stop) const {
    return run_.load() != 0 && !stop.stop_requested();
  }
  bool Running() const { return run_.load() != 0; }
  bool WindingDown() const { return winding_down_.load(); }

  // The pair slot published last (-1: none yet).
  int index() const { return pair_ring_.index.load(std::memory_order_acquire); }
  // The preview frame slot published last (-1: none yet).
  int frame_index() const { return frame_ring_.index.load(std::memory_order_acquire); }
  // Forgets what was published in both rings (the slots keep their bytes).
  void Empty() {
    pair_ring_.index.store(-1);
    frame_ring_.index.store(-1);
  }
  // Whether a pair slot newer than the last one handed out is published.
  bool HasNew() const {
    const int published = index();
    return published >= 0 && published != pair_ring_.last_handed_out;
  }

  // The writer's side (the acquisition thread): the slot published last in its ring as it saw
  // it, the slots, their locks and the publication of a complete one.
  int WriterPairIndex() const { return pair_ring_.index.load(std::memory_order_relaxed); }
  int WriterFrameIndex() const { return frame_ring_.index.load(std::memory_order_relaxed); }
  uint8_t* Pair(int slot) { return pairs_.get() + static_cast<size_t>(slot) * pair_bytes_; }
  uint8_t* Frame(int slot) { return frames_.get() + static_cast<size_t>(slot) * frame_bytes_; }
  std::unique_lock<std::mutex> LockPair(int slot) {
    return std::unique_lock(pair_locks_[static_cast<size_t>(slot)]);
  }
  std::unique_lock<std::mutex> LockFrame(int slot) {
    return std::unique_lock(frame_locks_[static_cast<size_t>(slot)]);
  }
  void PublishPair(int slot) { pair_ring_.index.store(slot, std::memory_order_release); }
  void PublishFrame(int slot) { frame_ring_.index.store(slot, std::memory_order_release); }
  // Whether the pair ring has gone round once since the start (its slots before the first all
  // hold a pass).
  bool wrapped() const { return wrapped_; }
  void MarkWrapped() { wrapped_ = true; }

  // The reader's side: the newest slot into `out` when it is newer than the last one handed out;
  // 1 copied, 0 nothing new.
  int CopyNewestPair(uint8_t* out) {
    return CopyNewest(out, pairs_.get(), pair_bytes_, pair_locks_, pair_ring_);
  }
  int CopyNewestFrame(uint8_t* out) {
    return CopyNewest(out, frames_.get(), frame_bytes_, frame_locks_, frame_ring_);
  }

  size_t MemoryBytes() const { return kSlots * (pair_bytes_ + frame_bytes_); }

 private:
  // What a reader knows of one ring: the slot published last and the one it handed out last.
  struct Publication {
    std::atomic<int> index{-1};
    int last_handed_out = -10;
  };

  int CopyNewest(uint8_t* out, const uint8_t* ring, size_t slot_bytes,
                 std::array<std::mutex, kSlots>& locks, Publication& publication);

  const size_t pair_bytes_;
  const size_t frame_bytes_;
  std::unique_ptr<uint8_t[]> pairs_;
  std::unique_ptr<uint8_t[]> frames_;
  std::array<std::mutex, kSlots> pair_locks_;
  std::array<std::mutex, kSlots> frame_locks_;
  Publication pair_ring_;
  Publication frame_ring_;
  bool wrapped_ = false;
  std::atomic<int> run_{0};
  // Set while Stop waits for the thread.
  std::atomic<bool> winding_down_{false};
  platform::Thread thread_;
};

}  // namespace sensor::type6

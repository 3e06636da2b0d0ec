// FramePairTransport: what the type-5 and type-7 transports share. The
// device requests both sensors answer alike (sensor flags, window origin,
// device information, link speed, EEPROM, ID block), the ring of 50 frame
// pairs their capture threads fill, and the start and stop of those threads.
//
// Ring: the capture thread writes the slot after the latest one and
// publishes it (release) only once the pair is complete; GetLatestFrame on
// the model's thread reads the latest index once (acquire) and copies that
// slot. No lock: the slot being written is never the published one (with 50
// slots the reader has 49 pairs of time to finish its copy).
//
// Thread flags (run, wrapped, handed-out index, stop mode) are atomics: the
// model's thread reads or writes them while a capture thread runs. The
// exposure settings and the sensitivity are written by the model between
// captures only; a running thread owns them.
//
// Thread-safety: one capture thread at a time; Start/Stop/Close from the
// owning (model's) thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"
#include "transport/dk_usmart_usb.h"
#include "transport/frame_pair/sensor_settings.h"

namespace transport {

// Byte layout of one ring slot.
struct FramePairRingLayout {
  size_t slot_bytes = 0;
  size_t n_offset = 0;
  size_t a_offset = 0;
  size_t flag_offset = 0;
};

class FramePairTransport : public CDkUSmartUSB {
 public:
  static constexpr int kRingSlots = 50;
  static constexpr int kIdBlockBytes = 32;
  static constexpr int kEepromPageBytes = 32;
  static constexpr int kFrameTimeoutMs = 300;

  ~FramePairTransport() override;

  // Device requests both sensors share.
  int SetSensorFlags(int f0, int f1, int f2, int f3, int f4);
  int SetWindowOrigin(int x, int y);
  int ReadDeviceInfo(uint8_t info[2]);
  int WriteDeviceInfo(const uint8_t info[2]);
  int ReadUsbSpeed();
  // EEPROM bytes at `address` (at most 32 of them). The read request carries
  // one address byte, so addresses past 255 are refused rather than
  // answered from the wrapped-around address.
  int ReadEeprom(int address, uint8_t* buffer, int length);
  int ReadIdBlock(uint8_t block[kIdBlockBytes]);
  int WriteIdBlock(const uint8_t block[kIdBlockBytes]);

  // Fields the sensor model reads or writes.
  int run_flag() const { return run_.load(std::memory_order_acquire); }
  int high_speed() const { return high_speed_; }
  int latest_index() const { return latest_.load(std::memory_order_acquire); }
  int wrapped() const { return wrapped_.load(std::memory_order_acquire); }
  int stream_stop_mode() const { return stop_mode_.load(); }
  void SetStreamStopMode(int mode) { stop_mode_.store(mode); }
  int sensitivity() const { return sensitivity_; }
  void SetSensitivity(int index) { sensitivity_ = index < 0 ? 0 : (index > 7 ? 7 : index); }
  // The five pairs of the settings request and the multi-exposure pair.
  frame_pair::SensorSettings& settings() { return settings_; }
  frame_pair::SensorSettingsPair& multi_exposure_pair() { return multi_pair_; }

  // Thresholds of the sensitivity index: pairs a finger must persist, and
  // the per-mille share of edge blocks (x 4) the detectors ask for.
  int CountThreshold() const;
  int DetectionThreshold() const;

  const FramePairRingLayout& ring_layout() const { return layout_; }

 protected:
  FramePairTransport(WindowHandle owner, std::shared_ptr<platform::usb::DeviceManager> manager,
                     platform::Clock& clock, FramePairRingLayout layout);

  // Starts `body` on the capture thread unless one runs; returns 1 when
  // started. A thread that ended by itself is joined first.
  int StartCaptureThread(std::function<void()> body, const char* name);
  // Clears the run flag, polls every `poll_ms` while the thread is active,
  // then joins it.
  void StopCaptureThread(uint32_t poll_ms);

  uint8_t* Slot(int index) { return ring_.get() + static_cast<size_t>(index) * layout_.slot_bytes; }
  // The slot the thread writes next.
  int NextIndex() const;
  // The next slot, for the capture thread to fill. Reading the handed-out
  // index (acquire) orders the model's finished copies of a slot before the
  // thread overwrites it a ring's length later.
  uint8_t* WritableSlot() {
    (void)handed_out_.load(std::memory_order_acquire);
    return Slot(NextIndex());
  }
  // Publishes the slot after the latest one as complete.
  void Advance();
  // Copies the latest pair once through `copy`; 0 when there is none or it
  // was already handed out.
  int HandOutLatest(const std::function<void(const uint8_t* slot)>& copy);

  int WriteByte(uint8_t request, uint8_t value);
  int Sleep(uint32_t ms) {
    clock_.SleepMs(ms);
    return 1;
  }

  platform::Clock& clock_;
  frame_pair::SensorSettings settings_;
  frame_pair::SensorSettingsPair multi_pair_;
  int sensitivity_ = 0;
  int high_speed_ = 0;
  std::atomic<int> run_{0};
  std::atomic<int> stop_mode_{0};
  std::atomic<int> latest_{-1};
  std::atomic<int> handed_out_{-10};
  std::atomic<int> wrapped_{0};

 private:
  FramePairRingLayout layout_;
  // From the C heap's zeroed allocation: the ring's pages are mapped only
  // as the capture thread first fills them, so opening a scanner (or one
  // that only takes single captures) does not pay for 40-50 MB up front.
  struct FreeRing {
    void operator()(uint8_t* ring) const { std::free(ring); }
  };
  std::unique_ptr<uint8_t, FreeRing> ring_;
  platform::Thread thread_;
  std::atomic<bool> thread_active_{false};
};

// Little-endian 16-bit value of a header answer.
inline int HeaderValue(const uint8_t* header, int offset) {
  return header[offset] | (header[offset + 1] << 8);
}

}  // namespace transport

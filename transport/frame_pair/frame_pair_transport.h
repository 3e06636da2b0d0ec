// FramePairTransport: what the type-5 and type-7 transports share. The
// device requests both sensors answer alike (sensor flags, window origin,
// device information, link speed, EEPROM, ID block), the ring of 50 frame
// pairs their capture threads fill, the start and stop of those threads,
// the single capture, and the stages of a capture-thread pass (exposure
// step, detection and counting, read failures, confirmation). Each sensor
// supplies its frame read, its settings request and its cropped mode.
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

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"
#include "transport/dk_usmart_usb.h"
#include "transport/frame_pair/exposure.h"
#include "transport/frame_pair/finger_detector.h"
#include "transport/frame_pair/protocol.h"
#include "transport/frame_pair/sensor_settings.h"

namespace transport {

// Byte layout of one ring slot.
struct FramePairRingLayout {
  size_t slot_bytes = 0;
  size_t n_offset = 0;
  size_t a_offset = 0;
  size_t flag_offset = 0;
};

// The sensor's frames as the pass stages see them.
struct FramePairSensor {
  frame_pair::FrameGeometry frame;
  frame_pair::FingerBands bands;
  frame_pair::ExposureModel exposure;
};

class FramePairTransport : public CDkUSmartUSB {
 public:
  static constexpr int kRingSlots = 50;
  static constexpr int kIdBlockBytes = 32;
  static constexpr int kEepromPageBytes = 32;
  static constexpr int kFrameTimeoutMs = 300;

  ~FramePairTransport() override;

  // Device requests both sensors share.
  [[nodiscard]] int SetSensorFlags(int f0, int f1, int f2, int f3, int f4);
  [[nodiscard]] int SetWindowOrigin(int x, int y);
  [[nodiscard]] int ReadDeviceInfo(uint8_t info[2]);
  [[nodiscard]] int WriteDeviceInfo(const uint8_t info[2]);
  [[nodiscard]] int ReadUsbSpeed();
  // EEPROM bytes at `address` (at most 32 of them). The read request carries
  // one address byte, so addresses past 255 are refused rather than
  // answered from the wrapped-around address.
  [[nodiscard]] int ReadEeprom(int address, uint8_t* buffer, int length);
  [[nodiscard]] int ReadIdBlock(uint8_t block[kIdBlockBytes]);
  [[nodiscard]] int WriteIdBlock(const uint8_t block[kIdBlockBytes]);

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
  [[nodiscard]] int CountThreshold() const;
  [[nodiscard]] int DetectionThreshold() const;

  const FramePairRingLayout& ring_layout() const { return layout_; }

  [[nodiscard]] int StopStreamThread();
  [[nodiscard]] int StopAutoCaptureThread();

  // Control requests, noting whether the last one failed.
  [[nodiscard]] int ControlRead(uint8_t request, uint8_t* buffer, int length) override;
  [[nodiscard]] int ControlWrite(uint8_t request, const uint8_t* data, int length) override;
  // Whether the last control request (of any thread) failed. A capture that
  // was aborted on such a link leaves the sensor as it is: each further
  // request may wait out its whole timeout.
  bool control_failing() const { return control_failed_.load(std::memory_order_acquire); }
  // Whether the last control request failed or was answered late (after
  // frame_pair::kLateAnswerMs): a capture that is to end sends such a link
  // nothing more than the request under way.
  bool control_late() const { return control_late_.load(std::memory_order_acquire); }

  // Asked between the requests of a single capture: true ends it between two
  // exchanges (a header, its frame and the acknowledgement are one), and
  // on a link that answered late or failed (control_late) at once, with no
  // further request: there each would add its wait.
  using StopCheck = std::function<bool()>;

 protected:
  FramePairTransport(WindowHandle owner, std::shared_ptr<platform::usb::DeviceManager> manager,
                     platform::Clock& clock, FramePairRingLayout layout, FramePairSensor sensor);

  // What each sensor does its own way.
  // One frame into `frame` (a frame buffer of the sensor), its bulk read's result.
  [[nodiscard]] virtual int ReadSensorFrame(uint8_t* frame) = 0;
  // The settings request with the current settings.
  [[nodiscard]] virtual int SendSettings() = 0;
  // The smaller window or mode the sensor moves to after read failures.
  virtual void EnterCroppedMode() = 0;
  // Before a single capture talks to the sensor.
  virtual void PrepareSingleCapture() {}

  // A 6-byte header answer.
  using Header = std::array<uint8_t, frame_pair::kHeaderBytes>;

  // Counters of one capture thread, from pass to pass, and what the pass
  // under way has read so far.
  struct PassState {
    int k = 0;         // consecutive detections
    int failures = 0;  // consecutive failed frame reads
    int previous_status = 0;
    bool seen = false;
    bool capturing = false;
    int high = 0;  // working exposure above 900
    int previous_exposure = 0;
    // The pass under way.
    uint8_t* slot = nullptr;
    Header status{};  // the A status answer
    Header header{};  // the N header answer
    int a_ok = 0;     // the A frame's read result
    int n_ok = 0;     // the N frame's read result
  };

  // The stages of a capture-thread pass. Each stage is a run of requests
  // that belong together (a header, its frame and the acknowledgement go
  // out as one); a stop is honoured between stages only.
  enum class PassStage {
    kBegin,  // the slot of the pass; the sensor flags where the thread sends them
    kWatch,  // auto capture: the A status decides whether the pass reads frames
    kReadA,  // the A frame (and, streaming, its status before it)
    kSteer,  // the A frame judged; exposure step and settings towards the N frame
    kReadN,  // the N header, frame and acknowledgement
    kJudge,  // the N frame judged; detection, confirmation, the ring advanced
    kEnd,    // the thread ends
  };
  // Runs `step` (PassStage(PassStage, PassState&)) from kBegin until it
  // answers kEnd. Cancellation first: a stage is entered only while no stop
  // was asked, so a thread asked to stop sends no further request (on a
  // hanging link each would wait out its timeout).
  template <typename Step>
  void RunPasses(PassState& s, Step&& step) {
    PassStage stage = PassStage::kBegin;
    while (stage != PassStage::kEnd && !StopAsked()) stage = step(stage, s);
  }

  // The counters a capture thread starts with, and the slot a pass fills
  // (its finger flag cleared).
  PassState FirstPass() const;
  uint8_t* BeginPass();

  // Single capture: settings, settle, header, one frame (after a failed
  // read once more in the cropped mode), acknowledgement, finger decision.
  // Once `stop` answers true no further exchange begins (the settle wait
  // neither) and the capture gives 0; the exchange under way ends as on any
  // capture (its frame read, then acknowledged) and the capture gives 1 with
  // the finger decision. On a late or failing link the stop holds every
  // further request at once: a header is not followed by its frame, and a
  // frame already read keeps its finger decision without its acknowledgement.
  [[nodiscard]] int CaptureSingle(uint8_t* frame, int* finger, bool at_start,
                                  const StopCheck& stop = {});
  // Stages of a capture-thread pass on the slot being written.
  void ExposureStep(uint8_t* slot, PassState& s);
  // Which capture thread judges a pair.
  enum class Judging { kStream, kAutomaticCapture };
  // Every capture thread's judgement: a finger needs a changing readout, so
  // no detection on a pair that repeats the last is believed, the stream's
  // and the automatic capture's alike. A stream also disbelieves a young
  // detection on a frame mean seen two pairs earlier. `reset_all`: a
  // negative result also clears the seen mark and the high flag (else only
  // the count).
  void DetectionStep(uint8_t* slot, PassState& s, Judging judging, bool reset_all);
  // Whether the N frame `n` of the pair being judged is the last pair's N
  // frame byte for byte (the ring holds it: nothing is copied).
  [[nodiscard]] bool RepeatsLastPair(const uint8_t* n);
  // Counts a failed A frame: the cropped mode after the fourth in a row;
  // false after the sixth, when the thread ends.
  [[nodiscard]] bool CountFailedAFrame(PassState& s);
  // Auto capture: a pair past the count threshold + 2 is flagged, the
  // sensor switched off and the count started again. True when flagged.
  [[nodiscard]] bool ConfirmAutoCapture(uint8_t* slot, PassState& s);
  [[nodiscard]] bool Confirmed(const PassState& s) const { return s.k > CountThreshold() + 2; }

  // Auto-capture stages both sensors share, after each has read its finger
  // state from the A status. A finger that came starts capturing; the A
  // frame is read in the next stage, so a stop asked just then is honoured
  // before it.
  PassStage StartCapturing(PassState& s);
  // The finger is gone: sensor off, count and seen mark forgotten, an idle
  // wait before the next pass.
  PassStage StopCapturing(PassState& s);
  // Not capturing: an idle wait before the next pass.
  PassStage IdlePass();
  // The N frame judged: detection, confirmation, the ring advanced.
  PassStage AutoJudge(PassState& s);

  // Starts `body` on the capture thread unless one runs; returns 1 when
  // started. A thread that ended by itself is joined first.
  [[nodiscard]] int StartCaptureThread(std::function<void()> body, const char* name);
  // Clears the run flag, polls every `poll_ms` while the thread is active,
  // then joins it.
  void StopCaptureThread(uint32_t poll_ms);

  uint8_t* Slot(int index) { return ring_.get() + static_cast<size_t>(index) * layout_.slot_bytes; }
  // The slot the thread writes next.
  [[nodiscard]] int NextIndex() const;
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
  [[nodiscard]] int HandOutLatest(const std::function<void(const uint8_t* slot)>& copy);

  // A capture thread asked to stop sends nothing more: on a hanging link
  // each request of the rest of its pass would wait out its timeout.
  [[nodiscard]] bool StopAsked() const { return run_.load(std::memory_order_acquire) == 0; }

  // Requests of the family's table.
  [[nodiscard]] int Send(const frame_pair::RequestSpec& request, const uint8_t* data, int length);
  [[nodiscard]] int Receive(const frame_pair::RequestSpec& request, uint8_t* buffer, int length);
  [[nodiscard]] int WriteByte(const frame_pair::RequestSpec& request, uint8_t value);
  // A 6-byte header answer, and the frame-done request echoing its tag.
  [[nodiscard]] int ReadHeader(const frame_pair::RequestSpec& request, Header& header);
  [[nodiscard]] int Acknowledge(const Header& header);
  [[nodiscard]] static uint16_t ToExposure(int value);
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
  const FramePairSensor sensor_;
  frame_pair::FingerDetector detector_;

 private:
  FramePairRingLayout layout_;
  // From the C heap's zeroed allocation: the ring's pages are mapped only
  // as the capture thread first fills them, so opening a scanner (or one
  // that only takes single captures) does not pay for 40-50 MB up front.
  struct FreeRing {
    void operator()(uint8_t* ring) const { std::free(ring); }
  };
  std::unique_ptr<uint8_t, FreeRing> ring_;
  // Whether requests are held now: on a link that answered its last request
  // late or failed it, a single capture's stop came or a capture thread is
  // being stopped; it would send such a link more than the request under
  // way. A held request fails without reaching the device.
  [[nodiscard]] bool RequestsHeld() const;
  // Notes a control request's result and how long its answer took.
  void NoteAnswer(int result, platform::Millis took);

  platform::Thread thread_;
  std::atomic<bool> thread_active_{false};
  std::atomic<bool> control_failed_{false};
  std::atomic<bool> control_late_{false};
  // Set while StopCaptureThread waits for the thread to end.
  std::atomic<bool> winding_down_{false};
  // The stop check of the single capture under way and the thread it runs
  // on: it holds that thread's requests only, not a capture thread's.
  std::atomic<const StopCheck*> single_stop_{nullptr};
  std::atomic<std::thread::id> single_thread_{};
  // Frame means of the last two pairs, to spot a frozen sensor repeating a
  // frame. Per object: two scanners must not compare each other's frames.
  std::array<int, 2> recent_means_{-1, -1};
};

}  // namespace transport

// CVelmoraSensor6: the model class of the type-6 scanner ("Quillon Oxel2", model code "KXO2",
// product 0x0409). It has no transport class of its own: it owns a plain CDkUSmartUSB and speaks
// the device's vendor requests through VendorWrite and VendorRead.
//
// Capture runs on one acquisition thread (or the preview thread) that fills a ring of 50 frame
// pairs (N at the reference exposure, A at a working exposure it steers), corrects them and
// decides frame by frame whether a finger lies on the sensor; the caller's thread takes the
// newest pair, corrects it geometrically and fuses it against the processed background
// (velmora_sensor6_pipeline.cc).
//
// The model sits on the frame-pair core (`FramePairSensor`): the core runs the shared flow
// (capture start, frame steps with their stop rules, the single-image capture loop, the finger
// test, brightness and sensitivity, the network-model file slot, the device-memory writes) and
// reaches the device and the acquisition thread through `Type6Link`, which speaks the model's
// vendor requests and hands out the slots of its AcquisitionRing. `kType6Traits` names where
// type 6 differs from the other frame-pair models; the model keeps its frame step, its
// calibration read, its frame reads and detection, the preview and the fake-finger judgement.
//
// Everything a stream decides from (detection means, the few-dark-pixels flag, the stop counter,
// the preview sweep, the background frame) belongs to the object, so two scanners in one process
// never steer each other.
//
// Thread-safety: the operations run on the caller's thread as every sensor model's do; the
// acquisition thread shares the transport, the exposures (atomic), the ring (a lock per slot,
// the index published after the slot is complete) and the run flag with it. The network model is
// an immutable shared snapshot, so a model loaded during a fake-finger capture never frees the
// weights its scoring threads use.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "imaging/fusion_workspace.h"
#include "imaging/image_processor.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/usb/process_usb_host.h"
#include "sensor/frame_pair/frame_pair_link.h"
#include "sensor/frame_pair/frame_pair_sensor.h"
#include "sensor/frame_pair/frame_pair_traits.h"
#include "sensor/imaging/scratch_slots.h"
#include "sensor/liveness_net/network_model.h"
#include "sensor/result_codes.h"
#include "sensor/type6/acquisition_ring.h"
#include "sensor/type6/frame_tests.h"
#include "sensor/type6/image_pipeline.h"
#include "transport/dk_usmart_usb.h"
#include "transport/frame_pair/protocol.h"

namespace sensor::type6 {

inline constexpr uint16_t kProductId = 0x0409;
// Model paths of this many characters or more are refused.
inline constexpr size_t kModelPathCapacity = 260;

// The device's vendor requests: the frame-pair family's table.
namespace request = transport::frame_pair::request;

// What type 6 shares with the other frame-pair models and where it differs from them.
extern const frame_pair::FramePairTraits kType6Traits;

// Cropped read window and its placement in the 640 x 480 frame.
inline constexpr int kWindowWidth = 576;
inline constexpr int kWindowHeight = 448;
inline constexpr int kWindowBytes = kWindowWidth * kWindowHeight;  // 258,048
inline constexpr uint8_t kOutsideWindowValue = 4;
inline constexpr int kBulkTimeoutMs = 300;

// One ring slot: frame N, frame A, the two headers' values and the finger flag.
inline constexpr size_t kPairNOffset = 0;
inline constexpr size_t kPairAOffset = kFrameBytes;
inline constexpr size_t kPairHeaderNOffset = 2 * size_t{kFrameBytes};
inline constexpr size_t kPairHeaderAOffset = kPairHeaderNOffset + 4;
inline constexpr size_t kPairFingerOffset = kPairHeaderAOffset + 4;
inline constexpr size_t kPairBytes = kPairFingerOffset + 1;  // 614,409
inline constexpr int kRingSlots = AcquisitionRing::kSlots;

// Settings read from the device memory and the ID block.
struct DeviceSettings {
  int reference_exposure = 230;
  int reference_gain = 0;
  int window_x = 0;
  int window_y = 0;
  int scale_x = 312;
  int scale_y = 308;
};
// Memory bytes 96..98, 112..115 and 160..163 (`memory` indexed by address) and the ID block
// (32 bytes, text up to its first zero). Only values within the sensor's ranges are taken: an
// exposure above 492 or scales outside 250..375 give the defaults, and the window bytes beside
// either give the centred window (0, 0).
DeviceSettings ParseDeviceSettings(const uint8_t* memory, const uint8_t* id_block);
// The window placement request's payload for a window origin (the window's left column and top
// row in the frame).
std::array<uint8_t, 2> WindowPayload(int window_x, int window_y);

class CVelmoraSensor6 : public frame_pair::FramePairSensor {
 public:
  CVelmoraSensor6(
      int index, platform::usb::WindowHandle owner,
      std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::ProcessDeviceManager(),
      platform::Clock& clock = platform::SystemClock());
  ~CVelmoraSensor6() override;

  int opened_index() const { return open_index(); }
  int current_index() const { return device_index(); }

  // Capture (velmora_sensor6_acquisition.cc, velmora_sensor6_pipeline.cc).
  int CaptureWithFakeLevel(uint8_t* buffer, int width, int height, int level,
                           int* verdict) override;
  int CaptureRawAndProcessed(uint8_t** image, uint8_t* frame1, uint8_t* frame2, uint8_t* frame3,
                             int* width, int* height) override;
  int CaptureRawFrame(uint8_t* buffer, int* width, int* height) override;
  int IsFakeDetectionAvailable() override;
  void ReleaseStreamBuffers() override;
  // Neither starts beside the other: one acquisition thread serves both.
  int StartStreaming() override;
  int StartPreview() override;
  int GetPreviewFrame(uint8_t** image, int* status, int* width, int* height, int* done) override;

  // Settings.
  int GetExposure() override;
  int SetExposure(int value) override;
  int SetImageSizeMode(int mode) override;
  int GetImageSizeMode() override { return image_size_mode_; }
  int SetOption230(int value) override;
  int GetOption230() override { return option230_; }
  int GetImageWidth(int type) override;
  int GetImageHeight(int type) override;

  // Identity and device memory. The block reads hand out the block as read (zeros where the read
  // failed) up to the caller's length and report the read itself.
  int ReadDeviceInfo(uint8_t* buffer, int length) override;
  int ReadSerial(char* buffer, int length) override;
  const char* GetModelName() override { return "Quillon Oxel2"; }
  const char* GetModelCode() override { return "KXO2"; }
  int OpenDevice(int index) override;
  // The calibration: exposure, gain, window and scale from the device memory and the ID block.
  int ReadDeviceSettings() override;
  int SetModelEnabled(int) override { return 1; }
  int GetModelEnabled() override { return 0; }
  int WriteDeviceInfoRaw(const uint8_t* info, int length) override;
  int ReadSerialRaw(char* buffer, int length) override;
  int ReadDeviceInfoRaw(uint8_t* buffer, int length) override;

  // Device primitives and the requests built on them (1 success, 0 failure or no device).
  [[nodiscard]] int VendorWrite(uint8_t request, const uint8_t* data, int length);
  [[nodiscard]] int VendorRead(uint8_t request, uint8_t* buffer, int length);
  [[nodiscard]] int WriteSensorSettings();
  [[nodiscard]] int SetSensorFlags(const frame_pair::SensorFlags& flags);
  [[nodiscard]] int SetCroppedMode(int on);
  [[nodiscard]] int ReadEeprom(uint8_t address, uint8_t* buffer, int length);
  // The buffers one frame read works in. The acquisition thread and a caller's single frames
  // each have their own: a single frame asked for while the thread streams must not read or
  // write the window the thread is filling.
  struct FrameReadBuffers {
    explicit FrameReadBuffers(size_t window_bytes, size_t frame_bytes)
        : window(window_bytes), scratch(frame_bytes) {}
    std::vector<uint8_t> window;   // the cropped read
    std::vector<uint8_t> scratch;  // cleared before each timed read
  };
  // One frame into `frame` (640 x 480): full, or the cropped window placed in a frame of 4s.
  // Without `buffers`, the caller's single-frame buffers.
  [[nodiscard]] int ReadFrame(uint8_t* frame) { return ReadFrame(frame, single_read_); }
  [[nodiscard]] int ReadFrame(uint8_t* frame, FrameReadBuffers& buffers);
  [[nodiscard]] int ReadFrameTimed(uint8_t* frame, int length, uint32_t* milliseconds) {
    return ReadFrameTimed(frame, length, milliseconds, single_read_);
  }
  [[nodiscard]] int ReadFrameTimed(uint8_t* frame, int length, uint32_t* milliseconds,
                                   FrameReadBuffers& buffers);
  // The N header or A status request; the slot form of its values into `values` (may be null).
  [[nodiscard]] int ReadHeader(uint8_t request, uint8_t* values);

  // The acquisition state as tests and the pipeline see it.
  int reference_exposure() const { return reference_exposure_.load(); }
  int working_exposure() const { return working_exposure_.load(); }
  int cropped_mode() const { return cropped_mode_.load(); }
  int window_x() const { return window_x_.load(); }
  int window_y() const { return window_y_.load(); }
  int ring_index() const { return ring_.index(); }
  bool AcquisitionRunning() const { return ring_.Running(); }
  // Whether the acquisition thread runs the preview (not a stream).
  bool Previewing() const { return ring_.Running() && previewing_.load(); }
  bool few_dark_pixels() const { return few_dark_pixels_.load(); }
  const sensor::imaging::CImageProcessor& processor() const { return processor_; }
  // Copies the newest ring slot (kPairBytes) when it is newer than the last one handed out.
  int GetLatestFramePair(uint8_t* pair);
  int GetLatestPreviewFrame(uint8_t* frame);
  // The acquisition threads (velmora_sensor6_acquisition.cc). A start is false when the thread
  // runs already (stream or preview) or the system refused it.
  [[nodiscard]] bool StartStreamThread();
  void StopStreamThread();
  [[nodiscard]] bool StartPreviewThread();
  // Bytes this object holds for its rings, frames and work areas.
  size_t MemoryBytes() const;

 protected:
  // The frame step on the core's flow.
  bool BeginFrameStream() override;
  void EndFrameStream() override;
  bool FrameStreamRunning() const override;
  bool TakeBackgroundFrame(const uint8_t* start_frame, bool finger_on) override;
  bool StepFramePair(uint8_t* record, int* finger_on) override;
  uint8_t* OutputImage() override { return output_.data(); }
  // While a capture assembles, the output holds the full image whatever the size mode.
  bool HandsOutAPrint() override;
  // A device that did not answer its last request gets no sensor-off; one that answers gets it
  // even after an abort, sent past the refusal of the aborted capture's requests.
  void SwitchSensorOffAfterStream() override;
  // Image size mode 1 hands out the small image, with the presence windows on its own rows.
  int FinishedImageWidth() override { return GetImageWidth(0); }
  int FinishedImageHeight() override { return GetImageHeight(0); }
  frame_pair::PresenceWindows PresenceWindowsInUse() override;

 private:
  friend class Type6Link;

  void CloseDevice();
  // Whether requests are refused now: the capture is to stop, or the stream thread winds down.
  bool RequestsHeld() const;
  // The control write itself, past that refusal; records whether the device answered.
  [[nodiscard]] int SendVendorWrite(uint8_t request, const uint8_t* data, int length);
  // Records a request's result and how long its answer took.
  void NoteAnswer(int result, platform::Millis took);
  // `bytes` (at most an ID block) read by request `code` into a zeroed block, of which up to
  // `length` go to `buffer` (when not null) whatever the read gave; the read's result.
  [[nodiscard]] int ReadBlockInto(uint8_t code, int bytes, void* buffer, int length);
  // A memory write by request `code` between the guard's on and off; the write's result.
  [[nodiscard]] int GuardedWrite(uint8_t code, const uint8_t* data, int length);
  // Single frames (velmora_sensor6_acquisition.cc); finger flag out.
  [[nodiscard]] int CaptureFrame(uint8_t* frame, int* finger);
  [[nodiscard]] int CaptureFrameRaw(uint8_t* frame);
  [[nodiscard]] int CaptureSingle(uint8_t* frame, int* finger, bool at_start);
  void StreamThread(std::stop_token stop);
  void PreviewThread(std::stop_token stop);
  // One pass of the stream thread; false ends the thread.
  struct StreamPass;
  bool StreamStep(StreamPass& pass);
  // Starts `loop` on the acquisition thread with the ring emptied, unless a thread runs.
  [[nodiscard]] bool StartAcquisitionThread(void (CVelmoraSensor6::*loop)(std::stop_token),
                                            const char* name);
  void SetPreviewSwitches(int option);
  int NeededConfirmations() const;
  // Pipeline (velmora_sensor6_pipeline.cc).
  // One ring pair corrected and fused against the background into `out` (315 x 354), its finger
  // flag out; false when the fusion failed. `assemble` is the variant of CaptureRawAndProcessed.
  bool FusePair(const uint8_t* pair, uint8_t* out, bool assemble, int* finger);
  // The scratch slot the frame step fuses into.
  int FusedScratchSlot() const;
  bool StopRequested() const;
  void ScoreHalf(bool upper);

  std::unique_ptr<transport::CDkUSmartUSB> transport_;
  sensor::imaging::CImageProcessor processor_;
  std::atomic<int> acquisition_sensitivity_{7};
  std::atomic<int> reference_exposure_{230};
  std::atomic<int> reference_gain_{0};
  std::atomic<int> working_exposure_{80};
  int image_size_mode_ = 0;
  int option230_ = 0;
  // The window origin: read by the acquisition thread as it places a cropped frame.
  std::atomic<int> window_x_{0};
  std::atomic<int> window_y_{0};
  std::atomic<int> cropped_mode_{0};

  // Whether the device failed the last request sent to it (both threads send).
  std::atomic<bool> last_request_failed_{false};
  // Whether it failed the last request or answered it late (transport::frame_pair::kLateAnswerMs).
  std::atomic<bool> last_answer_late_{false};
  FrameReadBuffers acquisition_read_;  // the acquisition thread's frame reads
  FrameReadBuffers single_read_;       // the caller's single frames
  DetectionWork stream_work_;          // the acquisition thread's
  DetectionWork single_work_;          // the caller's single frames
  DetectionState stream_state_;
  DetectionState single_state_;
  std::atomic<bool> few_dark_pixels_{false};

  // Stream images.
  std::vector<uint8_t> background_frame_;  // 640 x 480, kept for the whole stream
  std::vector<uint8_t> processed_background_;
  std::vector<uint8_t> image_n_, image_a_, previous_n_;
  bool first_pair_done_ = false;
  // CaptureRawAndProcessed's frame steps: the full image, fused in its own scratch slot.
  bool assembling_ = false;
  std::vector<uint8_t> output_;  // the image handed out
  // Mutable: whether a frame step can run includes whether its scratch slot can be had.
  mutable sensor::imaging::ScratchSlots scratch_{30};
  sensor::imaging::FusionWorkspace fusion_;
  PreviewSweep sweep_;

  // Fake-finger scoring.
  std::array<std::atomic<int>, 2> half_results_{};
  std::array<std::atomic<int>, 2> half_scores_{};
  std::array<platform::Thread, 2> scoring_threads_;

  // The acquisition thread and its rings. Last: destroyed first, so a thread still running
  // (none after the destructor's stop) never outlives what its loop uses.
  AcquisitionRing ring_{kPairBytes, kFrameBytes};
  // Which loop the acquisition thread started last runs: the preview's or a stream's.
  std::atomic<bool> previewing_{false};
};

}  // namespace sensor::type6

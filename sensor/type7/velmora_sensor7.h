// CVelmoraSensor7: the model class of the type-7 scanner ("Quillon Treff 2", model code "KXT2"),
// on the frame-pair core (FramePairSensor, which runs the capture flow, device memory, presence
// and the network-model file slot) over its link to the frame-pair transport CDkU700. This class
// holds what is the type-7 model's own: the calibration read from the EEPROM at opening, its
// frame step turning each frame pair into the finished 300 x 400 image (frame_pipeline.h), and
// the fake-finger judgement with the network on two 300 x 300 squares of the finished image,
// scored on two threads.
//
// A model file the loader refuses leaves no network (fake detection unavailable) rather than a
// half-parsed one.
//
// Thread-safety: as every sensor model (see CFingerprintSensor); the network snapshot and the
// model-file path are guarded by the core's slot.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/process_usb_host.h"
#include "sensor/frame_pair/frame_pair_sensor.h"
#include "sensor/frame_pair/frame_pair_traits.h"
#include "sensor/liveness_net/network_model.h"
#include "sensor/type7/frame_pipeline.h"
#include "sensor/type7/type7_link.h"
#include "transport/frame_pair/dk_u700.h"

namespace sensor::type7 {

// Longest model-file path the model keeps (its path buffer holds 259 characters and a terminator).
inline constexpr size_t kMaxModelFilePath = 259;

// Where the type-7 model differs from its frame-pair siblings in the shared flow.
extern const frame_pair::FramePairTraits kType7Traits;

// Whether `model` is a network this model scores with: version 7, "KXT2" in its description.
bool IsUsableNetwork(const liveness_net::NetworkModel& model);

class CVelmoraSensor7 : public frame_pair::FramePairSensor {
 public:
  // Opens device `index` through `transport`; when that fails the object keeps open index -1.
  CVelmoraSensor7(int index, std::unique_ptr<transport::CDkU700> transport,
                  platform::Clock& clock = platform::SystemClock());
  // The same over any type-7 link (a scripted one in tests).
  CVelmoraSensor7(int index, std::unique_ptr<Type7Link> link,
                  platform::Clock& clock = platform::SystemClock());
  ~CVelmoraSensor7() override;

  int CaptureWithFakeLevel(uint8_t* buffer, int width, int height, int level, int* score) override;
  int IsFakeDetectionAvailable() override;
  void ReleaseStreamBuffers() override;
  const char* GetModelName() override { return "Quillon Treff 2"; }
  const char* GetModelCode() override { return "KXT2"; }
  int OpenDevice(int index) override;
  int IsAutoCaptureSupported() override { return 1; }
  int SetModelEnabled(int) override { return 1; }
  int GetModelEnabled() override { return 0; }

  // Scores of the upper and lower square (x 10) and their results of the last fake capture.
  std::array<int, 2> square_scores() const { return square_scores_; }
  std::array<int, 2> square_results() const { return square_results_; }
  FramePipeline& pipeline() { return pipeline_; }

  // The decision of a fake capture from its two square scores and results (score x 10 each):
  // fake when the level's threshold exceeds the mean score or either square failed. `mean`
  // receives the mean of the two scores.
  static bool JudgeSquares(const std::array<int, 2>& scores, const std::array<int, 2>& results,
                           int level, int* mean);

 private:
  // The frame step on the core.
  bool BeginFrameStream() override { return pipeline_.BeginStream(); }
  void EndFrameStream() override { pipeline_.EndStream(); }
  bool FrameStreamRunning() const override { return pipeline_.streaming(); }
  bool TakeBackgroundFrame(const uint8_t* start_frame, bool finger_on) override {
    return pipeline_.TakeBackground(start_frame, finger_on);
  }
  bool StepFramePair(uint8_t* record, int* finger_on) override;
  uint8_t* OutputImage() override { return pipeline_.mutable_output_image(); }

  // Scores rows first_row .. first_row + 299 of the output image into `slot`.
  void ScoreSquare(int slot, int first_row,
                   const std::shared_ptr<const liveness_net::NetworkModel>& model);

  // The core's link, with the type-7 requests.
  Type7Link* const link7_;
  FramePipeline pipeline_;
  std::array<int, 2> square_scores_{};
  std::array<int, 2> square_results_{};
};

// The model object for type-7 device `index` among the present ones, on `manager`'s devices (the
// process's device manager by default), registered with `window` for removal notices.
std::unique_ptr<CVelmoraSensor7> CreateVelmoraSensor7(
    int index, platform::usb::WindowHandle window,
    std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::ProcessDeviceManager(),
    platform::Clock& transport_clock = platform::SystemClock(),
    platform::Clock& model_clock = platform::SystemClock());

}  // namespace sensor::type7

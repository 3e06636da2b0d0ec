// CorrectedFrameSensor: the capture flow the type-2 and type-4 models share
// on top of CameraModuleSensor. Each camera frame (640 x 480 and its 64-byte
// trailer) is turned by the model's own step into the 288 x 320 finished
// image; this class holds the frame and image buffers and runs
//   - the single capture: streaming until the model reports a settled finger,
//     insisting that the image differs from the last capture's on the same
//     scanner, so a finger left where it was is not taken twice (on a new
//     object's first capture too where the traits say so), and a frozen
//     sensor's repeat of it never;
//   - the raw capture: up to kRawFrameTries frames while a finger stays, the
//     last raw frame to the caller, 0 when the finger never left;
//   - the finger test on one frame;
//   - the presence measure on the finished image by the nine windows.
// The model supplies its streaming (StartStreaming, StepCameraFrame,
// StopStreaming) and the hooks below.
//
// Thread-safety: as CFingerprintSensor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sensor/camera_module/camera_module_sensor.h"
#include "sensor/camera_module/image_checks.h"
#include "sensor/readout_watch.h"

namespace sensor::camera_module {

class CorrectedFrameSensor : public CameraModuleSensor {
 public:
  static constexpr int kRawFrameTries = 30;
  // The pause of the single capture after a frame that was not read (as long
  // as the type-2 model's pause after a frame that was).
  static constexpr uint32_t kFailedReadPauseMs = 50;
  // A raw frame and its trailer.
  static constexpr size_t kRawBytes = kFrameBytes + 64;

  int CaptureImage(uint8_t** image, int* width, int* height) override;
  int CaptureRawFrame(uint8_t* buffer, int* width, int* height) override;
  int IsFingerOn() override;
  int MeasureFingerPresence(const uint8_t* image, int* count, double* measure) override;

 protected:
  CorrectedFrameSensor(platform::Clock& clock, std::unique_ptr<CameraModuleLink> link,
                       const CameraModuleTraits& traits);

  // Before the frames of a finger test or a raw capture, ahead of switching
  // the sensor on (type 2 prepares its module again): false when the module
  // refused it, and the operation then fails before the sensor is lit.
  [[nodiscard]] virtual bool PrepareModule() { return true; }
  // Sends a brightness set since the last capture.
  virtual void ApplyPendingBrightness() = 0;
  // Reads one frame into raw_ and tells whether it holds a finger: false
  // when the read failed too.
  virtual bool ReadFingerFrame() = 0;
  // Buffers of the model's own, beside raw_ and corrected_; may throw
  // std::bad_alloc.
  virtual void AllocateModelBuffers() {}
  virtual void FreeModelBuffers() {}

  // The capture buffers; false (and none held) when memory ran out.
  bool AllocateBuffers();
  void FreeBuffers();
  // Whether the capture buffers are held: frames are read only between
  // StartStreaming and StopStreaming.
  bool Streaming() const { return raw_.size() == kRawBytes; }
  // Writes the finished image's pointer and size to the outs that were given.
  void HandOutImage(uint8_t** image, int* width, int* height);
  // Whether the finished image is a new capture: it differs from the last
  // one handed out for the scanner (ImageChanged, from this object's second
  // capture on unless the traits hold it across objects), byte for byte
  // always; it then becomes that one.
  [[nodiscard]] bool TakeChangedImage();
  // Whether the camera frame just read into raw_ repeats the frame read
  // before it byte for byte: a frozen sensor, never a live one (its noise).
  // Remembered across captures, so a sensor that froze since the last
  // capture shows on the next capture's first frame.
  [[nodiscard]] bool RawFrameRepeats();

  std::vector<uint8_t> raw_;        // frame and trailer, during a capture
  std::vector<uint8_t> corrected_;  // during a capture
  std::vector<uint8_t> image_;      // the finished image handed out
  bool captured_before_ = false;    // this object has handed out a capture
  ReadoutWatch readouts_;           // kept across captures: see RawFrameRepeats
};

}  // namespace sensor::camera_module

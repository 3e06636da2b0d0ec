#include "sensor/camera_module/corrected_frame_sensor.h"

#include <cstring>
#include <new>

namespace sensor::camera_module {

CorrectedFrameSensor::CorrectedFrameSensor(platform::Clock& clock,
                                           std::unique_ptr<CameraModuleLink> link,
                                           const CameraModuleTraits& traits)
    : CameraModuleSensor(clock, std::move(link), traits), image_(kImageBytes, traits.blank_level) {}

bool CorrectedFrameSensor::AllocateBuffers() {
  try {
    raw_.assign(kRawBytes, 0);
    corrected_.assign(kImageBytes, traits_.blank_level);
    AllocateModelBuffers();
  } catch (const std::bad_alloc&) {
    FreeBuffers();
    return false;
  }
  return true;
}

void CorrectedFrameSensor::FreeBuffers() {
  std::vector<uint8_t>().swap(raw_);
  std::vector<uint8_t>().swap(corrected_);
  FreeModelBuffers();
}

void CorrectedFrameSensor::HandOutImage(uint8_t** image, int* width, int* height) {
  if (image != nullptr) *image = image_.data();
  if (width != nullptr) *width = kImageWidth;
  if (height != nullptr) *height = kImageHeight;
}

bool CorrectedFrameSensor::TakeChangedImage() {
  // The scanner's last capture, whichever object took it (see the traits for the first
  // capture of an object).
  if (traits_.change_test_across_objects || captured_before_) {
    const std::vector<uint8_t> last = LastCaptureOfDevice();
    if (last.size() == kImageBytes && !ImageChanged(image_.data(), last.data())) return false;
  }
  if (!TakeAsNewCapture(image_)) return false;
  captured_before_ = true;
  return true;
}

bool CorrectedFrameSensor::RawFrameRepeats() {
  if (raw_.size() != kRawBytes) return false;
  // The pixels only: a module may go on counting frames in the trailer.
  return readouts_.Read({raw_.data(), kFrameBytes}) == ReadoutWatch::kRepeated;
}

int CorrectedFrameSensor::MeasureFingerPresence(const uint8_t* image, int* count, double* measure) {
  if (image == nullptr) return 0;
  const Presence p = MeasurePresence(image, presence_variance_threshold_);
  if (count != nullptr) *count = p.count;
  if (measure != nullptr) *measure = p.measure;
  return p.count >= presence_count_threshold_ ? 1 : 0;
}

int CorrectedFrameSensor::CaptureImage(uint8_t** image, int* width, int* height) {
  if (StartStreaming() != 1) {
    StopStreaming(kNotFinalCall);
    return 0;
  }
  for (;;) {
    uint8_t* frame = nullptr;
    int finger = 0, stop = 0;
    const int read =
        GetNextFrame(&frame, nullptr, nullptr, nullptr, &finger, nullptr, &stop, nullptr);
    // The same finger left where it was is not a new capture.
    if (finger && frame != nullptr && TakeChangedImage()) break;
    if (stop) {
      StopStreaming(kNotFinalCall);
      return 0;
    }
    // A read that failed at once would otherwise be asked again at once, holding a core for as
    // long as the module fails.
    if (read != 1) clock_.SleepMs(kFailedReadPauseMs);
  }
  StopStreaming(kNotFinalCall);
  HandOutImage(image, width, height);
  return 1;
}

int CorrectedFrameSensor::IsFingerOn() {
  if (!Usable() || !PrepareModule()) return 0;
  // The frame read that follows reports a module that did not take the
  // switch; the off request on the way out is all that is left to do.
  (void)link().SetSensorOn(kSensorOn);
  ApplyPendingBrightness();
  int result = 0;
  if (AllocateBuffers()) {
    result = ReadFingerFrame() ? 1 : 0;
    // The finger test's readout goes through the watch as a capture's does: a sensor that hangs
    // on the frame it read must not have the capture after it take that frame as new.
    (void)RawFrameRepeats();
  }
  (void)link().SetSensorOn(kSensorOff);
  FreeBuffers();
  return result;
}

int CorrectedFrameSensor::CaptureRawFrame(uint8_t* buffer, int* width, int* height) {
  if (buffer == nullptr || !Usable() || !PrepareModule()) return 0;
  // As in the finger test: the frame reads report a module that did not take the switch.
  (void)link().SetSensorOn(kSensorOn);
  ApplyPendingBrightness();
  if (!AllocateBuffers()) {
    // Without its buffers the capture ends here; the sensor must not stay lit until the next.
    (void)link().SetSensorOn(kSensorOff);
    return 0;
  }
  int fingered = 0;
  while (fingered < kRawFrameTries && ReadFingerFrame()) ++fingered;
  (void)link().SetSensorOn(kSensorOff);
  std::memcpy(buffer, raw_.data(), kFrameBytes);
  FreeBuffers();
  if (width != nullptr) *width = kFrameWidth;
  if (height != nullptr) *height = kFrameHeight;
  // A finger on every one of the tries fails the capture.
  return fingered == kRawFrameTries ? 0 : 1;
}

}  // namespace sensor::camera_module

#include "sensor/type5/frame_step.h"

#include <cstring>
#include <new>

#include "imaging/background_filters.h"
#include "imaging/frame_stability.h"
#include "sensor/type5/frame_geometry.h"

namespace sensor::type5 {
namespace {

// Smoothing radius of the block-maximum background of a start frame with a finger.
constexpr int kBackgroundRadius = 16;
// Images N and A are filled with this before each pair, as the device's idle level.
constexpr uint8_t kIdleLevel = 220;

}  // namespace

FrameStep::FrameStep()
    : background_frame_(kRawSize, 255),
      background_image_(kWorkSize, 255),
      output_(kImageSize, 255) {}

bool FrameStep::TakeBackground(const uint8_t* start_frame, bool finger_on) {
  if (finger_on) {
    uint8_t* scratch = composer_.ScratchBuffer(kSlotBackgroundScratch, kRawSize);
    if (scratch == nullptr) return false;
    imaging::BlockMaxBackground(start_frame, background_frame_.data(), scratch, kRawWidth,
                                kRawHeight, kBackgroundRadius);
  } else {
    std::memcpy(background_frame_.data(), start_frame, kRawSize);
  }
  return composer_.TransposeFrame(background_frame_.data()) &&
         composer_.NormalizeFrameGeometry(background_frame_.data(), background_image_.data());
}

bool FrameStep::BeginStream() {
  try {
    image_n_.assign(kWorkSize, kIdleLevel);
    image_a_.assign(kWorkSize, kIdleLevel);
    previous_n_.assign(kWorkSize, kIdleLevel);
  } catch (const std::bad_alloc&) {
    EndStream();
    return false;
  }
  have_previous_ = false;
  last_stable_ = true;
  return true;
}

void FrameStep::EndStream() {
  image_n_ = {};
  image_a_ = {};
  previous_n_ = {};
  have_previous_ = false;
}

bool FrameStep::ProcessPair(uint8_t* frame_n, uint8_t* frame_a, bool finger_on,
                            bool cropped_window) {
  if (!streaming()) return false;
  std::memset(image_n_.data(), kIdleLevel, kWorkSize);
  std::memset(image_a_.data(), kIdleLevel, kWorkSize);
  if (!composer_.TransposeFrame(frame_n) || !composer_.TransposeFrame(frame_a) ||
      !composer_.NormalizeFrameGeometry(frame_n, image_n_.data()) ||
      !composer_.NormalizeFrameGeometry(frame_a, image_a_.data()))
    return false;

  bool stable = true;
  if (have_previous_) {
    stable = imaging::IsFrameStable(previous_n_.data(), image_n_.data(), kStableThresholdPercent,
                                    kWorkWidth, kWorkHeight) == 1;
  }
  have_previous_ = true;
  last_stable_ = stable;
  std::memcpy(previous_n_.data(), image_n_.data(), kWorkSize);

  // The result shares slot 0 with the transposes, which are done by now.
  uint8_t* result = composer_.ScratchBuffer(kSlotTransposeAndResult, kWorkSize);
  if (result == nullptr) return false;
  // A finger that moved since the last pair would blur between N and A: compose from N alone.
  const uint8_t* second = finger_on && stable ? image_a_.data() : image_n_.data();
  const CompositionSettings settings = finger_on ? FingerCompositionSettings(cropped_window)
                                                 : EmptyCompositionSettings(cropped_window);
  if (!composer_.ComposeFingerImage(background_image_.data(), image_n_.data(), second, result,
                                    kWorkHeight, kWorkWidth, settings))
    return false;
  for (int y = 0; y < kImageHeight; ++y) {
    std::memcpy(output_.data() + static_cast<size_t>(y) * kImageWidth,
                result + static_cast<size_t>(y + kImageTop) * kWorkWidth + kImageLeft, kImageWidth);
  }
  return true;
}

}  // namespace sensor::type5

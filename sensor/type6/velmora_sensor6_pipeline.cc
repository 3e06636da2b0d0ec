// The type-6 image pipeline on the caller's thread: the newest ring pair turned into the finished
// image, the preview frames with their exposure sweep, and the fake-finger capture.
#include <algorithm>
#include <cstring>

#include "imaging/frame_stability.h"
#include "imaging/picture_check.h"
#include "sensor/liveness_net/fake_finger_score.h"
#include "sensor/result_codes.h"
#include "sensor/type6/velmora_sensor6.h"

namespace sensor::type6 {
namespace {

constexpr int kCorrelationPercent = 60;
constexpr uint8_t kUnprocessedLevel = 220;
constexpr FuseCoefficients kFingerCoefficients{0.8f, 0.4f, 0.02f};
constexpr int kOutputScratchSlot = 1;
constexpr int kAssembleScratchSlot = 0;

// Output rows are packed without gaps: row 0 comes from image row kSmallImageTop, starting
// kSmallImageLeft pixels in.
void CutSmallImage(const uint8_t* image, uint8_t* out) {
  for (int y = 0; y < kSmallImageHeight; ++y)
    std::memcpy(out + static_cast<size_t>(y) * kSmallImageWidth,
                image + static_cast<size_t>(y + kSmallImageTop) * kImageWidth + kSmallImageLeft,
                kSmallImageWidth);
}

}  // namespace

int CVelmoraSensor6::GetLatestFramePair(uint8_t* pair) { return ring_.CopyNewestPair(pair); }

int CVelmoraSensor6::GetLatestPreviewFrame(uint8_t* frame) { return ring_.CopyNewestFrame(frame); }

bool CVelmoraSensor6::StopRequested() const { return CaptureShouldStop(); }

int CVelmoraSensor6::FusedScratchSlot() const {
  return assembling_ ? kAssembleScratchSlot : kOutputScratchSlot;
}

// BeginFrameStream gives image_n_ its full size and EndFrameStream frees it, so the size tells
// whether a stream is open.
bool CVelmoraSensor6::FrameStreamRunning() const {
  // Without its scratch slot a step takes nothing from the ring.
  return image_n_.size() == kImageBytes &&
         scratch_.GetScratchBuffer(FusedScratchSlot(), kImageBytes) != nullptr;
}

// Fuses one ring record into the scratch slot and copies it to output_ only afterwards, so a
// failed fusion leaves the previous output untouched. *finger_on may already be set by then, since
// FusePair writes it before fusing.
bool CVelmoraSensor6::StepFramePair(uint8_t* record, int* finger_on) {
  uint8_t* fused = scratch_.GetScratchBuffer(FusedScratchSlot(), kImageBytes);
  if (fused == nullptr || !FusePair(record, fused, assembling_, finger_on)) return false;
  // An assembling capture gets the full image even in size mode 1, because CaptureRawAndProcessed
  // reports the full width and height.
  if (assembling_ || image_size_mode_ != 1) {
    std::memcpy(output_.data(), fused, kImageBytes);
  } else {
    CutSmallImage(fused, output_.data());
  }
  return true;
}

bool CVelmoraSensor6::HandsOutAPrint() {
  if (!assembling_) return FramePairSensor::HandsOutAPrint();
  return sensor::imaging::LooksLikePrint(output_.data(), kImageWidth, kImageHeight);
}

// Corrects both frames of the pair, compares the N image with the previous step's, and fuses
// against the processed background. BeginFrameStream must have sized the image buffers first.
bool CVelmoraSensor6::FusePair(const uint8_t* pair, uint8_t* out, bool assemble, int* finger) {
  std::fill(image_n_.begin(), image_n_.end(), kUnprocessedLevel);
  std::fill(image_a_.begin(), image_a_.end(), kUnprocessedLevel);
  // A frame the processor cannot correct keeps the unprocessed level it was filled with.
  (void)ProcessFrame(processor_, pair + kPairNOffset, image_n_.data());
  (void)ProcessFrame(processor_, pair + kPairAOffset, image_a_.data());
  *finger = pair[kPairFingerOffset];
  // The first pair after a stream start has no predecessor and counts as stable.
  int correlated = 1;
  if (first_pair_done_) {
    correlated = sensor::imaging::IsFrameStable(previous_n_.data(), image_n_.data(),
                                                kCorrelationPercent, kImageWidth, kImageHeight);
  }
  first_pair_done_ = true;
  // Stored after the comparison above; any earlier and the image would be compared with itself.
  previous_n_ = image_n_;
  std::fill(out, out + kImageBytes, 255);
  FuseCoefficients k;
  const uint8_t* second = image_n_.data();
  int raw_b = 0;
  // Without a finger the N image is fused with itself under the default coefficients. With one,
  // the A image becomes the second source if N matched its predecessor, and the finger
  // coefficients apply when assembling or when few_dark_pixels_ is not set.
  if (*finger) {
    if (assemble || !few_dark_pixels_.load()) k = kFingerCoefficients;
    if (correlated == 1) second = image_a_.data();
    raw_b = 1;
  }
  return FuseFrames(processed_background_.data(), image_n_.data(), second, out, kImageHeight,
                    kImageWidth, k, raw_b, fusion_);
}

// Runs its own stream from start to stop, repeating frame steps until one reports a finger or a
// stop is requested. *image points into output_, so the caller does not own it and a later step
// overwrites it; the three raw frames are copies.
int CVelmoraSensor6::CaptureRawAndProcessed(uint8_t** image, uint8_t* frame1, uint8_t* frame2,
                                            uint8_t* frame3, int* width, int* height) {
  // StopStreaming always succeeds: its result is not looked at.
  if (!StartStreaming()) {
    (void)StopStreaming(0);
    return 0;
  }
  int result = 0;
  // The frame steps fuse the full image in their own scratch slot until the capture ends.
  assembling_ = true;
  for (;;) {
    if (width) *width = 0;
    if (height) *height = 0;
    int finger = 0;
    if (ProcessFramePair(&finger)) {
      const uint8_t* pair = ring_record().data();
      if (frame1) std::memcpy(frame1, pair + kPairAOffset, kFrameBytes);
      if (frame2) std::memcpy(frame2, pair + kPairNOffset, kFrameBytes);
      if (frame3) std::memcpy(frame3, background_frame_.data(), kFrameBytes);
    }
    // Checked before the stop request, so a finger found in the same round is still handed out.
    if (finger) {
      if (image) *image = output_.data();
      if (width) *width = kImageWidth;
      if (height) *height = kImageHeight;
      result = 1;
      break;
    }
    if (StopRequested()) break;
    clock_.SleepMs(10);
  }
  // Later steps choose their scratch slot and output size by this flag, so it must not stay set
  // after the capture.
  assembling_ = false;
  (void)StopStreaming(0);
  return result;
}

int CVelmoraSensor6::GetPreviewFrame(uint8_t** image, int* status, int* width, int* height,
                                     int* done) {
  if (status) *status = -1;
  if (done) *done = 0;
  int result = 0;
  std::vector<uint8_t> frame(kFrameBytes, 255);
  if (GetLatestPreviewFrame(frame.data())) {
    std::vector<uint8_t> processed(kImageBytes, kUnprocessedLevel);
    // As in the frame step: an uncorrected frame keeps the unprocessed level.
    (void)ProcessPreviewFrame(processor_, frame.data(), processed.data());
    std::memcpy(output_.data(), processed.data(), kImageBytes);
    if (option230_ == 1) {
      // Locals stand in for null pointers with the same defaults, so the sweep runs whether or not
      // the caller wants its status.
      int st = status ? *status : -1, dn = done ? *done : 0;
      int exposure = reference_exposure_.load();
      sweep_.Step(output_.data(), &st, &dn, &exposure);
      // The preview thread sends the new reference exposure with the next frame's settings.
      reference_exposure_.store(std::clamp(exposure, 0, 492));
      if (status) *status = st;
      if (done) *done = dn;
    }
    if (image) *image = output_.data();
    if (width) *width = kImageWidth;
    if (height) *height = kImageHeight;
    result = 1;
  }
  // Set even when no frame was ready, so a polling caller learns of the stop.
  if (StopRequested() && done) *done = 1;
  return result;
}

// Scores three quarters of the image, from the top or the bottom, so the two crops overlap: with
// 400 rows each has 300, the lower one starts at row 100, and rows 100 to 299 are in both. The two
// scoring threads read output_ together and write separate entries of half_scores_ and
// half_results_.
void CVelmoraSensor6::ScoreHalf(bool upper) {
  const int width = GetImageWidth(0), height = GetImageHeight(0);
  const int rows = height * 3 / 4;
  const int first = upper ? 0 : height - rows;
  std::vector<uint8_t> crop(static_cast<size_t>(width) * rows);
  std::memcpy(crop.data(), output_.data() + static_cast<size_t>(first) * width, crop.size());
  // The snapshot keeps the weights alive even when a model file replaces them meanwhile.
  const std::shared_ptr<const liveness_net::NetworkModel> model = NetworkSnapshot();
  int score = 0;
  const int result = liveness_net::ScoreFakeFinger(*model, crop.data(), width, rows,
                                                   fake_finger_level_.load(), &score);
  fake_verdict_.store(result == sensor::kFakeFinger ? 1 : 0);
  const size_t half = upper ? 0 : 1;
  half_scores_[half].store(score);
  half_results_[half].store(result);
}

// Captures an image, scores both crops in parallel, and copies the image out only when the verdict
// is 0. A failed capture fills the buffer with 255; a size mismatch or a non-zero verdict leaves
// it untouched.
int CVelmoraSensor6::CaptureWithFakeLevel(uint8_t* buffer, int width, int height, int level, int*) {
  if (!IsFakeDetectionAvailable()) return kNotSupported;
  uint8_t* image = nullptr;
  int w = 0, h = 0;
  const int captured = CaptureImage(&image, &w, &h);
  ReleaseStreamBuffers();
  if (captured != 1) {
    if (buffer && width > 0 && height > 0)
      std::memset(buffer, 255, static_cast<size_t>(width) * height);
    return kCaptureFailed;
  }
  if (width != w || height != h) return -1;
  // A refused model file leaves an empty network, whose description names no model.
  if (!NetworkSnapshot()->DescriptionContains(kType6Traits.network_code)) return kCaptureFailed;
  for (int half = 0; half < 2; ++half) {
    half_results_[static_cast<size_t>(half)].store(0);
    half_scores_[static_cast<size_t>(half)].store(0);
    scoring_threads_[static_cast<size_t>(half)].Join();
    scoring_threads_[static_cast<size_t>(half)].Start(
        [this, half](std::stop_token) { ScoreHalf(half == 0); }, "type6-score");
  }
  // The scores are complete only after both joins, and output_ must not change while the threads
  // read it.
  for (platform::Thread& t : scoring_threads_) t.Join();
  const int verdict = FakeVerdict(level, half_scores_[0].load(), half_scores_[1].load(),
                                  half_results_[0].load(), half_results_[1].load());
  if (verdict != 0) return verdict;
  if (buffer) std::memcpy(buffer, output_.data(), static_cast<size_t>(width) * height);
  return 0;
}

}  // namespace sensor::type6

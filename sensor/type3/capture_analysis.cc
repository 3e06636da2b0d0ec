#include "sensor/type3/capture_analysis.h"

#include <algorithm>
#include <array>

#include "engine/extract/extract_features.h"
#include "engine/match/minutia_matcher.h"
#include "sensor/type3/fake_finger_measures.h"
#include "sensor/type3/geometry_maps.h"

namespace sensor::type3 {
namespace {

constexpr int kW = kImageWidth;
constexpr int kH = kImageHeight;
// A comparison score from which two sets count as the same finger.
constexpr int kSameFingerScore = 599;
// Mean squared displacement of paired minutiae, in pixels, beyond which a
// frame counts as drifted from the first one.
constexpr long long kDriftLimit = 45;

// A frame worth extracting spreads over more than four grey levels of more
// than ten pixels each, and no level holds 80% of the image (an empty
// sensor's all-white presence image, for one).
bool HistogramAllowsAnalysis(const uint8_t* image) {
  std::array<int, 256> histogram{};
  for (int i = 0; i < kImageBytes; ++i) ++histogram[image[i]];
  int levels = 0;
  for (int count : histogram) {
    if (count > kImageBytes * 8 / 10) return false;
    levels += count > 10;
  }
  return levels > 4;
}

// The extraction settings of the analysis: a quick, single-pass extraction
// that leaves the binarised image and the finger mask behind.
void ConfigureExtraction(engine::ExtractorContext* context, uint8_t** mask_rows) {
  engine::InitExtractorContext(context);
  context->adaptiveBinarisation = 0;
  context->keepInputCopy = 0;
  context->cropMode = 0;
  context->enhanceLevel = -1;
  context->smoothPasses = 1;
  context->passBase = 0;
  context->passSteps = 2;
  context->pixelContrastMin = 22;
  context->blockContrastMin = 20;
  context->pixelWeaknessMax = 200;
  context->blockWeaknessMax = 206;
  context->weaknessCap = 26;
  context->weaknessFloor = 20;
  context->equaliseHistogram = 1;
  context->textureThreshold = 8;
  engine::NormalizeExtractorContext(context);
  context->maskRows = mask_rows;
  context->exportMask = 1;
}

}  // namespace

CaptureAnalysis::CaptureAnalysis(const FakeLevelSettings& level, int generation,
                                 int background_level)
    : level_(level),
      generation_(generation),
      background_level_(background_level),
      match_(std::make_unique<engine::MatchResult>()),
      mask_(engine::AllocImageRows(kW, kH)),
      difference_(engine::AllocImageRows(kW, kH)),
      work_(engine::AllocImageRows(kW, kH)),
      finished_(engine::AllocImageRows(kW, kH)),
      previous_mask_(engine::AllocImageRows(kW, kH)),
      saved_work_(engine::AllocImageRows(kW, kH)),
      saved_mask_(engine::AllocImageRows(kW, kH)) {
  ConfigureExtraction(&context_, mask_.rows());
  engine::CreateMinutiaSet(&current_, &current_info_);
  engine::CreateMinutiaSet(&previous_, &previous_info_);
  engine::CreateMinutiaSet(&first_, &first_info_);
  settings_.segmentRotationTolerance = 30;
  engine::CreateMatchWorkspace(250, 64, 64, 250, 64, 64, settings_, &workspace_);
}

CaptureAnalysis::~CaptureAnalysis() {
  context_.maskRows = nullptr;
  engine::FreeMatchWorkspace(&workspace_);
}

void CaptureAnalysis::CheckStripes(const uint8_t* difference) {
  std::copy_n(difference, kImageBytes, difference_.data());
  if (StripeStrength(difference_.rows(), kW, kH) >= level_.stripe_threshold) ++counters_.stripe;
}

bool CaptureAnalysis::Analyse(const uint8_t* difference, const uint8_t* finished) {
  if (!HistogramAllowsAnalysis(difference)) return false;
  std::copy_n(difference, kImageBytes, difference_.data());
  std::copy_n(difference, kImageBytes, work_.data());
  std::copy_n(finished, kImageBytes, finished_.data());
  engine::CopyImageRows(kW, kH, mask_.rows(), previous_mask_.rows());

  // Afterwards work_ holds the binarised image (ridges 0) and mask_ the
  // finger mask (255 background); a failed extraction is not told apart.
  engine::ExtractFeatures(&context_, kW, kH, work_.rows(), 100, current_.get(), current_info_.get(),
                          0, 1);
  const int q = current_info_->quality, k = current_info_->keyByte, c = current_->count;
  if (generation_ == 2) mass_ = MaskMass(mask_.rows(), kW, kH);
  quality_ = q;
  const int analysed = counters_.analysed_frames;
  if (analysed > 1 && EnclosedRunRatio(mask_.rows(), kW, kH) > 49) ++counters_.enclosed_gap;
  const bool extracted = q > 5 && c > 5 && k != 0;
  TakeImageMeasures(extracted, analysed);
  if (extracted) {
    if (k < 110) ++counters_.low_density;
    if ((analysed == 1 || analysed == 2) && q < 20) ++counters_.early_low_quality;
    if (q < 20) ++counters_.low_quality;
    ++counters_.analysed_frames;
  }
  CompareWithEarlierSets(q, k);
  return true;
}

void CaptureAnalysis::TakeImageMeasures(bool extracted, int analysed) {
  if (extracted && analysed > 1) {
    int noisy = 0;
    const int d =
        ValleyRidgeContrast(finished_.rows(), previous_mask_.rows(), work_.rows(), kW, kH, &noisy);
    // Grows the previous mask, which the saved mask below keeps.
    const int g = DarkBlockCount(finished_.rows(), previous_mask_.rows(), work_.rows(), kW, kH);
    if (noisy > 10 && d < 50) ++counters_.noisy_valley;
    if (g >= level_.dark_block_threshold && analysed > 2) ++counters_.dark_block;
  }
  if (analysed > 1 && analysed < 6 &&
      BrightValleyCheck(finished_.rows(), work_.rows(), saved_mask_.rows(), kW, kH,
                        background_level_) == 1) {
    counters_.dark_block += 20;
  }
  engine::CopyImageRows(kW, kH, work_.rows(), saved_work_.rows());
  engine::CopyImageRows(kW, kH, previous_mask_.rows(), saved_mask_.rows());
  if (extracted &&
      CountContactOutsideMask(difference_.rows(), mask_.rows(), kW, kH, generation_) == 1) {
    ++counters_.contact;
  }
}

void CaptureAnalysis::CompareWithEarlierSets(int q, int k) {
  if (q > 19 && previous_info_->quality > 19) {
    last_score_ =
        engine::MatchMinutiaSets(*current_, *previous_, &workspace_, settings_, match_.get(), true);
    ++counters_.previous_comparisons;
  }
  if (q > 19 && first_info_->quality != 0) {
    const int s =
        engine::MatchMinutiaSets(*current_, *first_, &workspace_, settings_, match_.get(), true);
    if (s > kSameFingerScore) {
      // Raw coordinates, no alignment: a finger that slid shows it here.
      long long sum = 0;
      int pairs = 0;
      const int n = std::min<int>(current_->count, static_cast<int>(match_->pairing.size()));
      for (int i = 0; i < n; ++i) {
        const int j = match_->pairing[i];
        if (j < 0 || j >= first_->count) continue;
        const long long dx = current_->x[i] - first_->x[j], dy = current_->y[i] - first_->y[j];
        sum += dx * dx + dy * dy;
        ++pairs;
      }
      if (pairs > 0 && sum / pairs > kDriftLimit) ++counters_.drift;
    }
    ++counters_.first_comparisons;
  }
  engine::CopyMinutiaSet(previous_.get(), *current_);
  previous_info_->quality = static_cast<uint8_t>(q);
  previous_info_->keyByte = static_cast<uint8_t>(k);
  if (last_score_ > kSameFingerScore && first_pending_) {
    engine::CopyMinutiaSet(first_.get(), *current_);
    first_info_->quality = static_cast<uint8_t>(q);
    first_info_->keyByte = static_cast<uint8_t>(k);
    first_pending_ = false;
  }
}

}  // namespace sensor::type3

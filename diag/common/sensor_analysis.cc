/*
 * Judges sensor frames and derives exposures from them. AnalysisFrameStore keeps the last two
 * frames of each kind, even indexes as adaptive and odd ones as normal. DetectContent scores a
 * pair of images block by block, and ContentCounter measures how long content has lasted. The two
 * exposure rules count black samples in three frames; they choose a new exposure when the content
 * count equals need_plus_one and otherwise follow the current one.
 */
#include "diag/common/sensor_analysis.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace diag {
namespace {

constexpr std::array<int, 8> kNeed = {5, 4, 4, 3, 3, 3, 2, 2};
constexpr std::array<int, 8> kShare = {200, 180, 160, 140, 120, 100, 80, 100};

// Values outside 0 to 7 select the default rather than the nearer end, so -1 and 8 give the same
// entry.
int SensitivityIndex(int sensitivity) {
  return sensitivity < 0 || sensitivity > 7 ? kDefaultSensitivity : sensitivity;
}

constexpr int kSpareBlocks = 5;     // block columns and rows left out around the tally
constexpr int kEdgeRowStep = 8;     // edge samples on rows 1, 9, 17, ...
constexpr int kEdgeColumnStep = 4;  // and columns 1, 5, 9, ...
constexpr int kDarkMargin = 5;      // samples this close to the lowest level count as dark
constexpr int kStrongEdge = 10;     // edge values above this count for the tally
// A 16 by 16 block holds 2 by 4 grid samples, so 6 of 8 must be strong. A block with five samples
// or fewer can never score, which limits how small blocks may be.
constexpr int kBlockHits = 5;       // a block with more counted samples holds content
constexpr int kBlackLevel = 1;      // exposure rules count samples at or below this
// Each sample stands for 16 pixels; the count limits in the exposure rules depend on this step.
constexpr int kBlackStep = 4;       // over every 4th row and column
constexpr int kMinimumExposure = 24;
constexpr int kMaximumExposure = 1000;

// Samples at or below the black level over every 4th row and column, within both the given
// size and the frame's own.
int64_t CountBlack(const CISImage* frame, int width, int height) {
  // A missing frame counts as 0 and sorts first, which rules out the branches on the lowest count.
  if (frame == nullptr) return 0;
  const int w = std::min(width, frame->Width()), h = std::min(height, frame->Height());
  int64_t count = 0;
  for (int y = 0; y < h; y += kBlackStep) {
    const unsigned char* row = frame->Row(y);
    for (int x = 0; x < w; x += kBlackStep) count += row[x] <= kBlackLevel ? 1 : 0;
  }
  return count;
}

// The sorted counts ascend, so a limit exceeded by sorted[0] is exceeded in all three frames, by
// sorted[1] in at least two, by sorted[2] in at least one. Sorting loses the origin, hence the
// separate adaptive count.
struct BlackCounts {
  int64_t adaptive;
  std::array<int64_t, 3> sorted;
};

BlackCounts CountBlackSamples(const ExposureInputs& in) {
  BlackCounts counts{};
  counts.adaptive = CountBlack(in.current_adaptive, in.width, in.height);
  counts.sorted = {counts.adaptive, CountBlack(in.current_normal, in.width, in.height),
                   CountBlack(in.previous_adaptive, in.width, in.height)};
  std::sort(counts.sorted.begin(), counts.sorted.end());
  return counts;
}

// Above 1000, 2000 and 3000 every further count weighs half.
int64_t Compress(int64_t v) {
  // Each knee works on the value already reduced: 5000 becomes 3000, then 2500, which the last
  // knee leaves alone.
  for (int64_t knee : {1000, 2000, 3000}) {
    if (v > knee) v = (v - knee) / 2 + knee;
  }
  return v;
}

bool OnBound(int e, const ExposureBounds& b) { return e == b.lo || e == b.hi; }

// The device never receives the exact bound from the first finger frame.
int OffBound(int64_t e, const ExposureBounds& b) {
  // Under unchanged bounds of 40 and 150, a result of 149 instead of 150 is off the bounds, so
  // FollowExposure may still lower it.
  if (e == b.lo) return b.lo - 1;
  if (e == b.hi) return b.hi - 1;
  return static_cast<int>(e);
}

// Later frames of the finger regime: lower the exposure while it is off the bounds and the
// adaptive frame shows too many black samples.
int FollowExposure(const ExposureInputs& in, const ExposureBounds& b, int64_t adaptive_black,
                   int64_t limit) {
  // One exposure off the bounds is enough; only when both sit exactly on a bound is the current
  // one held whatever the black count.
  const bool off_bounds = !OnBound(in.current_exposure, b) || !OnBound(in.previous_exposure, b);
  if (off_bounds && adaptive_black > limit)
    return std::max(kMinimumExposure, in.current_exposure - 100);
  return in.current_exposure;
}

}  // namespace

int SensitivityNeed(int sensitivity) { return kNeed[SensitivityIndex(sensitivity)]; }
int SensitivityShare(int sensitivity) { return kShare[SensitivityIndex(sensitivity)]; }

// Index 2, 6, 10 and so on get the short probe, all others the long one, odd indexes included. A
// normal exposure of 500 gives 100 and 900; adding 50 before dividing rounds to the nearest.
int ProbeExposure(int frame_index, int normal_exposure) {
  if (frame_index % 4 == 2) return std::max(25, (20 * normal_exposure + 50) / 100);
  return std::min(999, (180 * normal_exposure + 50) / 100);
}

void ContentCounter::Update(bool normal_content, bool adaptive_content, int adaptive_mean_level) {
  constexpr int kEarlyRun = 2;
  mean_level_ = adaptive_mean_level;
  not_clean_ = normal_content || adaptive_content;
  const bool both = normal_content && adaptive_content;
  // A young run starts over when the level equals that of two updates ago: levels 80, 90, 80 with
  // content throughout give counts 1, 2, 1. From a count of 3 on, the run is no longer restarted
  // this way.
  if (both && count_ <= kEarlyRun && mean_level_ == older_level_) count_ = 0;
  older_level_ = newer_level_;
  newer_level_ = mean_level_;
  count_ = both ? count_ + 1 : 0;
}

CISImage* AnalysisFrameStore::Store(Kind& kind, const CISImage& frame) {
  // The two slots take turns, so from the third frame on the copy overwrites the slot that was
  // previous. A pointer to the current slot therefore keeps its image for just one more store of
  // that kind.
  CISImage* slot = &kind.slots[kind.next];
  kind.next ^= 1;
  slot->SetResizable(true);
  slot->CopyFrom(frame);
  if (kind.current != nullptr) kind.previous = kind.current;
  kind.current = slot;
  // The first frame of a kind serves as its own predecessor, so previous is set as soon as current
  // is.
  if (kind.previous == nullptr) kind.previous = slot;
  return slot;
}

int AnalysisFrameStore::StoreAnalysisFrame(const CISImage& frame, int index, CISParamGroup* group) {
  const bool adaptive = index % 2 == 0;
  Kind& kind = adaptive ? adaptive_ : normal_;
  Store(kind, frame);
  if (group != nullptr) {
    // The group receives addresses of this object's slots, not copies, so they are usable only
    // while the store lives.
    group->AddWithValue<void*>(adaptive ? "GLOBAL:curr_a_frame" : "GLOBAL:curr_n_frame",
                               static_cast<void*>(kind.current));
    group->AddWithValue<void*>(adaptive ? "GLOBAL:prev_a_frame" : "GLOBAL:prev_n_frame",
                               static_cast<void*>(kind.previous));
  }
  return adaptive ? 1 : 0;
}

int AnalysisFrameStore::GetAnalysisFrames(CISImage& previous_adaptive, CISImage& current_normal,
                                          CISImage& current_adaptive) const {
  // Needs at least one frame of each kind; until then the targets stay untouched.
  if (adaptive_.previous == nullptr || normal_.current == nullptr || adaptive_.current == nullptr)
    return kISErrWorkImages;
  for (CISImage* target : {&previous_adaptive, &current_normal, &current_adaptive})
    target->SetResizable(true);
  previous_adaptive.CopyFrom(*adaptive_.previous);
  current_normal.CopyFrom(*normal_.current);
  current_adaptive.CopyFrom(*adaptive_.current);
  return kISOk;
}

// Averages both images, marks edges and dark spots on a sparse grid, then tests how many central
// blocks hold enough marks. The mean level is written even if the block grid turns out too small,
// but not for null images or sides below 3.
bool DetectContent(const uint8_t* x, const uint8_t* y, int width, int height, int block_width,
                   int block_height, int share, ContentScratch& scratch, int* mean_level) {
  if (x == nullptr || y == nullptr || width < 3 || height < 3) return false;
  const size_t size = static_cast<size_t>(width) * height;
  scratch.mean.resize(size);
  // Only grid positions are written below while the tally reads every position, so marks of an
  // earlier call must be cleared.
  scratch.edge.assign(size, 0);
  uint8_t* m = scratch.mean.data();
  uint8_t* e = scratch.edge.data();
  int low = 255;
  for (size_t i = 0; i < size; ++i) {
    m[i] = static_cast<uint8_t>((x[i] + y[i] + 1) / 2);
    low = std::min<int>(low, m[i]);
  }
  const int threshold = std::min(low + kDarkMargin, 255);
  int64_t level_sum = 0, samples = 0;
  for (int r = 1; r <= height - 2; r += kEdgeRowStep) {
    const uint8_t* row = m + static_cast<size_t>(r) * width;
    for (int c = 1; c <= width - 2; c += kEdgeColumnStep) {
      const int v = row[c], left = row[c - 1], right = row[c + 1];
      const int up = row[c - width], down = row[c + width];
      uint8_t& edge = e[static_cast<size_t>(r) * width + c];
      // Sum of the horizontal and vertical second differences: a centre of 100 with 110 on both
      // sides and 100 above and below gives 20. An even slope gives 0.
      edge = static_cast<uint8_t>(
          std::min(255, std::abs(left + right - 2 * v) + std::abs(down + up - 2 * v)));
      const int g = (up + down + left + right + 4 * v + 4) / 8;
      // Dark areas have little edge of their own, so they are marked at full strength to count as
      // content.
      if (g <= threshold) edge = 255;
      level_sum += g;
      ++samples;
    }
  }
  if (samples > 0 && mean_level != nullptr)
    *mean_level = static_cast<int>((level_sum + samples / 2) / samples);

  if (block_width <= 0 || block_height <= 0) return false;
  // With a width of 256 and blocks of 16, 11 columns remain and the margin is 40, so columns 40 to
  // 215 are tallied.
  const int columns = width / block_width - kSpareBlocks;
  const int rows = height / block_height - kSpareBlocks;
  if (columns <= 0 || rows <= 0 || samples == 0) return false;
  const int mx = (width - block_width * columns + 1) / 2;
  const int my = (height - block_height * rows + 1) / 2;
  scratch.block_counts.assign(static_cast<size_t>(columns), 0);
  int32_t* counts = scratch.block_counts.data();
  int64_t hits = 0;
  int counter = 0;  // runs on across rows
  int band_rows = 0;
  for (int r = my; r <= height - my - 1; ++r) {
    const uint8_t* row = e + static_cast<size_t>(r) * width;
    int strong = 0, block = 0;
    for (int c = mx; c <= width - mx - 1; ++c) {
      if (row[c] > kStrongEdge) ++strong;
      if (++counter == block_width) {
        if (block < columns) counts[block] += strong;
        counter = 0;
        strong = 0;
        ++block;
      }
    }
    if (++band_rows == block_height) {
      // One row of counters serves every band of blocks: it is scored once the band is complete,
      // then cleared for the next.
      for (int b = 0; b < columns; ++b) hits += counts[b] > kBlockHits ? 1 : 0;
      std::fill(counts, counts + columns, 0);
      band_rows = 0;
    }
  }
  // The share is in units of 4 per thousand: with 121 blocks and a share of 100, 49 hits pass
  // (404) and 48 do not (396).
  return hits * 1000 / (static_cast<int64_t>(columns) * rows) >= 4 * share;
}

ExposureBounds NextExposureBounds(int normal_exposure) {
  return {std::max(kMinimumExposure, (40 * normal_exposure + 50) / 100),
          std::min(kMaximumExposure, (150 * normal_exposure + 50) / 100)};
}

ExposureBounds NextExposureTreffBounds(int normal_exposure) {
  return {std::max(kMinimumExposure, (20 * normal_exposure + 50) / 100),
          std::min(kMaximumExposure, (180 * normal_exposure + 50) / 100)};
}

// The more of the three frames are dark, the lower the choice. For a normal exposure of 500 the
// bounds are 100 and 900: a lowest count of 208 gives 50, else a middle count of 1300 gives 400,
// else a highest count of 1300 gives 733. The added constants are half the divisors, for rounding.
int NextExposureTreff(const ExposureInputs& in) {
  const ExposureBounds b = NextExposureTreffBounds(in.normal_exposure);
  const BlackCounts black = CountBlackSamples(in);
  if (in.content_count != in.need_plus_one) return FollowExposure(in, b, black.adaptive, 500);
  const int64_t en = in.normal_exposure;
  const auto& s = black.sorted;
  int64_t e;
  if (s[0] > 100) {
    e = std::max<int64_t>(kMinimumExposure, b.lo - (s[0] * 10 * en + 10400) / 20800);
  } else if (s[1] > 1000) {
    e = en - (s[1] * 20 * en + 65000) / 130000;
    if (e < b.lo) return b.lo - 1;
  } else if (s[2] > 1000) {
    e = std::max<int64_t>(en, b.hi - (s[2] * 10 * en + 19500) / 39000);
  } else {
    // This may exceed the upper bound: normal 500 yields 1000 although the bound is 900.
    e = kMaximumExposure;
  }
  return OffBound(e, b);
}

int NextExposure(const ExposureInputs& in) {
  const ExposureBounds b = NextExposureBounds(in.normal_exposure);
  const BlackCounts black = CountBlackSamples(in);
  if (in.content_count != in.need_plus_one)
    return FollowExposure(in, b, Compress(black.adaptive), 800);
  const int64_t en = in.normal_exposure;
  std::array<int64_t, 3> a{};
  // Counts are raised by 1.3 before compression, so 2000 becomes 2600 and then 1800; the follow
  // path above compresses the plain count.
  for (int i = 0; i < 3; ++i)
    a[i] = Compress(static_cast<int64_t>(1.3 * static_cast<double>(black.sorted[i])));
  int64_t e;
  if (a[0] > 50) {
    e = std::max<int64_t>(kMinimumExposure, b.lo - (a[0] * 4 * en + 5200) / 10400);
  } else if (a[1] > 500) {
    e = en - (a[1] * 6 * en + 19500) / 39000;
    if (e < b.lo) return b.lo - 1;
  } else if (a[2] > 500) {
    e = std::max<int64_t>(en, b.hi - (a[2] * 8 * en + 11700) / 23400);
  } else {
    // Even a few black samples pull the result down from the maximum: for normal 500, a value of
    // 78 gives 860, while 390 falls back to the bound of 750 and returns 749.
    e = std::max<int64_t>(b.hi, kMaximumExposure - (a[2] * 14 * en + 1950) / 3900);
  }
  return OffBound(e, b);
}

// Brightens by distance from the centre, then inverts, in place, so a second call would not repeat
// the first result. The gain is 1 at the centre and 3 in the top left corner: a sample of 100
// becomes 155 or 0.
void ConditionOxelFrame(uint8_t* pixels, int width, int height) {
  const int half_width = width / 2, half_height = height / 2;
  // The half sizes are divisors below, so frames under 2 pixels in either direction are left as
  // they are.
  if (pixels == nullptr || half_width == 0 || half_height == 0) return;
  for (int y = 0; y < height; ++y) {
    const double dy = static_cast<double>(y - half_height) / half_height;
    uint8_t* row = pixels + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      const double dx = static_cast<double>(x - half_width) / half_width;
      const double v = (dx * dx + dy * dy + 1.0) * row[x];
      // Clipping before the subtraction keeps the result within a byte.
      row[x] = static_cast<uint8_t>(255 - static_cast<int>(std::min(v, 255.0)));
    }
  }
}

}  // namespace diag

#include "transport/frame_pair/finger_detector.h"

#include <algorithm>
#include <cstdlib>

#include "imaging/picture_check.h"

namespace transport::frame_pair {
namespace {

constexpr int kSampleRowStep = 8;
constexpr int kSampleColStep = 4;
constexpr int kEdgeLevel = 10;  // an edge value above this is an edge
constexpr int kDarkMargin = 5;  // levels above the minimum that still read as ridge
constexpr int kMinFingerMean = 20;

// Sample index of the first sample at or after `pos` (samples at first,
// first + step, ...).
int FirstSampleAtOrAfter(int pos, int step, int first = 1) {
  return pos <= first ? 0 : (pos - first + step - 1) / step;
}

// Darkest pixel of a whole frame. Kept in lanes of fixed width so the
// compiler turns it into vector code: it reads every pixel of every frame.
int Minimum(const uint8_t* pixels, size_t size) {
  constexpr size_t kLanes = 64;
  uint8_t lanes[kLanes];
  std::fill(std::begin(lanes), std::end(lanes), uint8_t{255});
  size_t i = 0;
  for (; i + kLanes <= size; i += kLanes)
    for (size_t j = 0; j < kLanes; ++j)
      lanes[j] = pixels[i + j] < lanes[j] ? pixels[i + j] : lanes[j];
  uint8_t minimum = *std::min_element(std::begin(lanes), std::end(lanes));
  for (; i < size; ++i) minimum = std::min(minimum, pixels[i]);
  return minimum;
}

}  // namespace

DetectorBand CentreBand(FrameGeometry g) {
  const int block_rows = g.rows / 64 - 5;
  const int block_cols = g.stride / 32 - 5;
  DetectorBand band;
  band.row_start = (g.rows - 64 * block_rows + 1) / 2;
  band.row_end = band.row_start + 64 * block_rows;
  band.col_start = (g.stride - 32 * block_cols + 1) / 2;
  band.col_end = band.col_start + 32 * block_cols;
  band.max_blocks = block_cols;
  band.divisor = block_cols * block_rows;
  return band;
}

FingerBands FingerBands::Type5() {
  const FrameGeometry g{896, 432};
  FingerBands bands;
  bands.centre = CentreBand(g);
  bands.in_stream = bands.centre;
  // At stream start a finger may lie low or high on the sensor: a band
  // below the centre, then one above it (the top edge of the platen shows
  // more texture, so it asks for more edges per block).
  DetectorBand below = bands.centre;
  below.row_start = bands.centre.row_start + 128;
  below.row_end = std::min(g.rows, bands.centre.row_start + 192);
  DetectorBand above = bands.centre;
  above.row_start = bands.centre.row_start - 128;
  above.row_end = std::min(g.rows, bands.centre.row_start - 64);
  above.edge_count = 8;
  bands.at_start = {bands.centre, below, above};
  return bands;
}

FingerBands FingerBands::Type7() {
  const FrameGeometry g{1240, 422};
  FingerBands bands;
  bands.centre = CentreBand(g);
  // The streaming band sits half a block width lower: the finger rests
  // below the middle of this platen.
  DetectorBand stream = bands.centre;
  stream.row_start += 16;
  stream.row_end += 16;
  bands.in_stream = stream;
  // Lower band: 80 rows after the stream band, 16 columns further in,
  // shorter blocks weighted down; upper band: 160 rows before it, 64
  // columns further out, taller blocks weighted up.
  DetectorBand lower = stream;
  lower.block_height = 54;
  lower.row_start = stream.row_end + 80;
  lower.row_end = lower.row_start + lower.block_height;
  lower.col_start = stream.col_start + 16;
  lower.col_end = stream.col_end - 16;
  lower.factor = 850;
  DetectorBand upper = stream;
  upper.block_height = 73;
  upper.row_start = stream.row_start - 160;
  upper.row_end = upper.row_start + upper.block_height;
  upper.col_start = stream.col_start - 64;
  upper.col_end = stream.col_end + 64;
  upper.factor = 1150;
  bands.at_start = {stream, lower, upper};
  return bands;
}

FingerDetector::FingerDetector(FrameGeometry geometry)
    : geometry_(geometry),
      sample_rows_(geometry.rows >= 3 ? (geometry.rows - 2 - 1) / kSampleRowStep + 1 : 0),
      sample_cols_(geometry.stride >= 3 ? (geometry.stride - 2 - 1) / kSampleColStep + 1 : 0),
      image_(static_cast<size_t>(geometry.stride) * static_cast<size_t>(geometry.rows)),
      edges_(static_cast<size_t>(sample_rows_) * static_cast<size_t>(sample_cols_)) {}

void FingerDetector::SampleSentColumns(bool widened) {
  first_col_ = widened ? 2 : 1;
  // The last sample keeps its right neighbour inside the row.
  const int last = geometry_.stride - 2;
  sample_cols_ = last >= first_col_ ? (last - first_col_) / kSampleColStep + 1 : 0;
  edges_.assign(static_cast<size_t>(sample_rows_) * static_cast<size_t>(sample_cols_), 0);
}

void FingerDetector::Prepare(const uint8_t* a, const uint8_t* b) {
  const int stride = geometry_.stride;
  const size_t size = image_.size();
  // The streaming threads pass one frame as both: its mean is itself.
  const uint8_t* image = a;
  if (a != b) {
    for (size_t i = 0; i < size; ++i) image_[i] = static_cast<uint8_t>((a[i] + b[i] + 1) / 2);
    image = image_.data();
  }
  prepared_ = true;
  single_frame_ = a == b ? a : nullptr;
  const int minimum = Minimum(image, size);
  const int dark_level = std::min(minimum + kDarkMargin, 255);

  int64_t sum = 0;
  int64_t count = 0;
  uniform_ = true;
  for (int i = 0; i < sample_rows_; ++i) {
    const uint8_t* row = image + static_cast<size_t>(1 + i * kSampleRowStep) * stride;
    for (int j = 0; j < sample_cols_; ++j) {
      const int x = first_col_ + j * kSampleColStep;
      const int centre = row[x], left = row[x - 1], right = row[x + 1];
      const int above = row[x - stride], below = row[x + stride];
      int edge = std::abs(left + right - 2 * centre) + std::abs(above + below - 2 * centre);
      edge = std::min(edge, 255);
      const int local = (below + 4 * centre + right + above + left + 4) / 8;
      if (local <= dark_level) {
        edge = 255;
      } else {
        uniform_ = false;
      }
      edges_[static_cast<size_t>(i) * sample_cols_ + j] = static_cast<uint8_t>(edge);
      sum += local;
      ++count;
    }
  }
  frame_mean_ = count == 0 ? 0 : static_cast<int>((sum + count / 2) / count);
}

int FingerDetector::CountBlocks(const DetectorBand& band) const {
  const int row_end = std::min(band.row_end, geometry_.rows);
  const int col_end = std::min(band.col_end, geometry_.stride);
  int counted = 0;
  for (int r0 = std::max(band.row_start, 0); r0 + band.block_height <= row_end;
       r0 += band.block_height) {
    const int i_begin = FirstSampleAtOrAfter(r0, kSampleRowStep);
    const int i_end =
        std::min(FirstSampleAtOrAfter(r0 + band.block_height, kSampleRowStep), sample_rows_);
    int blocks = 0;
    for (int c0 = std::max(band.col_start, 0);
         c0 + band.block_width <= col_end && blocks < band.max_blocks;
         c0 += band.block_width, ++blocks) {
      const int j_begin = FirstSampleAtOrAfter(c0, kSampleColStep, first_col_);
      const int j_end = std::min(
          FirstSampleAtOrAfter(c0 + band.block_width, kSampleColStep, first_col_), sample_cols_);
      int edges = 0;
      for (int i = i_begin; i < i_end; ++i)
        for (int j = j_begin; j < j_end; ++j)
          if (edges_[static_cast<size_t>(i) * sample_cols_ + j] > kEdgeLevel) ++edges;
      if (edges > band.edge_count) ++counted;
    }
  }
  return counted;
}

bool FingerDetector::Passes(const DetectorBand& band, int threshold) const {
  if (uniform_ || !prepared_ || band.divisor <= 0) return false;
  if (CountBlocks(band) * band.factor / band.divisor < 4 * threshold) return false;
  // Asked only of a band whose edges claim a finger: the claim stands when they are a picture's.
  const uint8_t* image = single_frame_ != nullptr ? single_frame_ : image_.data();
  return sensor::imaging::LooksLikePicture(
      image, geometry_.stride, geometry_.rows,
      {band.row_start, band.row_end, band.col_start, band.col_end});
}

bool DetectFinger(FingerDetector& detector, const FingerBands& bands, const uint8_t* a,
                  const uint8_t* b, int threshold) {
  detector.Prepare(a, b);
  return detector.Passes(bands.centre, threshold) && detector.frame_mean() >= kMinFingerMean;
}

bool DetectFingerInStream(FingerDetector& detector, const FingerBands& bands, const uint8_t* a,
                          const uint8_t* b, int threshold) {
  detector.Prepare(a, b);
  return detector.Passes(bands.in_stream, threshold);
}

bool DetectFingerAtStart(FingerDetector& detector, const FingerBands& bands, const uint8_t* a,
                         const uint8_t* b, int threshold) {
  detector.Prepare(a, b);
  for (const DetectorBand& band : bands.at_start)
    if (detector.Passes(band, threshold)) return true;
  return false;
}

}  // namespace transport::frame_pair

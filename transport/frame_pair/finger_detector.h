// FingerDetector: the image finger test of the frame-pair transports. One
// routine over a band geometry serves every detector of the type-5 and
// type-7 scanners; the models differ only in their bands.
//
// A frame pair is averaged, sampled on every 8th row and 4th column, and
// each sample gets an edge value (second differences across and along) or
// 255 when its neighbourhood is as dark as the frame's darkest level (a
// pressed ridge). A band is cut into blocks of 32 columns; a block counts
// when enough of its samples are edges, and the band passes when the share
// of counted blocks reaches four times the detection threshold (per mille).
//
// Frames widened from half-width rows (the type-7 cropped mode) hold, in
// every odd column, the mean of its two neighbours: there the difference
// across is zero whatever the sensor saw, and a finger whose ridges cross
// the rows leaves no edges. Such frames are sampled one column further on,
// on the pixels the sensor sent (SampleSentColumns).
//
// A frame whose samples all lie within 5 levels of its minimum (a blank,
// stuck or saturated sensor) would turn every sample into a dark point and
// read as a finger; such a frame reads as no finger instead.
//
// Nor do bytes that are no picture: a device talking nonsense sends values
// whose differences are edges everywhere, the finest print there could be.
// A band passes only when its rows are alike from one to the next, as every
// picture through the optics is (imaging/picture_check.h).
//
// Not thread-safe: one detector per capture thread (it owns its work images).
#pragma once

#include <cstdint>
#include <vector>

namespace transport::frame_pair {

struct FrameGeometry {
  int stride = 0;  // bytes per row (the frame's width)
  int rows = 0;
};

// One band of blocks. Blocks are `block_width` x `block_height`; only the
// first `max_blocks` of each row of blocks count.
struct DetectorBand {
  int row_start = 0;
  int row_end = 0;  // exclusive
  int col_start = 0;
  int col_end = 0;  // exclusive
  int block_width = 32;
  int block_height = 64;
  int max_blocks = 0;
  int edge_count = 5;  // a block counts with more than this many edges
  int factor = 1000;   // per-mille scale of the share
  int divisor = 1;     // blocks of a full band
};

// The bands of one model: the centre band (single captures), the band of
// the streaming threads, and the bands tried in order at stream start.
struct FingerBands {
  DetectorBand centre;
  DetectorBand in_stream;
  std::vector<DetectorBand> at_start;

  static FingerBands Type5();
  static FingerBands Type7();
};

// The centre band of a frame: 64-row blocks, five columns of blocks fewer
// than the frame holds, centred.
DetectorBand CentreBand(FrameGeometry geometry);

class FingerDetector {
 public:
  explicit FingerDetector(FrameGeometry geometry);

  // Averages the pair and fills the edge samples and the frame mean.
  void Prepare(const uint8_t* a, const uint8_t* b);
  // Samples columns 2, 6, 10, ... (true) or 1, 5, 9, ... (false, the start
  // state) from the next Prepare on.
  void SampleSentColumns(bool widened);
  // Blocks of `band` that count on the prepared frame.
  [[nodiscard]] int CountBlocks(const DetectorBand& band) const;
  // The band's share reaches 4 x threshold on a frame that is not uniform,
  // and the band is a picture. Reads the frames given to Prepare: call it
  // while they live.
  [[nodiscard]] bool Passes(const DetectorBand& band, int threshold) const;

  // Mean of the samples' local means, rounded (the brightness a frozen
  // frame would repeat).
  int frame_mean() const { return frame_mean_; }
  bool uniform() const { return uniform_; }
  FrameGeometry geometry() const { return geometry_; }

 private:
  FrameGeometry geometry_;
  int sample_rows_ = 0;
  int sample_cols_ = 0;
  int first_col_ = 1;
  std::vector<uint8_t> image_;  // the pair's mean when the two frames differ
  bool prepared_ = false;
  // The caller's frame when Prepare was given one frame twice (else image_ holds the mean).
  const uint8_t* single_frame_ = nullptr;
  std::vector<uint8_t> edges_;  // one value per sample point
  int frame_mean_ = 0;
  bool uniform_ = true;
};

// The detectors by the names the models use; `a` and `b` may be the same
// frame. DetectFinger also asks for a frame mean of at least 20 (a finger
// on a dark, unlit sensor is no finger).
[[nodiscard]] bool DetectFinger(FingerDetector& detector, const FingerBands& bands,
                                const uint8_t* a, const uint8_t* b, int threshold);
[[nodiscard]] bool DetectFingerInStream(FingerDetector& detector, const FingerBands& bands,
                                        const uint8_t* a, const uint8_t* b, int threshold);
[[nodiscard]] bool DetectFingerAtStart(FingerDetector& detector, const FingerBands& bands,
                                       const uint8_t* a, const uint8_t* b, int threshold);

}  // namespace transport::frame_pair

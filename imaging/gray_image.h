// GrayImage: the owned working image of the image-processing module. It owns its pixels
// (width x height bytes, row-major, zeroed on every allocation) and one pointer per row.
// Moving keeps the row pointers valid; copies are explicit (CopyFrom). One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sensor::imaging {

class GrayImage {
 public:
  GrayImage() = default;
  GrayImage(GrayImage&&) noexcept = default;
  GrayImage& operator=(GrayImage&&) noexcept = default;
  GrayImage(const GrayImage&) = delete;
  GrayImage& operator=(const GrayImage&) = delete;

  // Width or height <= 0 frees the image (true); the same size keeps the pixels (true);
  // otherwise new zeroed pixels (false when the heap refuses them; the image is then empty).
  bool Allocate(int width, int height);
  void Release();
  // Takes a copy of `other`'s size and pixels; false when the heap refuses.
  bool CopyFrom(const GrayImage& other);
  // Copies width x height bytes from a plain buffer; false when the heap refuses.
  bool Assign(const uint8_t* pixels, int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  bool empty() const { return pixels_.empty(); }
  size_t ByteSize() const { return static_cast<size_t>(width_) * height_; }
  uint8_t* data() { return pixels_.data(); }
  const uint8_t* data() const { return pixels_.data(); }
  uint8_t* const* rows() { return rows_.data(); }
  const uint8_t* const* rows() const { return rows_.data(); }
  uint8_t* operator[](int row) { return rows_[row]; }
  const uint8_t* operator[](int row) const { return rows_[row]; }

  // Row i and row height-1-i swap places.
  void FlipVertical();
  // The image becomes width x height; the overlapping top-left part keeps its pixels, new
  // pixels are 0. False when the heap refuses (the image is then unchanged).
  bool Resize(int width, int height);
  // dst := 255 - p per pixel; false, writing nothing, when the sizes differ. dst may be *this.
  bool InvertInto(GrayImage& dst) const;

  // out := smoothed background of this image: the maxima of 8 x 8 blocks, inner blocks replaced
  // by the median of their 3 x 3 block neighbourhood, upsampled and box-averaged with radius 16.
  // out and scratch are (re)allocated to this image's size.
  void EstimateBackground(GrayImage& out, GrayImage& scratch) const;

  // The module's member of the two-frame fusion family, with this image as the background.
  // Nothing happens when the background, the frames and the output differ in size. Its work
  // buffers live only for the call.
  void FuseExposures(const GrayImage& frame_a, const GrayImage& frame_b, GrayImage& out,
                     float k_stretch, float k_detail, float k_sharpen, int raw_b, int offset,
                     int ramp_start, int ramp_gain) const;

 private:
  void PointRows();

  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> pixels_;
  std::vector<uint8_t*> rows_;
};

}  // namespace sensor::imaging

// The framework's rasters: a planar two-dimensional array with a row table.
// `CISImage` (8-bit, one plane) carries every frame from the capture threads
// through the processing chain to the caller.
//
// Images own their storage: copies are deep, moves hand the storage over, and
// the row table always points into the image's own planes.
//
// Frame tags: tag A (-1 after construction) and tag B (0) travel with the
// pixels through CopyFrom, CopyRegion and Subsample; capturing devices store
// per-frame values in them.
//
// N > 0 makes a fixed-size row of N elements: Create of any size gives
// N x 1, zero-filled each time, and copies from another size are refused
// (resizable or not), since the row could not hold them.
//
// Thread-safety: none; an image belongs to one thread at a time (CISStream
// hands frames between threads).
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "diag/common/is_exception.h"
#include "diag/common/result_codes.h"

namespace diag {

template <typename T, int N, int C>
class CISMatrix {
 public:
  static_assert(C >= 1, "a matrix has at least one plane");
  static_assert(N >= 0, "a fixed size is a positive element count");
  static constexpr bool kFixedSize = N > 0;

  CISMatrix() = default;
  CISMatrix(int width, int height) { Create(width, height); }
  CISMatrix(const CISMatrix& other) { *this = other; }
  CISMatrix& operator=(const CISMatrix& other) {
    if (this != &other) {
      width_ = other.width_;
      height_ = other.height_;
      resizable_ = other.resizable_;
      tag_a_ = other.tag_a_;
      tag_b_ = other.tag_b_;
      for (int p = 0; p < C; ++p) planes_[p] = other.planes_[p];
      BuildRowTables();
    }
    return *this;
  }
  // Moved vector storage keeps its address, so the row tables stay valid.
  CISMatrix(CISMatrix&& other) noexcept { *this = std::move(other); }
  CISMatrix& operator=(CISMatrix&& other) noexcept {
    if (this != &other) {
      width_ = std::exchange(other.width_, 0);
      height_ = std::exchange(other.height_, 0);
      resizable_ = other.resizable_;
      tag_a_ = other.tag_a_;
      tag_b_ = other.tag_b_;
      for (int p = 0; p < C; ++p) {
        planes_[p] = std::move(other.planes_[p]);
        rows_[p] = std::move(other.rows_[p]);
        other.planes_[p].clear();
        other.rows_[p].clear();
      }
    }
    return *this;
  }
  virtual ~CISMatrix() = default;

  // width or height <= 0 empties the image. An unchanged size keeps the
  // pixels. Otherwise allocates zero-filled planes; throws -795 when the
  // size does not fit or memory cannot be had.
  bool Create(int width, int height) {
    if constexpr (kFixedSize) return CreateFixed();
    if (width <= 0 || height <= 0) {
      Free();
      return true;
    }
    if (width == width_ && height == height_) return true;
    const int64_t count = static_cast<int64_t>(width) * static_cast<int64_t>(height);
    if (count > INT_MAX) ThrowCreationError();
    try {
      for (int p = 0; p < C; ++p) {
        std::vector<T>(static_cast<size_t>(count), T{}).swap(planes_[p]);
      }
    } catch (const std::bad_alloc&) {
      Free();
      ThrowCreationError();
    }
    width_ = width;
    height_ = height;
    BuildRowTables();
    return true;
  }

  void Free() {
    for (int p = 0; p < C; ++p) {
      std::vector<T>().swap(planes_[p]);
      std::vector<T*>().swap(rows_[p]);
    }
    width_ = 0;
    height_ = 0;
  }

  int Width() const { return width_; }
  int Height() const { return height_; }
  int PixelCount() const { return width_ * height_; }
  bool Empty() const { return width_ <= 0 || height_ <= 0; }

  bool Resizable() const { return resizable_; }
  void SetResizable(bool resizable) { resizable_ = resizable; }
  int TagA() const { return tag_a_; }
  int TagB() const { return tag_b_; }
  void SetTags(int a, int b) {
    tag_a_ = a;
    tag_b_ = b;
  }

  T* Data(int plane = 0) { return planes_[plane].data(); }
  const T* Data(int plane = 0) const { return planes_[plane].data(); }
  T* Row(int row, int plane = 0) { return rows_[plane][static_cast<size_t>(row)]; }
  const T* Row(int row, int plane = 0) const { return rows_[plane][static_cast<size_t>(row)]; }

  // Copies pixels and tags. A size change throws -794 unless resizable.
  void CopyFrom(const CISMatrix& source) {
    if (this == &source) return;
    if (source.width_ != width_ || source.height_ != height_) {
      if (!resizable_ || kFixedSize) {
        throw CISException(kISErrImageConvert, "Cannot convert Image (different type or size)");
      }
      Create(source.width_, source.height_);
    }
    for (int p = 0; p < C; ++p) {
      std::copy(source.planes_[p].begin(), source.planes_[p].end(), planes_[p].begin());
    }
    tag_a_ = source.tag_a_;
    tag_b_ = source.tag_b_;
  }

  void Fill(T value) {
    for (int p = 0; p < C; ++p) std::fill(planes_[p].begin(), planes_[p].end(), value);
  }

 protected:
  // The fixed row starts over as N zeros, whatever it held before.
  bool CreateFixed() {
    if (width_ != N || height_ != 1) {
      try {
        for (int p = 0; p < C; ++p) std::vector<T>(static_cast<size_t>(N), T{}).swap(planes_[p]);
      } catch (const std::bad_alloc&) {
        Free();
        ThrowCreationError();
      }
      width_ = N;
      height_ = 1;
      BuildRowTables();
    }
    Fill(T{});
    return true;
  }

  [[noreturn]] static void ThrowCreationError() {
    throw CISException(kISErrImageMemory, "CISImage Creation Error: Memory cannot be allocated");
  }

  void BuildRowTables() {
    for (int p = 0; p < C; ++p) {
      rows_[p].resize(static_cast<size_t>(std::max(height_, 0)));
      for (int i = 0; i < height_; ++i) {
        rows_[p][static_cast<size_t>(i)] = planes_[p].data() + static_cast<size_t>(i) * width_;
      }
    }
  }

  int width_ = 0;
  int height_ = 0;
  bool resizable_ = true;
  int tag_a_ = -1;
  int tag_b_ = 0;
  std::vector<T> planes_[C];
  std::vector<T*> rows_[C];
};

// The 8-bit single-plane frame, with the operations the processing uses.
class CISImage : public CISMatrix<unsigned char, 0, 1> {
 public:
  using CISMatrix::CISMatrix;

  // Crops a window at (x, y) out of a larger source, or pastes a smaller
  // source at (x, y), clipped to this image. False for x < 0 or y < 0.
  bool CopyWindow(const CISImage& source, int x, int y);
  // Resizable: becomes width x height; otherwise must be at least that large.
  bool CopyRegion(const CISImage& source, int x, int y, int width, int height);
  // True always; an empty image leaves both outputs untouched.
  bool GetMeanAndHistogram(float* mean, int histogram[256]) const;
  bool Subsample(const CISImage& source, int step, int phase);
  bool FlipVertical();
  bool FlipHorizontal();
  bool Transpose();
  bool ResizeCanvas(int width, int height);
};

// The processing functions' other rasters: float frames, the fixed nine-tap
// float row, and the two-plane float coordinate maps (column, row).
using CISFloatImage = CISMatrix<float, 0, 1>;
using CISFloatRow9 = CISMatrix<float, 9, 1>;
using CISFloatMaps = CISMatrix<float, 0, 2>;

// The image core's 4-pixel border replication (rows and columns 0..3 and the
// last four copy the nearest inner row or column), for callers that may hold
// frames smaller than 9 x 9: those have no inner area to copy from and are
// left untouched.
void ReplicateBorder(unsigned char* pixels, int width, int height);

// Resamples `source` into the current size of `destination` with the
// Catmull-Rom cubic in double precision. A source below 4 x 4, an empty
// destination or the same object leave the destination untouched.
void ResizeBicubic(const CISImage& source, CISImage& destination);

// destination = 255 - source; false (nothing changed) when the sizes differ.
bool InvertImage(const CISImage& source, CISImage& destination);

}  // namespace diag

// Row-pointer images and integer matrices for the engine's filters.
//
// A RowImage owns one zeroed width x height block of 8-bit pixels and an
// array of row pointers into it, so filters address pixels as
// rows()[row][column] and can swap or roll row pointers cheaply. Moving a
// RowImage keeps its row pointers valid; copies are explicit (Clone).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

class RowImage {
 public:
  RowImage() = default;
  RowImage(int width, int height);
  RowImage(RowImage&&) noexcept = default;
  RowImage& operator=(RowImage&&) noexcept = default;
  RowImage(const RowImage&) = delete;
  RowImage& operator=(const RowImage&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  bool empty() const { return rows_.empty(); }
  uint8_t** rows() { return rows_.data(); }
  const uint8_t* const* rows() const { return rows_.data(); }
  uint8_t* operator[](int row) { return rows_[row]; }
  const uint8_t* operator[](int row) const { return rows_[row]; }
  // Pixels as one contiguous block, row i at i * width.
  uint8_t* data() { return pixels_.data(); }
  const uint8_t* data() const { return pixels_.data(); }

  RowImage Clone() const;
  void Reset() { *this = RowImage(); }

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> pixels_;
  std::vector<uint8_t*> rows_;
};

// A rows x columns matrix of T (int32 or int16), zero-filled, each row
// reached through a row pointer.
template <typename T>
class RowMatrix {
 public:
  RowMatrix() = default;
  RowMatrix(int columns, int rows)
      : columns_(columns), values_(static_cast<size_t>(columns) * rows), rows_(rows) {
    for (int i = 0; i < rows; ++i) rows_[i] = values_.data() + static_cast<size_t>(i) * columns;
  }
  RowMatrix(RowMatrix&&) noexcept = default;
  RowMatrix& operator=(RowMatrix&&) noexcept = default;
  RowMatrix(const RowMatrix&) = delete;
  RowMatrix& operator=(const RowMatrix&) = delete;

  int columns() const { return columns_; }
  int row_count() const { return static_cast<int>(rows_.size()); }
  T** rows() { return rows_.data(); }
  T* operator[](int row) { return rows_[row]; }
  const T* operator[](int row) const { return rows_[row]; }

 private:
  int columns_ = 0;
  std::vector<T> values_;
  std::vector<T*> rows_;
};

// Zero-filled image; sizes below 1 give an empty image.
RowImage AllocImageRows(int width, int height);
// Releases the pixels and the row pointers; an empty image is left alone.
void FreeImageRows(RowImage* image);
// Copies `height` rows of `width` bytes.
void CopyImageRows(int width, int height, const uint8_t* const* source,
                   uint8_t* const* destination);
RowMatrix<int32_t> AllocIntRows(int columns, int rows);
RowMatrix<int16_t> AllocShortRows(int columns, int rows);

}  // namespace engine

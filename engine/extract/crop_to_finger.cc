/*
 * Crops an image in place to the region whose blocks show strong variation. BlockVariance reduces
 * the pixels to one value per block, CoarseBox finds the textured extent, and, depending on
 * cropMode, RefinedBox tightens it and LimitHeight caps its area. CropToFinger then moves the
 * pixels to the top-left corner and reports the new size and offset through its arguments and the
 * context. The return value is 1 on every path.
 */
#include "engine/extract/crop_to_finger.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace engine {
namespace {

constexpr int kTexturedLevel = 15;
constexpr int kFingerLevel = 100;

// The defaults describe an empty box: right = -1 with left = 0 gives a width of 0.
struct Box {
  int left = 0, top = 0, right = -1, bottom = -1;  // inclusive block indices
  int Width() const { return right - left + 1; }
  int Height() const { return bottom - top + 1; }
};

// Scaled variance of every block, row by row.
class BlockVariance {
 public:
  // Pixels beyond the last full block are ignored. The block size must be positive, as it is a
  // divisor.
  BlockVariance(int width, int height, uint8_t** rows, int b)
      : across_(width / b), down_(height / b), v_(static_cast<size_t>(across_) * down_) {
    for (int by = 0; by < down_; ++by) {
      for (int bx = 0; bx < across_; ++bx) {
        // 64-bit sums are needed: a white 16 x 16 block has s1 = 65280, whose square exceeds
        // int32.
        int64_t s1 = 0, s2 = 0;
        for (int y = by * b; y < by * b + b; ++y) {
          for (int x = bx * b; x < bx * b + b; ++x) {
            s1 += rows[y][x];
            s2 += rows[y][x] * rows[y][x];
          }
        }
        // The sum of squared deviations is divided by b, not b * b, so values grow with block
        // size. For b = 16 and pixels half 100, half 110: (2828800 - 2822400) / 16 / 10 = 40,
        // above the textured level but below the finger level.
        const int64_t v = ((s2 - (s1 * s1 / b) / b) / b) / 10;
        v_[static_cast<size_t>(by) * across_ + bx] = static_cast<int>(std::min<int64_t>(255, v));
      }
    }
  }
  int across() const { return across_; }
  int down() const { return down_; }
  int At(int bx, int by) const { return v_[static_cast<size_t>(by) * across_ + bx]; }

  int CountInColumn(int bx, int top, int bottom, int level) const {
    int n = 0;
    for (int by = top; by <= bottom; ++by) n += At(bx, by) > level;
    return n;
  }
  int CountInRow(int by, int left, int right, int level) const {
    int n = 0;
    for (int bx = left; bx <= right; ++bx) n += At(bx, by) > level;
    return n;
  }

 private:
  // Must stay declared before v_, whose size is computed from both during construction.
  int across_, down_;
  std::vector<int> v_;
};

Box CoarseBox(const BlockVariance& v) {
  // The whole grid is the fallback for an axis on which nothing qualifies.
  Box box{0, 0, v.across() - 1, v.down() - 1};
  const int column_need = v.down() * 25 / 100;
  std::vector<int> cols;
  for (int bx = 0; bx < v.across(); ++bx) {
    if (v.CountInColumn(bx, 0, v.down() - 1, kTexturedLevel) > column_need) cols.push_back(bx);
  }
  if (!cols.empty()) box.left = cols.front(), box.right = cols.back();
  // A quarter of the box width, counted inside the chosen columns, so the columns must be settled
  // first. Columns 3 to 22 give 5, and a row needs 6 textured blocks.
  const int row_need = ((box.right - box.left) * 25 + 25) / 100;
  std::vector<int> rows;
  for (int by = 0; by < v.down(); ++by) {
    if (v.CountInRow(by, box.left, box.right, kTexturedLevel) > row_need) rows.push_back(by);
  }
  if (!rows.empty()) box.top = rows.front(), box.bottom = rows.back();
  return box;
}

Box RefinedBox(const BlockVariance& v, const Box& coarse) {
  Box box = coarse;
  const int column_limit = coarse.Height() * 50 / 100;
  const int mid_x = (coarse.left + coarse.right) / 2;
  // Scans outward from the middle and stops before the first weak column. The scan may pass the
  // coarse edge, and without a weak column that edge stays. The middle column is not tested, so
  // the box keeps at least one.
  for (int bx = mid_x - 1; bx >= 0; --bx) {
    if (v.CountInColumn(bx, coarse.top, coarse.bottom, kFingerLevel) <= column_limit) {
      box.left = bx + 1;
      break;
    }
  }
  for (int bx = mid_x + 1; bx < v.across(); ++bx) {
    if (v.CountInColumn(bx, coarse.top, coarse.bottom, kFingerLevel) <= column_limit) {
      box.right = bx - 1;
      break;
    }
  }
  const int row_limit = ((box.right - box.left) * 50 + 50) / 100;
  const int mid_y = (coarse.top + coarse.bottom) / 2;
  for (int by = mid_y - 1; by >= 0; --by) {
    if (v.CountInRow(by, box.left, box.right, kFingerLevel) <= row_limit) {
      box.top = by + 1;
      break;
    }
  }
  for (int by = mid_y + 1; by < v.down(); ++by) {
    if (v.CountInRow(by, box.left, box.right, kFingerLevel) <= row_limit) {
      box.bottom = by - 1;
      break;
    }
  }
  return box;
}

void LimitHeight(const BlockVariance& v, int mode, Box& box) {
  const int percent = mode == 3 ? 75 : mode == 4 ? 50 : 33;
  if (box.Width() <= 0) return;
  // Rows allowed by the area share: a 20 x 30 grid at 50 percent gives 300 blocks, so a box 15
  // wide may keep 20 rows. From 26 rows, top moves down 3 and bottom follows from the new top.
  const int allowed = v.across() * v.down() * percent / 100 / box.Width();
  if (box.Height() > allowed) {
    box.top += (box.Height() - allowed) / 2;
    box.bottom = box.top + allowed - 1;
  }
}

}  // namespace

int CropToFinger(ExtractorContext* ctx, int* width, int* height, uint8_t** rows, int block_size) {
  if (ctx->cropMode == 0) {
    ctx->cropX = ctx->cropY = 0;
    return 1;
  }
  const BlockVariance v(*width, *height, rows, block_size);
  if (v.across() == 0 || v.down() == 0) {
    ctx->cropX = ctx->cropY = 0;
    return 1;
  }
  const Box coarse = CoarseBox(v);
  Box box = coarse;
  if (ctx->cropMode >= 2) box = RefinedBox(v, coarse);
  if (ctx->cropMode >= 3) LimitHeight(v, ctx->cropMode, box);
  const bool too_small = box.Width() * block_size <= 64 || box.Height() * block_size <= 64;
  const bool whole =
      box.left == 0 && box.top == 0 && box.right == v.across() - 1 && box.bottom == v.down() - 1;
  // With 16-pixel blocks a side needs at least 5 blocks to pass. Otherwise the coarse box is used
  // without a size test of its own.
  if (too_small || whole) box = coarse;
  const int crop_x = box.left * block_size, crop_y = box.top * block_size;
  const int crop_w = std::max(box.Width(), 0) * block_size;
  const int crop_h = std::max(box.Height(), 0) * block_size;
  // Going from top to bottom reads each source row before it is overwritten, and memmove handles
  // the overlap within a row when crop_y is 0. Row pointers do not change, so the rows keep their
  // original spacing.
  for (int y = 0; y < crop_h; ++y) std::memmove(rows[y], rows[y + crop_y] + crop_x, crop_w);
  *width = crop_w;
  *height = crop_h;
  // Offsets are in input pixels; adding them to a cropped position gives the place in the input
  // image.
  ctx->cropX = crop_x;
  ctx->cropY = crop_y;
  ctx->cropWidth = crop_w;
  ctx->cropHeight = crop_h;
  return 1;
}

}  // namespace engine

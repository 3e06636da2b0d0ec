/*
 * Runs one extraction from the caller's image rows to a filled minutia set and info.
 * ExtractFeatures checks its arguments, equalises and crops the rows in place, and wraps them in a
 * WorkingImage at working resolution. The block or grid pipeline fills a RawFeatures from that
 * image, and minutiae on unusable blocks or in clusters are dropped on the way into the set. After
 * that, coordinates, block map and key byte are converted to the output resolution, the set is
 * fitted to a size limit, and the quality is computed last from the final set. The caller's rows
 * are both input and output throughout.
 */
#include "engine/extract/extract_features.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/resample.h"
#include "engine/core/row_image.h"
#include "engine/core/template_size_fit.h"
#include "engine/extract/crop_to_finger.h"
#include "engine/extract/extraction_pipelines.h"
#include "engine/extract/extraction_quality.h"
#include "engine/extract/histogram_equalisation.h"

namespace engine {
namespace {

constexpr int kCropBlock = 8;
// Squared pixels, compared strictly: minutiae exactly 7 pixels apart do not count as neighbours.
constexpr int kIsolationDistance2 = 49;
constexpr int kBottomFitCap = 384;

bool ResolutionInRange(int dpi) { return dpi >= kMinResolution && dpi <= kMaxResolution; }

// Must run before anything else in ExtractFeatures: the pointers are tested before ctx is read,
// and the sizes before height bounds the walk over the row pointers.
bool ArgumentsUsable(const ExtractorContext* ctx, int width, int height, uint8_t** rows, int scale,
                     const MinutiaSet* set, const ExtractionInfo* info) {
  if (ctx == nullptr || rows == nullptr || set == nullptr || info == nullptr) return false;
  if (width <= 0 || height <= 0 || width > kMaxInputSide || height > kMaxInputSide) return false;
  if (!ResolutionInRange(ctx->workResolution) || !ResolutionInRange(ctx->outputResolution)) {
    return false;
  }
  // The resampling works from scale x workResolution / 100 dpi.
  if (scale <= 0 || int64_t{scale} * ctx->workResolution / 100 > INT32_MAX) return false;
  for (int y = 0; y < height; ++y) {
    if (rows[y] == nullptr) return false;
  }
  return true;
}

// The upper limit applies to the size after scaling, the lower one to the size as given: 300
// pixels at scale 50 count as 600 against kMaxWorkingSide but as 300 against kMinExtractSide.
// ExtractFeatures tests the lower limit again on the working image, since a scale above 100
// shrinks it.
bool SizeAccepted(int width, int height, int scale) {
  return width * 100 / scale <= kMaxWorkingSide && height * 100 / scale <= kMaxWorkingSide &&
         width >= kMinExtractSide && height >= kMinExtractSide;
}

// Looks up the 16-pixel block holding minutia i. Negative coordinates and blocks outside the map
// are rejected first, so the map is not indexed out of its used area. A negative width switches
// off the test against the image size.
bool Usable(const RawFeatures& raw, int i, int width, int height) {
  const int x = raw.x[i], y = raw.y[i];
  if (x < 0 || y < 0 || (x >> 4) >= raw.blockWidth || (y >> 4) >= raw.blockHeight) return false;
  if (IsUnusableBlock(raw.blockMap[y >> 4][x >> 4])) return false;
  return width < 0 || (x < width && y < height);
}

// Drops each usable minutia that has two or more usable neighbours closer than 7 pixels. All
// neighbours are counted before any minutia is dropped, so the result does not depend on the
// order. With x = 10, 14 and 18 on one row, the middle one has two neighbours and goes, while the
// outer two are 8 apart, have one each and stay.
void KeepIsolated(MinutiaSet* set, const RawFeatures& raw, int width, int height) {
  const int n = std::clamp(raw.count, 0, kMaxMinutiae);
  std::vector<int> usable;
  for (int i = 0; i < n; ++i) {
    if (Usable(raw, i, width, height)) usable.push_back(i);
  }
  std::vector<int> neighbours(usable.size(), 0);
  for (size_t a = 0; a < usable.size(); ++a) {
    for (size_t b = a + 1; b < usable.size(); ++b) {
      const int dx = raw.x[usable[a]] - raw.x[usable[b]];
      const int dy = raw.y[usable[a]] - raw.y[usable[b]];
      if (dx * dx + dy * dy < kIsolationDistance2) ++neighbours[a], ++neighbours[b];
    }
  }
  if (set->capacity() < static_cast<int>(usable.size()))
    InitMinutiaSet(set, static_cast<int>(usable.size()));
  int kept = 0;
  for (size_t a = 0; a < usable.size(); ++a) {
    if (neighbours[a] >= 2) continue;
    const int i = usable[a];
    set->x[kept] = raw.x[i];
    set->y[kept] = raw.y[i];
    set->angle[kept] = raw.angle[i];
    set->quality[kept] = raw.quality[i];
    set->type[kept] = raw.type[i];
    ++kept;
  }
  set->count = kept;
}

// Adding half the divisor rounds non-negative values to the nearest: 101 at 400 dpi becomes (50500
// + 200) / 400 = 126 at 500 dpi.
int ToOutput(int v, const ExtractorContext& ctx) {
  return (v * ctx.outputResolution + ctx.workResolution / 2) / ctx.workResolution;
}

}  // namespace

// Rescales the results in place, so it may run only once per extraction.
void ConvertToOutputResolution(ExtractorContext* ctx, MinutiaSet* set, ExtractionInfo* info) {
  for (int i = 0; i < set->count; ++i) {
    set->x[i] = static_cast<int16_t>(ToOutput(set->x[i], *ctx));
    set->y[i] = static_cast<int16_t>(ToOutput(set->y[i], *ctx));
  }
  const int old_w = set->blockWidth, old_h = set->blockHeight;
  // The map never grows, because ResampleBlockMap works in place and relies on the new size not
  // exceeding the old. From 400 to 250 dpi 32 blocks become 20; from 400 to 500 dpi they stay 32
  // instead of 40.
  const int new_w = std::min(ToOutput(old_w, *ctx), old_w);
  const int new_h = std::min(ToOutput(old_h, *ctx), old_h);
  ResampleBlockMap(old_w, old_h, set->blockMap, new_w, new_h);
  set->blockWidth = static_cast<uint8_t>(new_w);
  set->blockHeight = static_cast<uint8_t>(new_h);
  for (int i = 0; i < info->singularCount; ++i) {
    info->singularX[i] = static_cast<int16_t>(ToOutput(info->singularX[i], *ctx));
    info->singularY[i] = static_cast<int16_t>(ToOutput(info->singularY[i], *ctx));
  }
  ctx->cropX = ToOutput(ctx->cropX, *ctx);
  ctx->cropY = ToOutput(ctx->cropY, *ctx);
  // The key byte scales the opposite way to the coordinates: from 400 to 500 dpi, 100 becomes
  // (40000 + 250) / 500 = 80.
  const int key =
      (info->keyByte * ctx->workResolution + ctx->outputResolution / 2) / ctx->outputResolution;
  info->keyByte = static_cast<uint8_t>(key & 0xFF);
}

namespace {

void CopyResults(const RawFeatures& raw, MinutiaSet* set, ExtractionInfo* info) {
  set->blockWidth = raw.blockWidth;
  set->blockHeight = raw.blockHeight;
  set->blockMap = raw.blockMap;
  info->singularCount = std::clamp(raw.singularCount, 0, kMaxSingularPoints);
  for (int i = 0; i < info->singularCount; ++i) {
    info->singularX[i] = raw.singularX[i];
    info->singularY[i] = raw.singularY[i];
    info->singularDirection[i] = raw.singularDirection[i];
    info->singularType[i] = raw.singularType[i];
  }
  info->keyByte = raw.keyByte;
}

// The working image of the pipelines and the way back to the caller's rows.
class WorkingImage {
 public:
  // At scale 100 no copy is made and the pipelines work directly on the caller's rows, which must
  // outlive this object. Scale 50 doubles the image exactly; other scales resample from scale *
  // workResolution / 100 dpi, kept at 1 or more so that a tiny scale does not give a resolution of
  // zero.
  WorkingImage(const ExtractorContext& ctx, int width, int height, uint8_t** rows, int scale)
      : width_(width),
        height_(height),
        rows_(rows),
        scale_(scale),
        source_resolution_(std::max(1, scale * ctx.workResolution / 100)),
        work_resolution_(ctx.workResolution) {
    if (scale == 100) {
      work_width_ = width, work_height_ = height;
    } else if (scale == 50) {
      image_ = RowImage(2 * width, 2 * height);
      UpsampleImage2x(width, height, rows, image_.rows());
      work_width_ = 2 * width, work_height_ = 2 * height;
    } else {
      ResampleRows(rows, width, height, source_resolution_, &image_, &work_width_, &work_height_,
                   work_resolution_);
    }
  }

  int width() const { return work_width_; }
  int height() const { return work_height_; }
  uint8_t** rows() { return scale_ == 100 ? rows_ : image_.rows(); }

  // Writes the processed image back at the caller's size.
  void GiveBack() {
    // At scale 100 neither branch runs, as the pipelines already wrote to the caller's rows.
    if (scale_ == 50) {
      DownsampleImage2x(work_width_, work_height_, image_.rows(), rows_);
    } else if (scale_ != 100 && !image_.empty()) {
      RowImage back(width_, height_);
      ResampleImageToRows(image_.data(), work_width_, work_height_, work_resolution_, back.rows(),
                          width_, height_, source_resolution_);
      CopyImageRows(width_, height_, back.rows(), rows_);
    }
  }

 private:
  int width_, height_;
  uint8_t** rows_;
  int scale_;
  int source_resolution_, work_resolution_;
  int work_width_ = 0, work_height_ = 0;
  RowImage image_;
};

// A fitMode other than 0 or 1 skips the fitting but still clips the set to its map. Mode 1 also
// caps the limit, so 512 is taken as 384.
void FitToLimit(ExtractorContext* ctx, MinutiaSet* set, ExtractionInfo* info, int limit) {
  if (ctx->fitMode == 0) {
    FitToTemplateSize(ctx, set, info, limit);
  } else if (ctx->fitMode == 1) {
    FitToTemplateSizeFromBottom(ctx, set, info, std::min(limit, kBottomFitCap));
  }
  ClipMinutiaSetToMap(set);
}

}  // namespace

int ExtractFeatures(ExtractorContext* ctx, int width, int height, uint8_t** rows, int scalePercent,
                    MinutiaSet* set, ExtractionInfo* info, int sizeLimit, int variant) {
  if (!ArgumentsUsable(ctx, width, height, rows, scalePercent, set, info)) return 0;
  if (ctx->equaliseHistogram) EqualiseTexturedBlocks(ctx, width, height, rows);
  // Changes the local width and height, so every later step, GiveBack included, sees the cropped
  // size.
  CropToFinger(ctx, &width, &height, rows, kCropBlock);
  if (!SizeAccepted(width, height, scalePercent)) return 0;

  WorkingImage work(*ctx, width, height, rows, scalePercent);
  if (work.width() < kMinExtractSide || work.height() < kMinExtractSide) return 0;
  auto raw = std::make_unique<RawFeatures>();
  const int weakness =
      variant == 0 ? RunBlockPipeline(ctx, work.width(), work.height(), work.rows(), raw.get())
                   : RunGridPipeline(ctx, work.width(), work.height(), work.rows(), raw.get());
  if (variant == 0) {
    KeepIsolatedMinutiae(set, raw.get());
  } else {
    KeepIsolatedMinutiae(set, raw.get(), work.width(), work.height());
  }
  work.GiveBack();
  CopyResults(*raw, set, info);
  if (ctx->workResolution != 500) ConvertToOutputResolution(ctx, set, info);
  if (sizeLimit != 0) FitToLimit(ctx, set, info, sizeLimit);
  // info->quality is an input too: its current value is passed in before the result replaces it.
  info->quality =
      static_cast<uint8_t>(ExtractionQuality(*set, *info, weakness, variant, info->quality));
  // A 0 here means too few minutiae; unlike the early returns, it leaves set and info filled.
  return set->count >= MinimumMinutiae(*ctx) ? 1 : 0;
}

void KeepIsolatedMinutiae(MinutiaSet* set, const RawFeatures* raw) {
  KeepIsolated(set, *raw, -1, -1);
}

void KeepIsolatedMinutiae(MinutiaSet* set, const RawFeatures* raw, int width, int height) {
  KeepIsolated(set, *raw, width, height);
}

// Even rows are filled first because each odd row averages the even rows above and below it.
// Within a row, 10, 20 becomes 10, 15, 20, 20: the last pixel has no right neighbour and is
// repeated, as is the last row. Width must be at least 1.
void UpsampleImage2x(int width, int height, const uint8_t* const* source, uint8_t** doubled) {
  for (int i = 0; i < height; ++i) {
    const uint8_t* s = source[i];
    uint8_t* d = doubled[2 * i];
    for (int j = 0; j + 1 < width; ++j) {
      d[2 * j] = s[j];
      d[2 * j + 1] = static_cast<uint8_t>((s[j] + s[j + 1]) >> 1);
    }
    d[2 * width - 2] = d[2 * width - 1] = s[width - 1];
  }
  for (int i = 0; i < height; ++i) {
    uint8_t* odd = doubled[2 * i + 1];
    if (i + 1 < height) {
      for (int x = 0; x < 2 * width; ++x) {
        odd[x] = static_cast<uint8_t>((doubled[2 * i][x] + doubled[2 * i + 2][x]) >> 1);
      }
    } else {
      std::copy(doubled[2 * i], doubled[2 * i] + 2 * width, odd);
    }
  }
}

// Takes the even pixels, which UpsampleImage2x copies unchanged, so an unprocessed image survives
// the round trip exactly. An odd last row or column is left out.
void DownsampleImage2x(int doubled_width, int doubled_height, const uint8_t* const* doubled,
                       uint8_t** half) {
  for (int y = 0; y < doubled_height / 2 * 2; y += 2) {
    for (int x = 0; x < doubled_width / 2 * 2; x += 2) half[y / 2][x / 2] = doubled[y][x];
  }
}

// Nearest-cell resampling within one array. While the new size does not exceed the old, each
// source index is at or beyond its target, so no cell is read after being overwritten: from 10 to
// 4 rows, targets 0, 1, 2, 3 read rows 0, 3, 5, 8.
void ResampleBlockMap(int old_width, int old_height, BlockMap& map, int new_width, int new_height) {
  if (new_width <= 0 || new_height <= 0) return;
  for (int i = 0; i < new_height; ++i) {
    const int from_row = (i * old_height + new_height / 2) / new_height;
    for (int j = 0; j < new_width; ++j) {
      const int from_column = (j * old_width + new_width / 2) / new_width;
      map[i][j] =
          map[std::min(from_row, kBlockMapStride - 1)][std::min(from_column, kBlockMapStride - 1)];
    }
  }
}

}  // namespace engine

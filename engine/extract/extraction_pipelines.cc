/*
 * Turns a grey working image into minutiae, a block map, singular points and a key byte, along two
 * routes that share the helpers in the unnamed namespace. Both routes smooth P, measure directions
 * coarsely and then per pixel, split foreground from background, and smooth P along the directions
 * before binarising it. A copy of the binary image is thinned, and the minutiae are read from that
 * skeleton. The full-size buffers change their contents during a run, so a step may only move if
 * no later step needs what it overwrites.
 */
#include "engine/extract/extraction_pipelines.h"

#include <algorithm>
#include <vector>

#include "engine/core/row_image.h"
#include "engine/extract/direction_fields.h"
#include "engine/extract/image_filters.h"
#include "engine/extract/minutia_detection.h"
#include "engine/extract/ridge_smoothing.h"
#include "engine/extract/singular_points.h"
#include "engine/extract/skeleton_repair.h"
#include "engine/extract/thinning.h"

namespace engine {
namespace {

constexpr int kBlock = 16;
constexpr int kStretchRadius = 16;
constexpr int kDirectionRadius = 12;
constexpr int kSegmentRadius = 16;
constexpr int kLocalMeanRadius = 5;
constexpr int kJoinRadius = 15;
constexpr int kRepairShort = 10;
constexpr int kRepairBridge = 15;
constexpr int kTraceSteps = 20;
constexpr int kBranchLength = 10;
constexpr int kDisorderRadius = 10;

RowImage CopyOf(int width, int height, uint8_t** image) {
  RowImage copy(width, height);
  CopyImageRows(width, height, image, copy.rows());
  return copy;
}

// P := 3x3 mean of P; returns N := contrast stretch of P against its mean.
RowImage NormalisedImage(int width, int height, uint8_t** p) {
  MeanFilter3x3(width, height, p);
  RowImage n = CopyOf(width, height, p);
  MeanFilterImage(width, height, n.rows(), kStretchRadius);
  ContrastStretch(width, height, p, n.rows(), kStretchRadius);
  return n;
}

ThreeWindowSettings WindowsOf(const ExtractorContext& ctx) {
  return ThreeWindowSettings{ctx.binRadiusSmall, ctx.binRadiusMedium, ctx.binRadiusLarge,
                             ctx.densityHigh, ctx.densityLow};
}

// First binarisation of P (N receives the ridge density when adaptive).
void Binarise(const ExtractorContext& ctx, int width, int height, uint8_t** p, uint8_t** n,
              uint8_t** d) {
  // The adaptive branch uses N as working storage and loses what it held, so SegmentPixels, which
  // is given N as well, has to run earlier. The other branch touches neither N nor D.
  if (ctx.adaptiveBinarisation) {
    BinariseTwoMeans(width, height, p, n, ctx.binRadiusSmall, ctx.binRadiusLarge);
    EdgeDensity(width, height, n, d, kStretchRadius);
    MeanFilterImage(width, height, n, kStretchRadius);
    BinariseThreeWindows(width, height, p, n, WindowsOf(ctx));
  } else {
    BinariseLocalMean(width, height, p, kLocalMeanRadius);
  }
}

// Whole-image and per-pixel smoothing passes, then binarise again.
void SmoothAndRebinarise(const ExtractorContext& ctx, int width, int height, uint8_t** p,
                         uint8_t** n, uint8_t** d, const SingularList& singular) {
  // When the three pass counts add up to zero, P keeps its first binarisation and N and D stay as
  // they are.
  if (ctx.smoothPasses + ctx.passBase + ctx.passSteps == 0) return;
  if (ctx.smoothPasses != 0) SmoothPasses(width, height, p, kDirectionRadius, ctx.smoothPasses);
  if (ctx.passBase + ctx.passSteps != 0) {
    const PassCountSettings counts{ctx.passBase, ctx.passSteps, ctx.weaknessCap, ctx.weaknessFloor};
    ComputePassCounts(width, height, p, d, n, singular, kDirectionRadius, counts);
    SmoothAdaptive(width, height, p, d, n);
  }
  if (ctx.adaptiveBinarisation) {
    BinariseThreeWindows(width, height, p, n, WindowsOf(ctx));
  } else {
    BinariseLocalMean(width, height, p, kLocalMeanRadius);
  }
}

// Block map from a field of `stride` codes per row, `across` x `down` used.
void CopyBlockMap(const uint8_t* codes, int stride, int across, int down, RawFeatures* raw) {
  // The whole map is cleared first, so entries beyond the copied part read as background and
  // nothing survives from an earlier use of the record. Stride and used width are separate because
  // the grid pipeline rounds its cell count up while the map holds whole blocks: an image 40
  // pixels wide has 3 cells per row, of which 2 are copied.
  for (auto& row : raw->blockMap) row.fill(kBackgroundBlock);
  raw->blockWidth = static_cast<uint8_t>(std::min(across, kBlockMapStride));
  raw->blockHeight = static_cast<uint8_t>(std::min(down, kBlockMapStride));
  for (int y = 0; y < raw->blockHeight; ++y) {
    for (int x = 0; x < raw->blockWidth; ++x) raw->blockMap[y][x] = codes[y * stride + x];
  }
}

// The loop has no limit of its own: the arrays of RawFeatures must have room for as many points as
// a SingularList can hold.
void StoreSingular(const SingularList& s, RawFeatures* raw) {
  raw->singularCount = s.count;
  for (int i = 0; i < s.count; ++i) {
    raw->singularX[i] = s.x[i];
    raw->singularY[i] = s.y[i];
    raw->singularDirection[i] = s.direction[i];
    raw->singularType[i] = s.type[i];
  }
}

// Thinned skeleton clean-up, minutia detection and filtering.
void FindMinutiae(const ExtractorContext& ctx, int width, int height, uint8_t** skeleton,
                  uint8_t** d, uint8_t** input_copy, int min_ending, int mean_weakness,
                  RawFeatures* raw) {
  // Both repairs change the skeleton, so they have to precede the detection, which would otherwise
  // see the unjoined endings and unrepaired bifurcations. Deleted entries are removed last, after
  // the filter has seen the full list.
  JoinFacingEndings(width, height, skeleton, d, kJoinRadius);
  RepairBifurcations(width, height, skeleton, d, kRepairShort, kRepairBridge);
  DetectMinutiae(width, height, skeleton, d, *raw, kTraceSteps, min_ending, kBranchLength,
                 kDisorderRadius);
  // input_copy is null unless the context asks for a copy of the unprocessed image.
  const MinutiaFilterSettings filter{ctx.removeOpposedPairs != 0, input_copy};
  FilterMinutiae(filter, width, height, d, *raw, mean_weakness);
  RemoveDeletedMinutiae(*raw);
}

// Grid cells near singular points keep no direction (within 1 cell) or
// their uncorrected code (within 2), so the smoothing does not wipe them out.
void ProtectSingularCells(const SingularList& blocks, int across, int down,
                          const std::vector<uint8_t>& raw_codes,
                          std::vector<uint8_t>& final_codes) {
  for (int y = 0; y < down; ++y) {
    for (int x = 0; x < across; ++x) {
      // The start value exceeds both limits below, so without singular points all cells keep their
      // final code.
      int nearest = 1 << 30;
      for (int i = 0; i < blocks.count; ++i) {
        const int dx = x - blocks.x[i], dy = y - blocks.y[i];
        nearest = std::min(nearest, dx * dx + dy * dy);
      }
      const size_t c = static_cast<size_t>(y) * across + x;
      // The limits apply to squared distances. The point's own cell and its four side neighbours
      // (0 and 1) lose their direction; a diagonal neighbour (2), a cell two steps away (4) and an
      // offset of 2 and 1 (5) get the raw code back; an offset of 2 and 2 (8) is left alone.
      if (nearest < 2) {
        final_codes[c] = kNoDirectionBlock;
      } else if (nearest < 6) {
        final_codes[c] = raw_codes[c];
      }
    }
  }
}

// Needs a cell count rounded up in both directions. In a 40-pixel row the last pixel, x = 39,
// reads cell 2, which exists only because the partial block was counted.
void ExpandCells(int width, int height, const std::vector<uint8_t>& cells, int across,
                 uint8_t** out) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      out[y][x] = cells[static_cast<size_t>(y / kBlock) * across + x / kBlock];
  }
}

// Grid direction fields of the grid pipeline: segmented codes, the codes
// that steer the smoothing, and the singular points in block units.
struct GridFields {
  int across = 0, down = 0;
  std::vector<uint8_t> codes;
  std::vector<uint8_t> final_codes;
  SingularList block_points;
};

GridFields MeasureGrid(const ExtractorContext& ctx, int width, int height, uint8_t** g) {
  GridFields grid;
  // Rounded up so that a partial block at the right or lower edge gets a cell too; ExpandCells
  // relies on this.
  grid.across = (width + kBlock - 1) / kBlock;
  grid.down = (height + kBlock - 1) / kBlock;
  const size_t cells = static_cast<size_t>(grid.across) * grid.down;
  // Cells start without a direction and with the largest weakness a byte can hold, so a cell that
  // the measurement does not write still has a defined value.
  grid.codes.assign(cells, kNoDirectionBlock);
  grid.final_codes.assign(cells, kNoDirectionBlock);
  std::vector<uint8_t> weakness(cells, 255);
  GridDirectionField(width, height, g, grid.across, grid.down, kBlock, grid.codes.data(),
                     grid.final_codes.data(), weakness.data(), ctx.blockContrastMin);
  // Copied before SegmentBlocks gets the codes to work on, because ProtectSingularCells has to put
  // back the directions as they were measured.
  const std::vector<uint8_t> raw_codes = grid.codes;
  SegmentBlocks(grid.across, grid.down, grid.codes.data(), weakness.data(), ctx.blockWeaknessMax);
  // The search covers whole blocks only, while the row stride stays the rounded-up cell count.
  // Passing the rounded-down width as stride would shift each row after the first whenever the
  // width is no multiple of 16.
  FindSingularBlocks(width / kBlock, height / kBlock, grid.codes.data(), grid.across,
                     grid.block_points);
  ProtectSingularCells(grid.block_points, grid.across, grid.down, raw_codes, grid.final_codes);
  return grid;
}

}  // namespace

int RunBlockPipeline(const ExtractorContext* ctx, int width, int height, uint8_t** p,
                     RawFeatures* raw) {
  RowImage input_copy;
  // Must come before NormalisedImage, which already smooths P in place.
  if (ctx->keepInputCopy) input_copy = CopyOf(width, height, p);
  RowImage n = NormalisedImage(width, height, p);
  MeanFilter3x3(width, height, n.rows());
  MeanFilter3x3(width, height, n.rows());

  // Rounded down, so pixels of a partial block at the right or lower edge belong to no block here.
  // The smallest accepted side of 34 pixels still gives two blocks.
  const int bw = width / kBlock, bh = height / kBlock;
  std::vector<uint8_t> codes(static_cast<size_t>(bw) * bh), weakness(codes.size());
  BlockDirectionField(width, height, n.rows(), bw, bh, kBlock, codes.data(), weakness.data(),
                      ctx->blockContrastMin);
  SegmentBlocks(bw, bh, codes.data(), weakness.data(), ctx->blockWeaknessMax);
  CopyBlockMap(codes.data(), bw, bw, bh, raw);

  SingularList block_points, singular;
  FindSingularBlocks(bw, bh, codes.data(), bw, block_points);
  RowImage d(width, height);
  // The pixel field is needed before the refinement, which moves from block positions to pixel
  // positions with its help, and the refined points in turn go into the pixel segmentation.
  PixelDirectionField(width, height, n.rows(), d.rows(), kDirectionRadius, ctx->pixelContrastMin);
  RefineSingularPoints(width, height, kBlock, d.rows(), block_points, singular);
  StoreSingular(singular, raw);
  const int r = SegmentPixels(width, height, d.rows(), n.rows(), singular, kSegmentRadius,
                              ctx->pixelWeaknessMax);

  SmoothAlongDirections(width, height, p, d.rows());
  Binarise(*ctx, width, height, p, n.rows(), d.rows());
  SmoothAndRebinarise(*ctx, width, height, p, n.rows(), d.rows(), singular);
  MajoritySmooth(width, height, p);
  if (ctx->exportMask && ctx->maskRows != nullptr)
    WriteBackgroundMask(width, height, d.rows(), ctx->maskRows);

  // N takes the binary image before the background of P is whitened. From here on P is the result
  // for the caller and N the input of the thinning.
  CopyImageRows(width, height, p, n.rows());
  WhitenBackground(width, height, p, d.rows());
  // The key byte has to be taken while N still holds ridges of full width; the next call reduces
  // them to a skeleton.
  raw->keyByte = RidgeDensityKey(width, height, n.rows(), d.rows());
  ThinImage(width, height, n.rows());
  FindMinutiae(*ctx, width, height, n.rows(), d.rows(),
               input_copy.empty() ? nullptr : input_copy.rows(), 20, r, raw);
  // With exportMask the caller gets the skeleton in place of the binary image. It is copied after
  // FindMinutiae, so it includes the joined endings and the repairs.
  if (ctx->exportMask) {
    CopyImageRows(width, height, n.rows(), p);
    WhitenBackground(width, height, p, d.rows());
  }
  return r;
}

int RunGridPipeline(const ExtractorContext* ctx, int width, int height, uint8_t** p,
                    RawFeatures* raw) {
  RowImage input_copy;
  if (ctx->keepInputCopy) input_copy = CopyOf(width, height, p);
  RowImage n = NormalisedImage(width, height, p);
  // G gets the two extra smoothing passes for the grid measurement, while N stays sharper for the
  // per-pixel measurement further down.
  RowImage g = CopyOf(width, height, n.rows());
  MeanFilter3x3(width, height, g.rows());
  MeanFilter3x3(width, height, g.rows());

  const int bw = width / kBlock, bh = height / kBlock;
  const GridFields grid = MeasureGrid(*ctx, width, height, g.rows());
  SingularList singular;
  // G changes its role here: the grey values were last needed by MeasureGrid and are replaced by
  // one direction code per pixel. These codes steer the smoothing of N, and the pixel field
  // measured on that smoothed N then replaces them in G.
  ExpandCells(width, height, grid.final_codes, grid.across, g.rows());
  SmoothAlongDirections(width, height, n.rows(), g.rows());
  PixelDirectionFieldNormalised(width, height, n.rows(), g.rows(), kDirectionRadius,
                                ctx->filteredContrastMin);
  // The map gets the segmented codes and not final_codes, which ProtectSingularCells has altered
  // near the singular points.
  CopyBlockMap(grid.codes.data(), grid.across, bw, bh, raw);
  RefineSingularPoints(width, height, kBlock, g.rows(), grid.block_points, singular);
  StoreSingular(singular, raw);
  const int r = SegmentPixels(width, height, g.rows(), n.rows(), singular, kSegmentRadius,
                              ctx->pixelWeaknessMax);

  SmoothAlongDirections(width, height, p, g.rows());
  Binarise(*ctx, width, height, p, n.rows(), g.rows());
  SmoothAndRebinarise(*ctx, width, height, p, n.rows(), g.rows(), singular);
  MajoritySmooth(width, height, p);
  CopyImageRows(width, height, p, n.rows());
  WhitenBackground(width, height, p, g.rows());
  if (ctx->exportMask && ctx->maskRows != nullptr)
    WriteBackgroundMask(width, height, g.rows(), ctx->maskRows);

  raw->keyByte = RidgeDensityKey(width, height, n.rows(), g.rows());
  ThinImage(width, height, n.rows());
  // Unlike the block pipeline, this one also whitens the skeleton's background before the repairs
  // and the detection. P is not replaced by the skeleton here, whatever exportMask says.
  WhitenBackground(width, height, n.rows(), g.rows());
  FindMinutiae(*ctx, width, height, n.rows(), g.rows(),
               input_copy.empty() ? nullptr : input_copy.rows(), 15, r, raw);
  return r;
}

}  // namespace engine

/*
 * Computes, for each pixel of a corrected image, the raw position it reads, from grid numbers held
 * as constants. BuildOpticsTables first has SplineTapOf find four nodes and their weights for
 * every output column and row, then has Extend turn each half grid into a full bordered grid in
 * raw pixels, and last blends 16 nodes per pixel. A single column or row that needs a node outside
 * the border makes the whole result empty.
 */
#include "sim/frame_pair/bent_optics.h"

#include <cstddef>

#include "sim/vendor_device/cubic_spline_weights.h"

namespace sim::frame_pair {
namespace {

using sim::vendor_device::CubicSplineRow;
using sim::vendor_device::CubicSplineWeightsFor;

// The calibration grids as the device's description gives them, columns 0..5 of each row.
constexpr OpticsHalfGrid kTreffliteHalfX = {{
    {1.784227f, 1.431344f, 1.075561f, 0.717895f, 0.359186f, 0.0f},
    {1.736117f, 1.3924f, 1.04608f, 0.698133f, 0.349284f, 0.0f},
    {1.690315f, 1.355353f, 1.01807f, 0.679381f, 0.339894f, 0.0f},
    {1.646681f, 1.320092f, 0.991444f, 0.661571f, 0.330979f, 0.0f},
    {1.605086f, 1.286513f, 0.966115f, 0.64464f, 0.322505f, 0.0f},
    {1.56541f, 1.254516f, 0.942f, 0.628526f, 0.31444f, 0.0f},
    {1.527539f, 1.224005f, 0.91902f, 0.613171f, 0.306754f, 0.0f},
    {1.491368f, 1.194886f, 0.897099f, 0.598525f, 0.299421f, 0.0f},
    {1.456796f, 1.167074f, 0.876169f, 0.584541f, 0.292418f, 0.0f},
    {1.423727f, 1.140488f, 0.856167f, 0.571176f, 0.285724f, 0.0f},
    {1.392073f, 1.115052f, 0.837033f, 0.558391f, 0.27932f, 0.0f},
}};

// Values fall from row to row here while those of kOxel2HalfY rise, so at positive scales the two
// designs run through the raw rows in opposite directions.
constexpr OpticsHalfGrid kTreffliteHalfY = {{
    {0.642873f, 0.646067f, 0.648337f, 0.649803f, 0.650638f, 0.650916f},
    {0.499945f, 0.502518f, 0.504327f, 0.50551f, 0.506206f, 0.506442f},
    {0.364419f, 0.366473f, 0.367916f, 0.368881f, 0.369465f, 0.369667f},
    {0.235782f, 0.237409f, 0.238562f, 0.239351f, 0.23984f, 0.240012f},
    {0.113564f, 0.114841f, 0.115759f, 0.116402f, 0.116806f, 0.116948f},
    {-0.00267f, -0.001681f, -0.000955f, -0.000439f, -0.000114f, 0.0f},
    {-0.113323f, -0.112571f, -0.112007f, -0.111602f, -0.11135f, -0.111263f},
    {-0.218766f, -0.218211f, -0.217784f, -0.217479f, -0.217293f, -0.217231f},
    {-0.319341f, -0.318953f, -0.318644f, -0.318426f, -0.318299f, -0.318258f},
    {-0.415364f, -0.415118f, -0.414912f, -0.41477f, -0.414694f, -0.414671f},
    {-0.507127f, -0.507003f, -0.506886f, -0.506809f, -0.506776f, -0.506769f},
}};

constexpr OpticsHalfGrid kOxel2HalfX = {{
    {0.903f, 0.723f, 0.542f, 0.361f, 0.181f, 0.0f},
    {0.896f, 0.717f, 0.537f, 0.358f, 0.179f, 0.0f},
    {0.888f, 0.71f, 0.532f, 0.355f, 0.177f, 0.0f},
    {0.879f, 0.703f, 0.527f, 0.351f, 0.176f, 0.0f},
    {0.87f, 0.696f, 0.522f, 0.348f, 0.174f, 0.0f},
    {0.861f, 0.689f, 0.516f, 0.344f, 0.172f, 0.0f},
    {0.852f, 0.681f, 0.51f, 0.34f, 0.17f, 0.0f},
    {0.842f, 0.673f, 0.505f, 0.336f, 0.168f, 0.0f},
    {0.832f, 0.665f, 0.499f, 0.332f, 0.166f, 0.0f},
    {0.822f, 0.658f, 0.493f, 0.329f, 0.164f, 0.0f},
    {0.812f, 0.649f, 0.487f, 0.325f, 0.162f, 0.0f},
}};

constexpr OpticsHalfGrid kOxel2HalfY = {{
    {-0.657f, -0.652f, -0.648f, -0.646f, -0.644f, -0.644f},
    {-0.526f, -0.522f, -0.518f, -0.515f, -0.514f, -0.513f},
    {-0.397f, -0.392f, -0.388f, -0.386f, -0.384f, -0.383f},
    {-0.268f, -0.263f, -0.259f, -0.257f, -0.255f, -0.254f},
    {-0.14f, -0.135f, -0.131f, -0.129f, -0.127f, -0.127f},
    {-0.013f, -0.009f, -0.005f, -0.002f, -0.001f, 0.0f},
    {0.112f, 0.117f, 0.12f, 0.123f, 0.125f, 0.125f},
    {0.235f, 0.24f, 0.244f, 0.246f, 0.248f, 0.248f},
    {0.357f, 0.362f, 0.365f, 0.368f, 0.369f, 0.37f},
    {0.476f, 0.481f, 0.485f, 0.487f, 0.489f, 0.489f},
    {0.593f, 0.598f, 0.602f, 0.604f, 0.606f, 0.607f},
}};

// Grid with one extrapolated node on every side: (11 + 2) x (11 + 2) raw positions.
constexpr int kExtendedSide = kOpticsGridSide + 2;
using ExtendedNodes = std::array<float, kExtendedSide * kExtendedSide>;

// Node (row, column) of the whole 11 x 11 grid from its written half.
float GridValue(const OpticsHalfGrid& half, bool odd, int row, int column) {
  // Column 7 reads written column 11 - 1 - 7 = 3: in the first row of kTreffliteHalfX that is
  // 0.717895, returned as -0.717895. The middle column is returned as written, so an odd grid must
  // hold 0 there.
  if (column <= kOpticsGridMiddle) return half[row][column];
  const float mirrored = half[row][kOpticsGridSide - 1 - column];
  return odd ? -mirrored : mirrored;
}

// Nodes are placed in raw pixels before the border is added. The border continues each line
// straight, so extrapolating in grid units first would give the same positions, apart from
// rounding.
ExtendedNodes Extend(const OpticsHalfGrid& half, bool odd, float scale, int origin) {
  ExtendedNodes n{};
  const auto at = [&n](int row, int column) -> float& { return n[row * kExtendedSide + column]; };
  constexpr int last = kOpticsGridSide;  // index of the last interior row and column
  for (int r = 0; r < kOpticsGridSide; ++r) {
    for (int c = 0; c < kOpticsGridSide; ++c)
      at(r + 1, c + 1) = GridValue(half, odd, r, c) * scale + static_cast<float>(origin);
  }
  // Rows first (interior columns), then the columns of every row, corners included.
  for (int c = 1; c <= last; ++c) {
    at(0, c) = 2.0f * at(1, c) - at(2, c);
    at(last + 1, c) = 2.0f * at(last, c) - at(last - 1, c);
  }
  // Covers rows 0 and 12 too, whose inner columns the loop above has just filled; run before it,
  // this loop would derive the corners from zeros.
  for (int r = 0; r < kExtendedSide; ++r) {
    // In the x grid of kTreffliteOptics, row 1 holds about 1251.43 and 1124.57 in columns 1 and 2,
    // so column 0 becomes 1378.29.
    at(r, 0) = 2.0f * at(r, 1) - at(r, 2);
    at(r, last + 1) = 2.0f * at(r, last) - at(r, last - 1);
  }
  return n;
}

// The first of the four nodes dense index `index` blends, and its weight row; false when the
// four nodes leave the extended grid.
bool SplineTapOf(int index, float cell, int* node, const CubicSplineRow** weights) {
  const float position = static_cast<float>(index) / cell;
  *node = static_cast<int>(position);
  // The cast truncates toward zero, so index -1 would pass as node 0; hence the separate test of
  // the index. Node 9 is the last that fits, blending nodes 9 to 12. Index 432 with cell 43.3 lies
  // at 9.977, which gives node 9 and fraction 0.977.
  if (index < 0 || *node + 4 > kExtendedSide) return false;
  const float fraction = position - static_cast<float>(*node);
  *weights = &CubicSplineWeightsFor(fraction);
  return true;
}

}  // namespace

// The offsets, crop shift and first row are left at 0. The window is ten cells wide (10 * 43.3 =
// 433) but only about 9.2 cells high (300 / 32.5).
const BentOptics kTreffliteOptics{
    .origin_x = 610,
    .origin_y = 170,
    .scale_x = 359.5f,
    .scale_y = 370.6f,
    .output_width = 433,
    .output_height = 300,
    .cell_width = 43.3f,
    .cell_height = 32.5f,
    .half_x = kTreffliteHalfX,
    .half_y = kTreffliteHalfY,
};

// This window spans ten cells both ways: 10 * 31.5 = 315 and 10 * 35.4 = 354.
const BentOptics kOxel2Optics{
    .origin_x = 340,
    .origin_y = 210,
    .scale_x = 312.0f,
    .scale_y = 312.0f,
    .output_width = 315,
    .output_height = 354,
    .cell_width = 31.5f,
    .cell_height = 35.4f,
    .half_x = kOxel2HalfX,
    .half_y = kOxel2HalfY,
};

// Works on its own copy, so the shared constants stay unchanged. All four values are replaced
// together; to change one, pass the present values of the others.
BentOptics WithCalibration(BentOptics optics, float scale_x, float scale_y, int offset_x,
                           int offset_y) {
  optics.scale_x = scale_x;
  optics.scale_y = scale_y;
  optics.offset_x = offset_x;
  optics.offset_y = offset_y;
  return optics;
}

OpticsTables BuildOpticsTables(const BentOptics& o) {
  // The negated comparisons also reject a NaN cell size; both sizes are divisors in SplineTapOf.
  if (o.output_width <= 0 || o.output_height <= 0 || !(o.cell_width > 0.0f) ||
      !(o.cell_height > 0.0f))
    return {};
  // Truncated: 13 * 43.3 = 562.9 gives 562 columns. With a width of 433 and no crop shift,
  // first_column is 129, so x = 0 samples dense column 432 and x = 432 samples column 0. Raising
  // crop_shift_x by one raises every sampled column by one.
  const int dense_columns = static_cast<int>(static_cast<float>(kExtendedSide) * o.cell_width);
  const int first_column = dense_columns - o.output_width - o.crop_shift_x;
  if (first_column < 0) return {};
  const int width = o.output_width, height = o.output_height;
  // Dense column first_column + x is stored mirrored: it samples the grid at column
  // dense_columns - 1 - (first_column + x).
  std::vector<int> column_node(width), row_node(height);
  // Each blend weight is a row weight times a column weight, so 433 + 300 lookups serve all 129900
  // pixels of the larger table.
  std::vector<const CubicSplineRow*> column_weights(width), row_weights(height);
  for (int x = 0; x < width; ++x) {
    if (!SplineTapOf(dense_columns - 1 - (first_column + x), o.cell_width, &column_node[x],
                     &column_weights[x]))
      return {};
  }
  for (int y = 0; y < height; ++y) {
    if (!SplineTapOf(o.first_row + y, o.cell_height, &row_node[y], &row_weights[y])) return {};
  }
  const ExtendedNodes grid_x = Extend(o.half_x, /*odd=*/true, o.scale_x, o.origin_x);
  const ExtendedNodes grid_y = Extend(o.half_y, /*odd=*/false, o.scale_y, o.origin_y);
  OpticsTables t{width, height, std::vector<float>(static_cast<size_t>(width) * height),
                 std::vector<float>(static_cast<size_t>(width) * height)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float sum_x = 0.0f, sum_y = 0.0f;
      for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) {
          const float w = static_cast<float>((*row_weights[y])[a] * (*column_weights[x])[b]);
          const int node = (row_node[y] + a) * kExtendedSide + column_node[x] + b;
          sum_x += w * grid_x[node];
          sum_y += w * grid_y[node];
        }
      }
      const size_t i = static_cast<size_t>(y) * width + x;
      // The offset is added after the blend and is not scaled, so it shifts the whole table by
      // whole raw pixels.
      t.x[i] = static_cast<float>(o.offset_x) + sum_x;
      t.y[i] = static_cast<float>(o.offset_y) + sum_y;
    }
  }
  return t;
}

}  // namespace sim::frame_pair

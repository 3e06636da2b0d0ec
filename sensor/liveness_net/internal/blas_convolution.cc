#include "sensor/liveness_net/internal/blas_convolution.h"

#include <cblas.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace liveness_net::internal {
namespace {

// Size the tile so that the laid-out input of one tile stays within the outer caches while
// the library multiplies it.
constexpr size_t kTargetTileBytes = size_t{2} << 20;

// The sensors score on threads of their own; the library's own thread pool would only compete
// with them, so it is told once, before the first product, to stay on the calling thread.
void UseOneLibraryThread() {
  static std::once_flag once;
  std::call_once(once, [] { openblas_set_num_threads(1); });
}

struct TileLayout {
  int64_t pixels = 0;       // output values per plane
  int64_t rows = 0;         // taps x input channels
  int64_t tile_pixels = 0;  // output values per tile
};

TileLayout LayoutOf(const ConvolutionShape& shape) {
  TileLayout layout;
  const int64_t out_width = shape.width / std::max(shape.sx, 1);
  const int64_t out_height = shape.height / std::max(shape.sy, 1);
  layout.pixels = out_width * out_height;
  layout.rows = int64_t{shape.kernel_height} * shape.kernel_width * shape.input_channels;
  if (layout.pixels <= 0 || layout.rows <= 0) return layout;
  int64_t tile = static_cast<int64_t>(kTargetTileBytes / sizeof(float)) / layout.rows;
  tile = std::clamp<int64_t>(tile, 1, layout.pixels);
  // Whole output rows where they fit, so the tile's rows are laid out segment by segment.
  if (tile >= out_width) tile -= tile % out_width;
  layout.tile_pixels = tile;
  return layout;
}

// Writes, for output values [first, first + count) of one tap and one input plane, the input
// value each output reads at that tap, zero outside the plane.
void LayOutTapRow(const ConvolutionShape& shape, const float* plane, int ky, int kx, int64_t first,
                  int64_t count, float* destination) {
  const int sx = std::max(shape.sx, 1);
  const int sy = std::max(shape.sy, 1);
  const int64_t out_width = shape.width / sx;
  const int64_t x_offset = kx - shape.kernel_width / 2;
  int64_t done = 0;
  while (done < count) {
    const int64_t p = first + done;
    const int64_t r = p / out_width;
    const int64_t c0 = p % out_width;
    const int64_t c1 = std::min(out_width, c0 + (count - done));
    float* out = destination + done;
    const int64_t y = r * sy + ky - shape.kernel_height / 2;
    if (y < 0 || y >= shape.height) {
      std::fill(out, out + (c1 - c0), 0.0f);
    } else if (sx == 1) {
      const float* row = plane + y * shape.width;
      const int64_t lo = std::clamp<int64_t>(-x_offset, c0, c1);
      const int64_t hi = std::clamp<int64_t>(shape.width - x_offset, lo, c1);
      std::fill(out, out + (lo - c0), 0.0f);
      std::memcpy(out + (lo - c0), row + lo + x_offset,
                  static_cast<size_t>(hi - lo) * sizeof(float));
      std::fill(out + (hi - c0), out + (c1 - c0), 0.0f);
    } else {
      const float* row = plane + y * shape.width;
      for (int64_t c = c0; c < c1; ++c) {
        const int64_t x = c * sx + x_offset;
        out[c - c0] = x >= 0 && x < shape.width ? row[x] : 0.0f;
      }
    }
    done += c1 - c0;
  }
}

}  // namespace

void ConvolveLayerWithBlas(const ConvolutionShape& shape, const float* input, const float* weights,
                           float* output) {
  const TileLayout layout = LayoutOf(shape);
  if (layout.pixels <= 0 || shape.output_channels <= 0) return;
  if (layout.rows <= 0) {
    std::fill(output, output + layout.pixels * shape.output_channels, 0.0f);
    return;
  }
  UseOneLibraryThread();
  const int64_t plane_size = int64_t{shape.width} * shape.height;
  std::vector<float> tile(static_cast<size_t>(layout.rows * layout.tile_pixels));
  for (int64_t first = 0; first < layout.pixels; first += layout.tile_pixels) {
    const int64_t count = std::min(layout.tile_pixels, layout.pixels - first);
    // Row (tap, input channel) of the tile matches row (tap * inputs + channel) of the
    // weight matrix.
    float* row = tile.data();
    for (int ky = 0; ky < shape.kernel_height; ++ky) {
      for (int kx = 0; kx < shape.kernel_width; ++kx) {
        for (int i = 0; i < shape.input_channels; ++i, row += count) {
          LayOutTapRow(shape, input + i * plane_size, ky, kx, first, count, row);
        }
      }
    }
    cblas_sgemm(CblasRowMajor, CblasTrans, CblasNoTrans, shape.output_channels,
                static_cast<int>(count), static_cast<int>(layout.rows), 1.0f, weights,
                shape.output_channels, tile.data(), static_cast<int>(count), 0.0f, output + first,
                static_cast<int>(layout.pixels));
  }
}

size_t BlasTileBytes(const ConvolutionShape& shape) {
  const TileLayout layout = LayoutOf(shape);
  if (layout.pixels <= 0 || layout.rows <= 0) return 0;
  return static_cast<size_t>(layout.rows * layout.tile_pixels) * sizeof(float);
}

}  // namespace liveness_net::internal

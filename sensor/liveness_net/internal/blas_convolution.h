// One convolution layer as matrix products: for a tile of output rows, the zero-extended input
// is laid out per tap (row (tap, input channel), one column per output value) and multiplied by
// the layer's weights, which are already stored as a (taps x input channels) x output channels
// matrix. Runs OpenBLAS on the calling thread.
#pragma once

#include <cstddef>

namespace liveness_net::internal {

struct ConvolutionShape {
  int width = 0;  // input plane
  int height = 0;
  int kernel_height = 0;
  int kernel_width = 0;
  int input_channels = 0;
  int output_channels = 0;
  int sx = 1;
  int sy = 1;
};

// Writes (not adds) the output_channels planes of (width / sx) x (height / sy) values, packed,
// to `output`. `input` holds input_channels packed width x height planes; `weights` the layer's
// float32 weights in storage order.
void ConvolveLayerWithBlas(const ConvolutionShape& shape, const float* input, const float* weights,
                           float* output);

// Bytes of the tile buffer that ConvolveLayerWithBlas allocates for `shape`.
size_t BlasTileBytes(const ConvolutionShape& shape);

}  // namespace liveness_net::internal

// Evaluation of a fake-finger network (network_model.h) over one grey window, and the two small
// routines with which the sensors prepare the input and reduce the output.
//
// The sensors feed 1 - pixel / 255 per pixel, run the network, reduce the one-channel output map
// with MeanOfConfidentValues (centre 0, margin 0.1, scale 1) to m and score (m + 1) * 50.
// Everything is float32; there are no biases and no activation but the rectifier layers.
//
// Two ways to run a convolution:
// - the reference loops: per input and output channel, Convolve2D sums every output value tap
//   by tap in kernel order (rows, then columns) and adds the sum to the output plane, one input
//   channel after another;
// - OpenBLAS (the default for layers with several input channels): the zero-extended input is
//   laid out per tap for a tile of output rows, and one matrix product per tile computes all
//   output channels. It sums the same products in another order, so its outputs differ from the
//   reference in the last bits (about 1e-6 of the output range on the default table); scores
//   are not affected in practice. Single-channel layers always take the reference loops.
// The product runs on the calling thread only: the library is told once to use one thread, as
// the sensors already score on threads of their own.
//
// Thread-safety: an evaluation allocates its own buffers and only reads the model, so several
// may run on one model at once. The model must not be loaded or released meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sensor/liveness_net/network_model.h"

namespace liveness_net {

enum class ConvolutionPath {
  kBlas,       // matrix products for layers with several input channels
  kReference,  // the per-channel loops everywhere, in the exact summation order of the models
};

struct NetworkEvaluationOptions {
  ConvolutionPath path = ConvolutionPath::kBlas;
};

// Largest input plane an evaluation accepts, in pixels (the sensors use at most 288 x 400).
inline constexpr int64_t kMaxNetworkInputPixels = 4096 * 4096;

// Most multiply-adds and copied values one evaluation may take: 2.5 times the default layer
// table at 288 x 400 (about 6.5e9). A model file whose layers would take longer (kernels of
// thousands of taps, thousands of layers) is refused rather than left to stall a capture.
inline constexpr double kMaxNetworkOperations = 16e9;

// Runs `model` over the width x height plane `input` and writes the first channel of the last
// layer's output to `output` (sized by the caller for the input size); `width` and `height`
// become the output map's size. Returns false, with width and height set to 0 and `output`
// untouched, when the evaluation is refused: null pointers, a size below 1 or above the limit,
// a layer that the container check would refuse (more than 64 channels, a weight array that does
// not match its dims), more work than kMaxNetworkOperations, or work buffers that the system
// refuses. A caller that scores a refused evaluation must not treat it as live.
[[nodiscard]] bool RunNetwork(const float* input, float* output, int* width, int* height,
                              const NetworkModel& model,
                              const NetworkEvaluationOptions& options = {});

// Bytes that one RunNetwork call allocates for a width x height input (the two work buffers of
// 64 planes and the matrix-product tiles), for capacity planning.
size_t NetworkEvaluationBytes(const NetworkModel& model, int width, int height,
                              const NetworkEvaluationOptions& options = {});

// Multiply-adds and copied values of one RunNetwork call for a width x height input, as checked
// against kMaxNetworkOperations.
double NetworkEvaluationOperations(const NetworkModel& model, int width, int height);

// Adds the convolution of the width x height plane `input` with the centred, zero-extended
// kernel (kernel_height rows of kernel_width values) to the (width / sx) x (height / sy) plane
// `output`, sampling the input every sx columns and sy rows.
void Convolve2D(const float* input, float* output, int width, int height, const float* kernel,
                int kernel_width, int kernel_height, int sx, int sy);

// Maximum over each whole pool_width x pool_height window, into a (width / pool_width) x
// (height / pool_height) plane; windows that do not fit are dropped.
void MaxPool2D(const float* input, float* output, int width, int height, int pool_width,
               int pool_height);

// In place: keeps every sx-th value of every sy-th row ((width / sx) x (height / sy) values,
// packed from the start of the plane), negatives replaced by 0.
void RectifyPlane(float* plane, int width, int height, int sx, int sy);

// The centroid of the pixels below 96 inside a 16-pixel margin; the image centre when there
// are none. Always succeeds.
void FindDarkCentroid(const uint8_t* image, int width, int height, int* x, int* y);

// Mean of the values (each divided by `scale` unless it is 0 or 1) at most centre - margin or
// at least centre + margin; `centre` when there are none.
float MeanOfConfidentValues(const float* values, int width, int height, float centre, float margin,
                            float scale);

// The fake-finger score of a network's output map: (m + 1) x 50, m the MeanOfConfidentValues of
// the map with centre 0, margin 0.1 and scale 1. A map in which no value is a number (every
// output NaN, as a model file whose weights overflow leaves it) gives NaN: such a map holds no
// evidence of a live finger, where the mean would call it unsure (its centre, a score of 50).
float OutputMapScore(const float* values, int width, int height);

}  // namespace liveness_net

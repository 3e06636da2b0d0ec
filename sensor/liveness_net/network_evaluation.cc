/*
 * Runs a layered network over one float plane and reduces the resulting map to a score. RunNetwork
 * checks the model, then uses two equal work buffers: each layer reads one and writes the other,
 * and the roles swap after it. StepOf fixes a layer's strides and output size, EvaluateLayer picks
 * the computation, and SizeAfter gives the size the next layer sees. The memory and operation
 * estimates walk the layers with the same StepOf and SizeAfter, so they follow any change made
 * there. FindDarkCentroid works on the grey image and shares no state with the rest.
 */
#include "sensor/liveness_net/network_evaluation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "sensor/liveness_net/internal/blas_convolution.h"
#include "sensor/liveness_net/internal/zeroed_buffer.h"

namespace liveness_net {
namespace {

constexpr uint8_t kDarkPixelLimit = 96;
constexpr int kCentroidMargin = 16;
// The container stores dims as uint16.
constexpr int32_t kMaxLayerDim = 65535;

struct PlaneSize {
  int width = 0;
  int height = 0;
  int64_t Pixels() const { return int64_t{width} * height; }
};

// Strides or pool sizes of one layer and the size it leaves behind.
struct LayerStep {
  int sx = 1;
  int sy = 1;
  PlaneSize output;
};

// Steps are at least 1, so a zero or negative parameter cannot divide by zero and a plane never
// grows. Remainders are dropped: 25 x 20 with steps of 2 x 3 becomes 12 x 6, and a step larger
// than the side leaves 0.
LayerStep StepOf(const NetworkLayer& layer, int32_t version, PlaneSize input) {
  LayerStep step;
  if (version == 2) {
    // Version 2 strides nothing but its max-pools, whose window comes from the dims.
    if (layer.kind == kLayerMaxPool) {
      step.sx = std::max(layer.dims[1], 1);
      step.sy = std::max(layer.dims[0], 1);
    }
  } else {
    step.sx = std::max(layer.params[2], 1);
    step.sy = std::max(layer.params[1], 1);
  }
  step.output = {input.width / step.sx, input.height / step.sy};
  return step;
}

bool IsConvolution(const NetworkLayer& layer) {
  return layer.kind == kLayerConvolution && layer.HasWeights();
}

// The same limits as the container check, for models built by hand: the work buffers hold 64
// planes, and a weight array must be exactly as long as its dims say.
bool CanEvaluate(const NetworkLayer& layer) {
  const auto within = [](int32_t channels) {
    return channels >= 0 && channels <= kMaxNetworkChannels;
  };
  // Must come before the product below: with each dim within 0..65535, four of them multiply to
  // less than 2^64, so the expected count cannot wrap round and match a short array.
  for (int32_t dim : layer.dims) {
    if (dim < 0 || dim > kMaxLayerDim) return false;
  }
  if (IsConvolution(layer)) {
    const uint64_t expected = uint64_t(layer.dims[0]) * uint64_t(layer.dims[1]) *
                              uint64_t(layer.dims[2]) * uint64_t(layer.dims[3]);
    return within(layer.dims[2]) && within(layer.dims[3]) && layer.WeightCount() == expected;
  }
  if (layer.kind == kLayerRectifier || layer.kind == kLayerMaxPool) return within(layer.dims[2]);
  return true;
}

std::vector<float> WeightsAsFloat(const NetworkLayer& layer) {
  if (layer.float_weights) return *layer.float_weights;
  std::vector<float> weights(layer.WeightCount());
  for (size_t i = 0; i < weights.size(); ++i) weights[i] = layer.Weight(i);
  return weights;
}

internal::ConvolutionShape ShapeOf(const NetworkLayer& layer, PlaneSize input,
                                   const LayerStep& step) {
  return {input.width,   input.height,  layer.dims[0], layer.dims[1],
          layer.dims[2], layer.dims[3], step.sx,       step.sy};
}

void ConvolveWithReference(const NetworkLayer& layer, const float* in, PlaneSize size,
                           const LayerStep& step, float* out) {
  const int kernel_height = layer.dims[0];
  const int kernel_width = layer.dims[1];
  const int inputs = layer.dims[2];
  const int outputs = layer.dims[3];
  if (inputs == 0 || outputs == 0) return;
  // With at least one channel each way the weight count bounds the taps.
  const size_t taps = size_t(kernel_height) * size_t(kernel_width);
  std::vector<float> kernel(taps);
  for (int o = 0; o < outputs; ++o) {
    float* out_plane = out + o * step.output.Pixels();
    for (int i = 0; i < inputs; ++i) {
      // Weights are stored with the output varying fastest, then the input, then the tap. With 2
      // inputs and 3 outputs, tap 4, input 1 and output 2 read index (4 * 2 + 1) * 3 + 2 = 29.
      for (size_t tap = 0; tap < taps; ++tap) {
        kernel[tap] =
            layer.Weight((tap * size_t(inputs) + size_t(i)) * size_t(outputs) + size_t(o));
      }
      Convolve2D(in + i * size.Pixels(), out_plane, size.width, size.height, kernel.data(),
                 kernel_width, kernel_height, step.sx, step.sy);
    }
  }
}

void EvaluateConvolution(const NetworkLayer& layer, const float* in, PlaneSize size,
                         const LayerStep& step, const NetworkEvaluationOptions& options,
                         float* out) {
  const int outputs = layer.dims[3];
  // The reference path adds one input plane after another to `out`, which after earlier swaps
  // still holds an older layer's values, so it has to start from zero.
  std::fill(out, out + outputs * step.output.Pixels(), 0.0f);
  if (step.output.Pixels() == 0) return;
  // A layer with a single input channel takes the reference path whatever the option says.
  // NetworkEvaluationBytes repeats this condition and must change with it.
  if (options.path == ConvolutionPath::kBlas && layer.dims[2] > 1) {
    const std::vector<float> weights = WeightsAsFloat(layer);
    internal::ConvolveLayerWithBlas(ShapeOf(layer, size, step), in, weights.data(), out);
    return;
  }
  ConvolveWithReference(layer, in, size, step, out);
}

void EvaluateRectifier(const NetworkLayer& layer, const float* in, PlaneSize size,
                       const LayerStep& step, float* out) {
  // Plane i is copied to where its packed result belongs; the copy may run into the next
  // plane's place, which is written only after plane i has been packed.
  for (int i = 0; i < layer.dims[2]; ++i) {
    float* plane = out + i * step.output.Pixels();
    std::memcpy(plane, in + i * size.Pixels(), size_t(size.Pixels()) * sizeof(float));
    RectifyPlane(plane, size.width, size.height, step.sx, step.sy);
  }
}

void EvaluateMaxPool(const NetworkLayer& layer, const float* in, PlaneSize size,
                     const LayerStep& step, float* out) {
  for (int i = 0; i < layer.dims[2]; ++i) {
    MaxPool2D(in + i * size.Pixels(), out + i * step.output.Pixels(), size.width, size.height,
              step.sx, step.sy);
  }
}

// Evaluates one layer from `in` into `out`. Kinds without an evaluation, and convolutions
// without weights, compute nothing.
void EvaluateLayer(const NetworkLayer& layer, const float* in, PlaneSize size,
                   const LayerStep& step, const NetworkEvaluationOptions& options, float* out) {
  if (IsConvolution(layer)) {
    EvaluateConvolution(layer, in, size, step, options, out);
  } else if (layer.kind == kLayerRectifier) {
    EvaluateRectifier(layer, in, size, step, out);
  } else if (layer.kind == kLayerMaxPool) {
    EvaluateMaxPool(layer, in, size, step, out);
  }
}

// The size after a layer: version 2 keeps the size through everything but its max-pools.
PlaneSize SizeAfter(const NetworkLayer& layer, int32_t version, const LayerStep& step,
                    PlaneSize size) {
  return version == 2 && layer.kind != kLayerMaxPool ? size : step.output;
}

// Multiply-adds and copies one evaluation performs, counted per layer from the sizes it sees.
double EstimatedOperations(const NetworkModel& model, PlaneSize size) {
  double operations = 0.0;
  for (const NetworkLayer& layer : model.layers) {
    const LayerStep step = StepOf(layer, model.version, size);
    if (IsConvolution(layer)) {
      // A 5 x 5 kernel from 1 to 8 channels over 40960 output pixels counts 40960 * 8 * 26 =
      // 8,519,680. The added 1 keeps a layer without taps from counting as free.
      operations += double(step.output.Pixels()) * layer.dims[3] *
                    (1.0 + double(layer.dims[0]) * layer.dims[1] * layer.dims[2]);
    } else if (layer.kind == kLayerRectifier || layer.kind == kLayerMaxPool) {
      operations += double(size.Pixels()) * layer.dims[2];
    }
    size = SizeAfter(layer, model.version, step, size);
  }
  return operations;
}

}  // namespace

// A refusal sets both sizes to 0 and leaves `output` untouched; a null size pointer returns before
// anything is changed. On success the sizes are those of the final map, possibly 0 when a stride
// exceeds the plane. A model without layers hands the input back unchanged.
bool RunNetwork(const float* input, float* output, int* width, int* height,
                const NetworkModel& model, const NetworkEvaluationOptions& options) {
  if (width == nullptr || height == nullptr) return false;
  const PlaneSize start{*width, *height};
  // The order matters: CanEvaluate rejects negative dims before EstimatedOperations multiplies
  // them, as a negative term would lower the total and could hide a costly layer.
  const bool refused = input == nullptr || output == nullptr || start.width < 1 ||
                       start.height < 1 || start.Pixels() > kMaxNetworkInputPixels ||
                       !std::all_of(model.layers.begin(), model.layers.end(), CanEvaluate) ||
                       EstimatedOperations(model, start) > kMaxNetworkOperations;
  if (refused) {
    *width = 0;
    *height = 0;
    return false;
  }

  // Sized once from the starting plane: no layer enlarges a plane and CanEvaluate caps the
  // channels, so the planes of each evaluated layer fit in either buffer.
  const size_t buffer_size = size_t(kMaxNetworkChannels) * size_t(start.Pixels());
  internal::ZeroedBuffer first(buffer_size);
  internal::ZeroedBuffer second(buffer_size);
  if (first.data() == nullptr || second.data() == nullptr) {
    *width = 0;
    *height = 0;
    return false;
  }
  float* current = first.data();
  float* other = second.data();
  // Fills plane 0 only. The other planes are zero, so a first layer that declares more than one
  // input channel reads zeros there.
  std::memcpy(current, input, size_t(start.Pixels()) * sizeof(float));

  PlaneSize size = start;
  for (const NetworkLayer& layer : model.layers) {
    const LayerStep step = StepOf(layer, model.version, size);
    EvaluateLayer(layer, current, size, step, options, other);
    // A layer without an evaluation still swaps the buffers and takes its size: the next layer
    // then reads what the other buffer held before, which is how stored models were evaluated.
    size = SizeAfter(layer, model.version, step, size);
    std::swap(current, other);
  }
  // Only plane 0 of the last layer is returned. `output` needs room for the final size, which is
  // at most the starting one.
  std::memcpy(output, current, size_t(size.Pixels()) * sizeof(float));
  *width = size.width;
  *height = size.height;
  return true;
}

// Adds the largest single layer's extra, not the sum, because a layer's own arrays are released
// before the next layer runs. At 256 x 160 with 64 channels the two buffers alone take 2 * 4 * 64
// * 40960 = 20,971,520 bytes.
size_t NetworkEvaluationBytes(const NetworkModel& model, int width, int height,
                              const NetworkEvaluationOptions& options) {
  PlaneSize size{std::max(width, 0), std::max(height, 0)};
  const size_t buffers = 2 * sizeof(float) * size_t(kMaxNetworkChannels) * size_t(size.Pixels());
  size_t largest_layer_extra = 0;
  for (const NetworkLayer& layer : model.layers) {
    const LayerStep step = StepOf(layer, model.version, size);
    if (IsConvolution(layer) && CanEvaluate(layer)) {
      size_t extra = 0;
      if (options.path == ConvolutionPath::kBlas && layer.dims[2] > 1) {
        extra = internal::BlasTileBytes(ShapeOf(layer, size, step));
        if (!layer.float_weights) extra += layer.WeightCount() * sizeof(float);
      } else {
        extra = size_t(layer.dims[0]) * size_t(layer.dims[1]) * sizeof(float);
        extra += size_t(step.output.width) * sizeof(float);
      }
      largest_layer_extra = std::max(largest_layer_extra, extra);
    }
    size = SizeAfter(layer, model.version, step, size);
  }
  return buffers + largest_layer_extra;
}

double NetworkEvaluationOperations(const NetworkModel& model, int width, int height) {
  return EstimatedOperations(model, {std::max(width, 0), std::max(height, 0)});
}

// Adds to `output` rather than overwriting it, and leaves it alone when the kernel or the result
// is empty. The kernel is applied unflipped and anchored at size / 2: 5 taps reach from -2 to +2,
// 4 taps from -2 to +1.
void Convolve2D(const float* input, float* output, int width, int height, const float* kernel,
                int kernel_width, int kernel_height, int sx, int sy) {
  sx = std::max(sx, 1);
  sy = std::max(sy, 1);
  const int out_width = width / sx;
  const int out_height = height / sy;
  if (out_width <= 0 || out_height <= 0 || kernel_width <= 0 || kernel_height <= 0) return;
  const int half_width = kernel_width / 2;
  const int half_height = kernel_height / 2;

  // Each output value is summed tap by tap in kernel order; the taps run over a whole output
  // row at a time so the loop over columns vectorises. Rows above or below the plane add only
  // zero products and are skipped; columns beyond it read a zero-extended copy of the row, so
  // the inner loop needs no bounds tests.
  std::vector<float> sums(static_cast<size_t>(out_width));
  // Holds the row with half_width zeros in front and the remaining ones behind. For width 8 and 5
  // taps that is 12 values with the row at 2..9: column 0 starts at index 0 and column 7 ends at
  // index 11.
  std::vector<float> extended(kernel_width > 1 ? size_t(width) + size_t(kernel_width) - 1 : 0,
                              0.0f);
  for (int r = 0; r < out_height; ++r) {
    std::fill(sums.begin(), sums.end(), 0.0f);
    for (int ky = 0; ky < kernel_height; ++ky) {
      const int64_t y = int64_t{r} * sy + ky - half_height;
      if (y < 0 || y >= height) continue;
      const float* source = input + y * width;
      if (kernel_width > 1) {
        // Overwrites only the middle, so the zeros at both ends survive from row to row.
        std::copy(source, source + width, extended.begin() + half_width);
        source = extended.data();
      }
      const float* taps = kernel + int64_t{ky} * kernel_width;
      float* __restrict sum = sums.data();
      for (int kx = 0; kx < kernel_width; ++kx) {
        const float weight = taps[kx];
        const float* __restrict values = source + kx;
        if (sx == 1) {
          for (int c = 0; c < out_width; ++c) sum[c] += weight * values[c];
        } else {
          for (int c = 0; c < out_width; ++c) sum[c] += weight * values[int64_t{c} * sx];
        }
      }
    }
    float* out_row = output + int64_t{r} * out_width;
    for (int c = 0; c < out_width; ++c) out_row[c] += sums[size_t(c)];
  }
}

// Windows do not overlap, and columns or rows that cannot fill one are dropped: width 7 with pool
// width 2 gives 3 results and ignores the last column.
void MaxPool2D(const float* input, float* output, int width, int height, int pool_width,
               int pool_height) {
  pool_width = std::max(pool_width, 1);
  pool_height = std::max(pool_height, 1);
  const int out_width = width / pool_width;
  const int out_height = height / pool_height;
  for (int r = 0; r < out_height; ++r) {
    for (int c = 0; c < out_width; ++c) {
      const float* window = input + int64_t{r} * pool_height * width + int64_t{c} * pool_width;
      float best = window[0];
      for (int dy = 0; dy < pool_height; ++dy) {
        for (int dx = 0; dx < pool_width; ++dx) {
          const float value = window[int64_t{dy} * width + dx];
          // A NaN never wins this comparison, so it is passed over inside a window but stays as
          // the result when it comes first.
          if (value > best) best = value;
        }
      }
      output[int64_t{r} * out_width + c] = best;
    }
  }
}

void RectifyPlane(float* plane, int width, int height, int sx, int sy) {
  sx = std::max(sx, 1);
  sy = std::max(sy, 1);
  const int out_width = width / sx;
  const int out_height = height / sy;
  // Reading runs ahead of writing, so the packing can work in place.
  int64_t written = 0;
  for (int r = 0; r < out_height; ++r) {
    const float* row = plane + int64_t{r} * sy * width;
    for (int c = 0; c < out_width; ++c) {
      const float value = row[int64_t{c} * sx];
      // NaN fails the test and passes through unchanged. On a 6 x 4 plane with strides of 2, the
      // value at index 12 lands at index 3.
      plane[written++] = value < 0.0f ? 0.0f : value;
    }
  }
}

// Averages the positions of pixels below the limit, each counting the same however dark, and
// truncates: columns 20 and 21 give 20. With the margins left out, a 33-pixel side is examined at
// index 16 only. A null image, a side of 32 or less, or no dark pixel gives the middle.
void FindDarkCentroid(const uint8_t* image, int width, int height, int* x, int* y) {
  int64_t column_weight = 0, column_total = 0, row_weight = 0, row_total = 0;
  if (image != nullptr && width > 2 * kCentroidMargin && height > 2 * kCentroidMargin) {
    for (int row = kCentroidMargin; row < height - kCentroidMargin; ++row) {
      const uint8_t* pixels = image + int64_t{row} * width;
      for (int column = kCentroidMargin; column < width - kCentroidMargin; ++column) {
        if (pixels[column] >= kDarkPixelLimit) continue;
        column_weight += column;
        ++column_total;
        row_weight += row;
        ++row_total;
      }
    }
  }
  if (x != nullptr) *x = column_total == 0 ? width / 2 : int(column_weight / column_total);
  if (y != nullptr) *y = row_total == 0 ? height / 2 : int(row_weight / row_total);
}

// Averages the values at least `margin` away from `centre`. With centre 0, margin 0.1 and scale 1,
// the values 0.05, 0.5 and -0.3 lose the first and give 0.1. NaN fails both comparisons and is
// left out of sum and count; infinities are not.
float MeanOfConfidentValues(const float* values, int width, int height, float centre, float margin,
                            float scale) {
  float low_sum = 0.0f, high_sum = 0.0f;
  int64_t low_count = 0, high_count = 0;
  const int64_t count = width > 0 && height > 0 && values != nullptr ? int64_t{width} * height : 0;
  const bool rescale = scale != 0.0f && scale != 1.0f;
  for (int64_t i = 0; i < count; ++i) {
    const float v = rescale ? values[i] / scale : values[i];
    if (v <= centre - margin) {
      low_sum += v;
      ++low_count;
    } else if (v >= centre + margin) {
      high_sum += v;
      ++high_count;
    }
  }
  if (low_count + high_count == 0) return centre;
  return (low_sum + high_sum) / static_cast<float>(low_count + high_count);
}

float OutputMapScore(const float* values, int width, int height) {
  constexpr float kCentre = 0.0f, kMargin = 0.1f, kScale = 1.0f;
  const int64_t count = width > 0 && height > 0 && values != nullptr ? int64_t{width} * height : 0;
  const bool any_number =
      std::any_of(values, values + count, [](float v) { return !std::isnan(v); });
  // Without this, a map of NaN would average to the centre, 0, and score 50, enough to meet a
  // threshold of 50. ScoreFakeFinger reports NaN as a fake finger. An empty or null map also ends
  // here.
  if (!any_number) return std::numeric_limits<float>::quiet_NaN();
  const float m = MeanOfConfidentValues(values, width, height, kCentre, kMargin, kScale);
  // Takes a mean of -1 to 0, 0 to 50 and 1 to 100. Nothing is clamped, so a mean of 3 scores 200.
  return (m + 1.0f) * 50.0f;
}

}  // namespace liveness_net

// The fake-finger network of the type-5, type-6 and type-7 sensors: its in-memory record, the
// "MT0" container it is stored in, and the ways a model reaches a sensor.
//
// Container "MT0" (little-endian, read strictly in order):
//   "MT0" and a version character ("2", "6" or "7"; "1" is refused);
//   text blocks: marker 1, a length byte L (255 ends the blocks) and L bytes copied over the start
//     of the description; marker 0 ends the blocks; other markers are skipped;
//   int16 layer count (at least 1); the first nine layers start from the default table;
//   per layer a tag "LTY" + kind digit, then for kinds 0 and 1 a weight array, for the other
//     kinds a parameter header. Version 2 uses 13-byte headers and float32 weights sized by the
//     default table; versions 6 and 7 use 21-byte "NPY" headers that carry dims and params and
//     choose float32 ("4") or int16 ("S", value / 16384) elements.
// Data that ends exactly before a layer tag is a complete model: the remaining layers keep their
// defaults (convolutions of the default table then have no weights and are not evaluated).
//
// Beyond the container's own rules a model is refused when a layer has more than 64 channels
// (the evaluation's work buffers hold 64 planes), when a float32 weight is not finite (its NaN
// score would pass every threshold), or when a weight array is longer than the data left.
//
// A parse never leaves a half-read model behind: it fills a temporary and moves it into the
// caller's record only on success. DecryptNetworkModel clears the record first, so after a
// refusal the record is empty (version 0, which every sensor ignores); ReplaceNetworkModel keeps
// the previous model instead and is the one to use for model files.
//
// Thread-safety: a model is plain data. Evaluations may share one model; loading into or
// releasing a model must not overlap an evaluation of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "sensor/liveness_net/model_reader.h"

namespace liveness_net {

enum LayerKind : uint8_t {
  kLayerConvolution = 0,
  kLayerWeighted = 1,  // carries a weight array like a convolution; no evaluation is defined
  kLayerRectifier = 2,
  kLayerMaxPool = 3,
  kLayerReleased = 255,
};

// The work buffers of an evaluation hold this many planes of the input size.
inline constexpr int kMaxNetworkChannels = 64;
// Most weights one layer may carry.
inline constexpr uint64_t kMaxLayerWeights = 9'999'999;
inline constexpr size_t kNetworkDescriptionSize = 256;
// Number of layers the built-in default table describes.
inline constexpr int kDefaultLayerTableSize = 9;
// int16 weights are fixed point with 14 fraction bits.
inline constexpr float kInt16WeightScale = 16384.0f;

struct NetworkLayer {
  // Convolution: kernel height, kernel width, input channels, output channels. Max-pool: pool
  // height, pool width (version 2), channels. Rectifier: channels in the third.
  std::array<int32_t, 4> dims{};
  // Versions 6 and 7: second = vertical stride (pool height), third = horizontal stride (pool
  // width). Version 2: all 1.
  std::array<int32_t, 4> params{};
  // At most one is present; element ((ky * kernelWidth + kx) * in + i) * out + o.
  std::optional<std::vector<float>> float_weights;
  std::optional<std::vector<int16_t>> int16_weights;
  uint8_t kind = kLayerConvolution;

  bool HasWeights() const { return float_weights.has_value() || int16_weights.has_value(); }
  size_t WeightCount() const;
  // Weight `index` as float32, from whichever array the layer holds.
  float Weight(size_t index) const;
};

struct NetworkModel {
  int32_t version = 0;
  std::vector<NetworkLayer> layers;
  // Text of the container's text blocks; always ends in at least one zero byte.
  std::array<char, kNetworkDescriptionSize> description{};

  int32_t LayerCount() const { return static_cast<int32_t>(layers.size()); }
  std::string_view DescriptionText() const;
  bool DescriptionContains(std::string_view model_code) const;
};

// The record of default-table position `index` (0..8).
NetworkLayer DefaultNetworkLayer(int index);

// Parses a container into `model`, which is replaced on success and left as it was on failure.
[[nodiscard]] bool ParseNetworkModel(ModelReader* reader, NetworkModel* model);
[[nodiscard]] bool ParseNetworkModelFromMemory(const uint8_t* data, int32_t size,
                                               NetworkModel* model);

// Deciphers `length` bytes (AES-128-CTR under NetworkModelKey and the default IV) and parses
// them. The record is cleared first; false for a null model or data, or a refused container.
// Only the `length` deciphered bytes are parsed, never the zero completion of the last block.
[[nodiscard]] bool DecryptNetworkModel(const uint8_t* data, int length, NetworkModel* model);

// The built-in form: base64 text of the enciphered container.
[[nodiscard]] bool LoadNetworkModelFromText(std::string_view text, NetworkModel* model);

// For model files: deciphers and parses into a temporary and replaces `model` only when that
// succeeds; on failure the previous model stays in use.
[[nodiscard]] bool ReplaceNetworkModel(const uint8_t* data, int length, NetworkModel* model);

// Frees the layers; version and description stay. A null model is ignored.
void ReleaseNetworkModel(NetworkModel* model);

}  // namespace liveness_net

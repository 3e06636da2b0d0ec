// Writes network model containers for tests, benchmarks and the build's stand-in models, and
// enciphers them with OpenSSL's libcrypto, so that loading checks the kit's own decryption
// against an independent implementation. Test and build-tool code only: the kit never links it.
//
// Two levels: ContainerWriter writes the container field by field (for broken and unusual
// containers), BuildContainer writes a whole model from a ModelRecipe.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace liveness_net_testing {

using Bytes = std::vector<uint8_t>;
using Dims = std::array<uint16_t, 4>;

class ContainerWriter {
 public:
  // "MT0" and the version character.
  explicit ContainerWriter(char version_character);

  ContainerWriter& Byte(uint8_t value);
  ContainerWriter& Raw(std::span<const uint8_t> bytes);
  // Marker 1, the length byte and the text (at most 255 bytes; 255 itself is refused by the
  // parser, which tests want to show).
  ContainerWriter& Text(std::string_view text);
  ContainerWriter& EndTexts();
  ContainerWriter& LayerCount(int16_t count);
  ContainerWriter& Tag(char kind_character);
  // The 13-byte header of version 2: bytes 5..12 carry the dims (read only for layers without
  // weights).
  ContainerWriter& Version2Header(const Dims& dims = {});
  // The 21-byte header of versions 6 and 7: "NPY", the element type ('4' float32, 'S' int16),
  // a spare byte, dims and params.
  ContainerWriter& ArrayHeader(char element_type, const Dims& dims, const Dims& params);
  ContainerWriter& Floats(std::span<const float> values);
  ContainerWriter& Int16s(std::span<const int16_t> values);

  const Bytes& bytes() const { return bytes_; }

 private:
  ContainerWriter& Le16(uint16_t value);

  Bytes bytes_;
};

enum class WeightType { kFloat32, kInt16 };

struct LayerRecipe {
  uint8_t kind = 0;  // 0 convolution, 1 weighted, 2 rectifier, 3 max-pool
  Dims dims{};
  Dims params{1, 1, 1, 1};
  // For kinds 0 and 1: element ((ky * kw + kx) * in + i) * out + o. Stored as int16 fixed point
  // (rounded value * 16384) when the model's weight type says so.
  std::vector<float> weights;
};

struct ModelRecipe {
  int version = 7;  // 2, 6 or 7
  std::string description;
  WeightType weight_type = WeightType::kFloat32;  // versions 6 and 7; version 2 is float32
  std::vector<LayerRecipe> layers;
};

// The plain container of `recipe`.
Bytes BuildContainer(const ModelRecipe& recipe);

// A model of the default layer table (two 9-tap convolution pairs, max-pools, rectifiers and a
// 3 x 3 output layer) with seeded weights scaled so that outputs stay near -1..1.
ModelRecipe DefaultTableModel(int version, WeightType weight_type, uint32_t seed,
                              std::string description = "default table");

// A model of one convolution of kernel_height x kernel_width, inputs -> outputs channels, with
// seeded weights; for agreement tests of the two convolution paths.
ModelRecipe SingleConvolutionModel(int kernel_height, int kernel_width, int inputs, int outputs,
                                   int sx, int sy, WeightType weight_type, uint32_t seed);

// The stand-in built-in model of "KXT", "KXO2" or "KXT2": untrained, it scores darkness.
ModelRecipe StandInModel(std::string_view model_code);

// AES-128-CTR with the kit's default IV, through OpenSSL.
Bytes EncipherModel(std::span<const uint8_t> container, const std::array<uint8_t, 16>& key);

std::string Base64Encode(std::span<const uint8_t> bytes);
// The base64 text cut into lines of `line_length` characters (the last may be shorter).
std::vector<std::string> Base64Lines(std::span<const uint8_t> bytes, size_t line_length = 128);

// Container, enciphered and base64-encoded, as the sensors' built-in texts are.
std::string ModelText(const ModelRecipe& recipe, const std::array<uint8_t, 16>& key);

}  // namespace liveness_net_testing

/*
 * Turns a model recipe into container bytes and on to printable text: BuildContainer drives a
 * ContainerWriter, EncipherModel encrypts the result and Base64Encode encodes it, with ModelText
 * running them in that order. The recipe functions supply the input, with weights that are fixed
 * or drawn from a seeded generator. The writer appends to one byte vector and does not check the
 * order of calls, so the caller's order is the layout: version, texts, end of texts, layer count,
 * then for each layer its tag, header and any weights.
 */
#include "sensor/liveness_net/testing/network_model_builder.h"

#include <openssl/evp.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>

#include "crypto/aes_context.h"

namespace liveness_net_testing {
namespace {

// 1.0 is stored as 16384, so an int16 covers -2 to just under 2 in steps of 1/16384.
constexpr float kInt16Scale = 16384.0f;

int16_t ToFixedPoint(float value) {
  const float scaled = std::round(value * kInt16Scale);
  // Clamp before the cast, because converting a float outside int16_t's range is undefined: 2.0
  // scales to 32768 and is stored as 32767.
  return static_cast<int16_t>(std::fmax(-32768.0f, std::fmin(32767.0f, scaled)));
}

std::vector<float> SeededWeights(size_t count, float bound, std::mt19937* random) {
  std::uniform_real_distribution<float> distribution(-bound, bound);
  std::vector<float> weights(count);
  for (float& w : weights) w = distribution(*random);
  return weights;
}

// A uniform draw from -b to b has variance b * b / 3, which is where the 3 under the root comes
// from. For a 9 x 1 kernel over 64 inputs the fan-in is 576 and the bound about 0.072.
LayerRecipe Convolution(uint16_t kh, uint16_t kw, uint16_t in, uint16_t out, std::mt19937* random) {
  LayerRecipe layer;
  layer.kind = 0;
  layer.dims = {kh, kw, in, out};
  // Uniform weights of variance 1 / fan-in keep each layer's outputs near its inputs' scale.
  const float bound = std::sqrt(3.0f / static_cast<float>(kh * kw * in));
  layer.weights = SeededWeights(size_t(kh) * kw * in * out, bound, random);
  return layer;
}

LayerRecipe Unweighted(uint8_t kind, Dims dims, Dims params) {
  LayerRecipe layer;
  layer.kind = kind;
  layer.dims = dims;
  layer.params = params;
  return layer;
}

}  // namespace

ContainerWriter::ContainerWriter(char version_character) {
  bytes_ = {'M', 'T', '0', static_cast<uint8_t>(version_character)};
}

ContainerWriter& ContainerWriter::Byte(uint8_t value) {
  bytes_.push_back(value);
  return *this;
}

ContainerWriter& ContainerWriter::Raw(std::span<const uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

// Writes the low byte first whatever the host's byte order: 0x1234 becomes 34 12.
ContainerWriter& ContainerWriter::Le16(uint16_t value) {
  bytes_.push_back(static_cast<uint8_t>(value));
  bytes_.push_back(static_cast<uint8_t>(value >> 8));
  return *this;
}

ContainerWriter& ContainerWriter::Text(std::string_view text) {
  // The length has to fit in one byte. The check comes before the first append, so a refused text
  // leaves the container unchanged.
  if (text.size() > 255) throw std::invalid_argument("text block longer than 255 bytes");
  Byte(1).Byte(static_cast<uint8_t>(text.size()));
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  return *this;
}

// A zero where the next block's marker 1 would stand ends the list, so this is needed even when
// there are no texts.
ContainerWriter& ContainerWriter::EndTexts() { return Byte(0); }

ContainerWriter& ContainerWriter::LayerCount(int16_t count) {
  // A negative count passes through as two's complement: -1 is stored as FF FF.
  return Le16(static_cast<uint16_t>(count));
}

ContainerWriter& ContainerWriter::Tag(char kind_character) {
  return Byte('L').Byte('T').Byte('Y').Byte(static_cast<uint8_t>(kind_character));
}

ContainerWriter& ContainerWriter::Version2Header(const Dims& dims) {
  for (int i = 0; i < 5; ++i) Byte(0);
  for (uint16_t d : dims) Le16(d);
  return *this;
}

ContainerWriter& ContainerWriter::ArrayHeader(char element_type, const Dims& dims,
                                              const Dims& params) {
  // Five bytes here, then four dims and four params of two bytes each, make the 21: 5 + 8 + 8.
  Byte('N').Byte('P').Byte('Y').Byte(static_cast<uint8_t>(element_type)).Byte(0);
  for (uint16_t d : dims) Le16(d);
  for (uint16_t p : params) Le16(p);
  return *this;
}

ContainerWriter& ContainerWriter::Floats(std::span<const float> values) {
  for (float v : values) {
    uint32_t bits;
    // Copying the bits avoids the undefined behaviour of reading a float through an integer
    // pointer. The shifts then write the low byte first: 1.0f, 0x3F800000, becomes 00 00 80 3F.
    std::memcpy(&bits, &v, sizeof(bits));
    for (int shift = 0; shift < 32; shift += 8) Byte(static_cast<uint8_t>(bits >> shift));
  }
  return *this;
}

ContainerWriter& ContainerWriter::Int16s(std::span<const int16_t> values) {
  for (int16_t v : values) Le16(static_cast<uint16_t>(v));
  return *this;
}

Bytes BuildContainer(const ModelRecipe& recipe) {
  ContainerWriter writer(static_cast<char>('0' + recipe.version));
  // Text blocks of at most 254 bytes each; the parser copies every block over the start of
  // the description, so a model carries its whole description in one block.
  writer.Text(recipe.description.substr(0, 254)).EndTexts();
  writer.LayerCount(static_cast<int16_t>(recipe.layers.size()));
  // The number of weights is not compared with the dims, so the recipe must hold kh * kw * in *
  // out of them for a convolution.
  for (const LayerRecipe& layer : recipe.layers) {
    writer.Tag(static_cast<char>('0' + layer.kind));
    const bool weighted = layer.kind == 0 || layer.kind == 1;
    // This header has no field for the element type or the params, so the recipe's params are not
    // stored and its weights go out as float32 whatever weight_type says.
    if (recipe.version == 2) {
      writer.Version2Header(layer.dims);
      if (weighted) writer.Floats(layer.weights);
      continue;
    }
    const bool as_int16 = weighted && recipe.weight_type == WeightType::kInt16;
    // Layers without weights are marked '4' even in an int16 model.
    writer.ArrayHeader(as_int16 ? 'S' : '4', layer.dims, layer.params);
    if (!weighted) continue;
    if (as_int16) {
      std::vector<int16_t> fixed(layer.weights.size());
      for (size_t i = 0; i < fixed.size(); ++i) fixed[i] = ToFixedPoint(layer.weights[i]);
      writer.Int16s(fixed);
    } else {
      writer.Floats(layer.weights);
    }
  }
  return writer.bytes();
}

ModelRecipe DefaultTableModel(int version, WeightType weight_type, uint32_t seed,
                              std::string description) {
  std::mt19937 random(seed);
  ModelRecipe recipe;
  recipe.version = version;
  recipe.description = std::move(description);
  recipe.weight_type = weight_type;
  // Versions 6 and 7 carry strides in the params: the max-pools pool 2 x 2 through them.
  const Dims pool_params = version == 2 ? Dims{1, 1, 1, 1} : Dims{1, 2, 2, 1};
  // The elements of a braced list are evaluated left to right, so the convolutions draw from the
  // shared generator in a fixed order. Reordering or inserting one changes the weights of those
  // after it for the same seed.
  recipe.layers = {
      Convolution(9, 1, 1, 64, &random),         Convolution(1, 9, 64, 64, &random),
      Unweighted(3, {2, 2, 64, 0}, pool_params), Unweighted(2, {1, 1, 64, 0}, {1, 1, 1, 1}),
      Convolution(9, 1, 64, 64, &random),        Convolution(1, 9, 64, 64, &random),
      Unweighted(3, {2, 2, 64, 0}, pool_params), Unweighted(2, {1, 1, 64, 0}, {1, 1, 1, 1}),
      Convolution(3, 3, 64, 1, &random),
  };
  return recipe;
}

ModelRecipe SingleConvolutionModel(int kernel_height, int kernel_width, int inputs, int outputs,
                                   int sx, int sy, WeightType weight_type, uint32_t seed) {
  std::mt19937 random(seed);
  ModelRecipe recipe;
  recipe.description = "single convolution";
  recipe.weight_type = weight_type;
  LayerRecipe layer =
      Convolution(static_cast<uint16_t>(kernel_height), static_cast<uint16_t>(kernel_width),
                  static_cast<uint16_t>(inputs), static_cast<uint16_t>(outputs), &random);
  // The vertical step is stored before the horizontal one, the reverse of the argument order.
  layer.params = {1, static_cast<uint16_t>(sy), static_cast<uint16_t>(sx), 1};
  recipe.layers = {layer};
  return recipe;
}

ModelRecipe StandInModel(std::string_view model_code) {
  // Darkness in, 2 x 2 maximum of the darkness out: (1 x 1 convolution of weight 1, max-pool,
  // rectifier, 1 x 1 convolution of weight 1). Weight 1 is exact in both element types, so the
  // output is exactly the pooled input. The three codes differ only in their text and in the
  // element type, so that the built-in texts exercise both array types.
  ModelRecipe recipe;
  recipe.version = 7;
  recipe.description =
      std::string(model_code) + " stand-in network, untrained, cannot detect fakes";
  // Any code other than "KXO2" gives int16, where weight 1 is stored as 16384.
  recipe.weight_type = model_code == "KXO2" ? WeightType::kFloat32 : WeightType::kInt16;
  LayerRecipe first;
  first.kind = 0;
  first.dims = {1, 1, 1, 1};
  first.weights = {1.0f};
  LayerRecipe last = first;
  recipe.layers = {first, Unweighted(3, {2, 2, 1, 0}, {1, 2, 2, 1}),
                   Unweighted(2, {1, 1, 1, 0}, {1, 1, 1, 1}), last};
  return recipe;
}

// CTR is a stream mode, so the output is as long as the input. With the IV fixed, the same
// container and key give the same bytes each time, which lets tests compare whole texts.
Bytes EncipherModel(std::span<const uint8_t> container, const std::array<uint8_t, 16>& key) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                          EVP_CIPHER_CTX_free);
  // The spare 16 bytes allow for a final block; CTR adds none, and the resize below cuts the
  // vector to what was written.
  Bytes out(container.size() + 16);
  int length = 0, tail = 0;
  // The null test must come first, since the calls after it use the context. Each step runs only
  // if the one before returned 1, OpenSSL's success value.
  if (!context ||
      EVP_EncryptInit_ex(context.get(), EVP_aes_128_ctr(), nullptr, key.data(),
                         crypto::AesDefaultIv) != 1 ||
      EVP_EncryptUpdate(context.get(), out.data(), &length, container.data(),
                        static_cast<int>(container.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), out.data() + length, &tail) != 1) {
    throw std::runtime_error("OpenSSL AES-128-CTR failed");
  }
  out.resize(static_cast<size_t>(length + tail));
  return out;
}

std::string Base64Encode(std::span<const uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  size_t i = 0;
  // Three bytes form a 24-bit group that is cut into four 6-bit indices: "Man" is 4D 61 6E, which
  // gives 19, 22, 5 and 46, hence "TWFu".
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t group =
        (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) text += kAlphabet[(group >> shift) & 63];
  }
  const size_t rest = bytes.size() - i;
  // One byte left over gives two characters and "==", two give three characters and "=": "f"
  // becomes "Zg==" and "fo" becomes "Zm8=". The unused low bits stay zero.
  if (rest > 0) {
    uint32_t group = uint32_t(bytes[i]) << 16;
    if (rest == 2) group |= uint32_t(bytes[i + 1]) << 8;
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

std::vector<std::string> Base64Lines(std::span<const uint8_t> bytes, size_t line_length) {
  const std::string text = Base64Encode(bytes);
  std::vector<std::string> lines;
  // Requires a line_length above zero, or start would not advance. A text of 300 characters cut at
  // 128 gives lines of 128, 128 and 44; empty input gives no lines.
  for (size_t start = 0; start < text.size(); start += line_length) {
    lines.push_back(text.substr(start, line_length));
  }
  return lines;
}

std::string ModelText(const ModelRecipe& recipe, const std::array<uint8_t, 16>& key) {
  std::string text;
  for (const std::string& line : Base64Lines(EncipherModel(BuildContainer(recipe), key))) {
    text += line;
  }
  return text;
}

}  // namespace liveness_net_testing

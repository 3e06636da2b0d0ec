/*
 * Builds a NetworkModel from a stored container, which may arrive as plain bytes, enciphered bytes
 * or base64 text. Each richer form is reduced to the next: text is decoded, the bytes are
 * deciphered, and ParseIntoTemporary runs the magic, text block and layer stages over one
 * ModelReader. The reader's position is the only state the stages share apart from the model being
 * filled, so their order is fixed and each starts where the previous one stopped. The entry points
 * differ mainly in what the caller's record holds after a refusal.
 */
#include "sensor/liveness_net/network_model.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "crypto/buffer_encryption.h"
#include "sensor/liveness_net/base64.h"
#include "sensor/liveness_net/network_model_key.h"

namespace liveness_net {
namespace {

// One row of the built-in table. Params are left out because they are 1 in every default layer;
// DefaultNetworkLayer fills them in.
struct DefaultLayer {
  uint8_t kind;
  std::array<int32_t, 4> dims;
};

// Dims of a convolution are kernel height, kernel width, input and output channels. Version 2
// weight arrays take their length from here: the first row gives 9 * 1 * 1 * 64 = 576 weights, the
// second 1 * 9 * 64 * 64 = 36864.
constexpr DefaultLayer kDefaultLayers[kDefaultLayerTableSize] = {
    {kLayerConvolution, {9, 1, 1, 64}},  {kLayerConvolution, {1, 9, 64, 64}},
    {kLayerMaxPool, {2, 2, 64, 0}},      {kLayerRectifier, {1, 1, 64, 0}},
    {kLayerConvolution, {9, 1, 64, 64}}, {kLayerConvolution, {1, 9, 64, 64}},
    {kLayerMaxPool, {2, 2, 64, 0}},      {kLayerRectifier, {1, 1, 64, 0}},
    {kLayerConvolution, {3, 3, 64, 1}},
};

constexpr size_t kVersion2HeaderSize = 13;
constexpr size_t kArrayHeaderSize = 21;
// Four 16-bit dims fill bytes 5 to 12, which completes a 13-byte version 2 header. The longer
// header adds four params in bytes 13 to 20.
constexpr size_t kHeaderDimsOffset = 5;
constexpr size_t kHeaderParamsOffset = 13;
constexpr uint8_t kTextBlockMarker = 1;
constexpr uint8_t kEndOfTextBlocks = 0;
constexpr uint8_t kRefusedTextLength = 255;
// Arrays from a source of unknown length grow in steps of this many elements, so a huge
// declared count costs memory only as far as the data really goes.
constexpr uint64_t kArrayChunkElements = 1 << 16;

// Assembles the value from single bytes, so the result does not depend on the host's byte order or
// on alignment: 0x40 0x00 gives 64.
uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A short read counts as failure, but the bytes it did take stay consumed; the reader is not
// rewound.
bool ReadExactly(ModelReader* reader, void* destination, size_t size) {
  return ReadModelBytes(destination, 1, size, reader) == size;
}

template <typename T>
std::optional<std::vector<T>> ReadArray(ModelReader* reader, uint64_t count) {
  static_assert(sizeof(T) == 2 || sizeof(T) == 4);
  // Where the source knows its remaining size, an oversized count is refused before any
  // allocation. The division drops a partial element: 10 bytes left hold 2 floats, so a count of 3
  // fails.
  if (const auto remaining = reader->KnownRemaining();
      remaining && *remaining / sizeof(T) < count) {
    return std::nullopt;
  }
  std::vector<T> values;
  while (values.size() < count) {
    // A count of 100000 is read as 65536 and then 34464 elements. A count of 0 skips the loop and
    // returns an empty array, which is still a success.
    const size_t take = static_cast<size_t>(std::min(kArrayChunkElements, count - values.size()));
    const size_t start = values.size();
    values.resize(start + take);
    if (ReadModelBytes(values.data() + start, sizeof(T), take, reader) != take) {
      return std::nullopt;
    }
  }
  // Elements were read as raw little-endian bytes, so a big-endian host has to reverse each one in
  // place.
  if constexpr (std::endian::native == std::endian::big) {
    for (T& value : values) {
      auto* bytes = reinterpret_cast<uint8_t*>(&value);
      std::reverse(bytes, bytes + sizeof(T));
    }
  }
  return values;
}

// Stage 1: magic and version. Versions other than 2, 6 and 7 are stored here and refused once
// the layer records begin.
bool ReadMagic(ModelReader* reader, NetworkModel* model) {
  uint8_t magic[4];
  if (!ReadExactly(reader, magic, sizeof(magic))) return false;
  if (magic[0] != 'M' || magic[1] != 'T' || magic[2] != '0' || magic[3] == '1') return false;
  model->version = magic[3] == '2' ? 2 : static_cast<int32_t>(magic[3]) - '0';
  return true;
}

// Stage 2: the text blocks. A short or refused block only ends the blocks; the layer count is
// read from wherever reading stopped.
void ReadTextBlocks(ModelReader* reader, NetworkModel* model) {
  for (;;) {
    uint8_t marker = 0;
    if (!ReadExactly(reader, &marker, 1) || marker == kEndOfTextBlocks) return;
    // Skips a single byte, not a block. Every pass consumes at least one byte, so the loop ends
    // with the data at the latest.
    if (marker != kTextBlockMarker) continue;
    uint8_t length = 0;
    // A length of 255 ends the blocks without skipping any payload, so the layer count is read
    // right after this byte. A shorter block leaves the tail of an earlier one in place: "ABCDEF"
    // followed by "XY" gives "XYCDEF".
    if (!ReadExactly(reader, &length, 1) || length == kRefusedTextLength) return;
    // Copied over the start of the description; at most 254 bytes, so the last byte of the
    // description stays zero.
    if (!ReadExactly(reader, model->description.data(), length)) return;
  }
}

bool IsSupportedVersion(int32_t version) { return version == 2 || version == 6 || version == 7; }

uint64_t ProductOfDims(const NetworkLayer& layer) {
  uint64_t product = 1;
  // Negative dims count as 0, since a direct conversion to unsigned would turn them into huge
  // factors.
  for (int32_t dim : layer.dims) product *= static_cast<uint64_t>(std::max(dim, 0));
  return product;
}

void StoreHeaderValues(const uint8_t* header, size_t offset, std::array<int32_t, 4>* values) {
  for (size_t i = 0; i < 4; ++i) (*values)[i] = LoadLe16(header + offset + 2 * i);
}

bool ReadWeights(ModelReader* reader, int32_t version, NetworkLayer* layer) {
  bool as_int16 = false;
  if (version == 2) {
    uint8_t header[kVersion2HeaderSize];
    // The version 2 header is read only to move past it. Dims and params stay as ReadLayers preset
    // them from the default table, so a layer beyond the ninth has zero dims and gets an empty
    // array.
    if (!ReadExactly(reader, header, sizeof(header))) return false;
  } else {
    uint8_t header[kArrayHeaderSize];
    if (!ReadExactly(reader, header, sizeof(header))) return false;
    if (header[0] != 'N' || header[1] != 'P' || header[2] != 'Y') return false;
    if (header[3] != 'S' && header[3] != '4') return false;
    as_int16 = header[3] == 'S';
    StoreHeaderValues(header, kHeaderDimsOffset, &layer->dims);
    StoreHeaderValues(header, kHeaderParamsOffset, &layer->params);
  }
  // Each dim is at most 65535, so the product of four fits 64 bits.
  const uint64_t count = ProductOfDims(*layer);
  // Checked before the array is read, so the dims of a header cannot ask for more than the limit.
  // A zero dim passes with a count of 0, and the layer then has an array that is present but
  // empty.
  if (count > kMaxLayerWeights) return false;
  layer->float_weights.reset();
  layer->int16_weights.reset();
  if (as_int16) {
    layer->int16_weights = ReadArray<int16_t>(reader, count);
    return layer->int16_weights.has_value();
  }
  layer->float_weights = ReadArray<float>(reader, count);
  return layer->float_weights.has_value();
}

bool ReadParameterHeader(ModelReader* reader, int32_t version, NetworkLayer* layer) {
  uint8_t header[kArrayHeaderSize];
  const size_t size = version == 2 ? kVersion2HeaderSize : kArrayHeaderSize;
  if (!ReadExactly(reader, header, size)) return false;
  // Unlike a version 2 weight array, a version 2 parameter layer does take its dims from the
  // header, replacing the default ones.
  StoreHeaderValues(header, kHeaderDimsOffset, &layer->dims);
  if (version == 2) {
    layer->params = {1, 1, 1, 1};
  } else {
    StoreHeaderValues(header, kHeaderParamsOffset, &layer->params);
  }
  layer->float_weights.reset();
  layer->int16_weights.reset();
  return true;
}

// The evaluation's buffers hold 64 planes and its scores must be numbers: a layer that breaks
// either is refused here rather than corrupting memory or passing every threshold later.
bool IsEvaluable(const NetworkLayer& layer) {
  const auto within = [](int32_t channels) {
    return channels >= 0 && channels <= kMaxNetworkChannels;
  };
  switch (layer.kind) {
    case kLayerConvolution:
    case kLayerWeighted:
      if (!within(layer.dims[2]) || !within(layer.dims[3])) return false;
      break;
    case kLayerRectifier:
    case kLayerMaxPool:
      if (!within(layer.dims[2])) return false;
      break;
    // Other kinds pass without a channel check; their dims are stored as read.
    default:
      break;
  }
  // Only float32 weights need this test: an int16 divided by 16384 is always finite.
  if (layer.float_weights) {
    for (float w : *layer.float_weights) {
      if (!std::isfinite(w)) return false;
    }
  }
  return true;
}

// Keeps a clean end before a tag, which completes the model, apart from a refusal, which discards
// it.
enum class LayerResult { kRead, kEndOfData, kRefused };

LayerResult ReadLayer(ModelReader* reader, int32_t version, NetworkLayer* layer) {
  uint8_t tag[4];
  const size_t got = ReadModelBytes(tag, 1, sizeof(tag), reader);
  // Only a read of no bytes at all ends the model normally; a tag cut off after 1 to 3 bytes is
  // refused.
  if (got == 0) return LayerResult::kEndOfData;
  if (got < sizeof(tag) || tag[0] != 'L' || tag[1] != 'T' || tag[2] != 'Y') {
    return LayerResult::kRefused;
  }
  layer->kind = static_cast<uint8_t>(tag[3] - '0');
  const bool has_weights = layer->kind == kLayerConvolution || layer->kind == kLayerWeighted;
  const bool ok = has_weights ? ReadWeights(reader, version, layer)
                              : ReadParameterHeader(reader, version, layer);
  if (!ok || !IsEvaluable(*layer)) return LayerResult::kRefused;
  return LayerResult::kRead;
}

// Stages 3 to 5: layer count, default table, layer records.
bool ReadLayers(ModelReader* reader, NetworkModel* model) {
  uint8_t count_bytes[2];
  if (!ReadExactly(reader, count_bytes, sizeof(count_bytes))) return false;
  // The count is signed, so bytes FF FF mean -1 and are refused below; the largest accepted count
  // is 32767.
  const int count = static_cast<int16_t>(LoadLe16(count_bytes));
  if (count < 1) return false;
  if (!IsSupportedVersion(model->version)) return false;

  model->layers.assign(static_cast<size_t>(count), NetworkLayer{});
  // The defaults must be in place before the records are read, because version 2 weights are sized
  // by them and layers without a record keep them. Entries past the ninth stay zero-initialized.
  for (int i = 0; i < std::min(count, kDefaultLayerTableSize); ++i) {
    model->layers[static_cast<size_t>(i)] = DefaultNetworkLayer(i);
  }
  for (NetworkLayer& layer : model->layers) {
    switch (ReadLayer(reader, model->version, &layer)) {
      case LayerResult::kRead:
        break;
      case LayerResult::kEndOfData:
        return true;
      case LayerResult::kRefused:
        return false;
    }
  }
  return true;
}

std::optional<NetworkModel> ParseIntoTemporary(ModelReader* reader) {
  NetworkModel parsed;
  if (!ReadMagic(reader, &parsed)) return std::nullopt;
  ReadTextBlocks(reader, &parsed);
  if (!ReadLayers(reader, &parsed)) return std::nullopt;
  return parsed;
}

std::optional<NetworkModel> DecryptIntoTemporary(const uint8_t* data, int length) {
  if (data == nullptr || length < 0) return std::nullopt;
  const ModelKey key = NetworkModelKey();
  // Must outlive the reader, which reads from this buffer. The parsed model copies what it needs
  // into its own arrays, so it can be returned after the buffer is gone.
  const crypto::CipherBuffer plain =
      crypto::DecryptAes128Ctr(data, length, key.data(), nullptr, nullptr);
  if (!plain) return std::nullopt;
  // The deciphered buffer is rounded up to whole blocks; only `length` bytes are model data.
  ModelReader reader = ModelReader::FromMemory(plain.data(), length);
  return ParseIntoTemporary(&reader);
}

}  // namespace

size_t NetworkLayer::WeightCount() const {
  if (float_weights) return float_weights->size();
  if (int16_weights) return int16_weights->size();
  return 0;
}

// The layer must hold weights and the index must be below WeightCount; neither is checked here.
// Fixed-point 8192 gives 0.5 and -32768 gives -2.
float NetworkLayer::Weight(size_t index) const {
  if (float_weights) return (*float_weights)[index];
  return static_cast<float>((*int16_weights)[index]) / kInt16WeightScale;
}

// The view points into this model's own array, so it must not be used after the model is
// destroyed, and its text changes when the model is replaced.
std::string_view NetworkModel::DescriptionText() const {
  return std::string_view(description.data(), strnlen(description.data(), description.size()));
}

// A case-sensitive substring search; an empty code matches every description.
bool NetworkModel::DescriptionContains(std::string_view model_code) const {
  return DescriptionText().find(model_code) != std::string_view::npos;
}

// An index outside the table gives an empty record: kind convolution, zero dims and params, no
// weights.
NetworkLayer DefaultNetworkLayer(int index) {
  NetworkLayer layer;
  if (index < 0 || index >= kDefaultLayerTableSize) return layer;
  layer.kind = kDefaultLayers[index].kind;
  layer.dims = kDefaultLayers[index].dims;
  layer.params = {1, 1, 1, 1};
  return layer;
}

// A failure leaves the model alone but not the reader, which has already advanced by whatever was
// consumed.
bool ParseNetworkModel(ModelReader* reader, NetworkModel* model) {
  if (reader == nullptr || model == nullptr) return false;
  std::optional<NetworkModel> parsed = ParseIntoTemporary(reader);
  if (!parsed) return false;
  *model = std::move(*parsed);
  return true;
}

bool ParseNetworkModelFromMemory(const uint8_t* data, int32_t size, NetworkModel* model) {
  if (data == nullptr && size != 0) return false;
  ModelReader reader = ModelReader::FromMemory(data, size);
  return ParseNetworkModel(&reader, model);
}

// The null checks come before the clearing, so null data leaves the record as it was, while a
// negative length or a refused container leaves it empty.
bool DecryptNetworkModel(const uint8_t* data, int length, NetworkModel* model) {
  if (model == nullptr || data == nullptr) return false;
  *model = NetworkModel{};
  std::optional<NetworkModel> parsed = DecryptIntoTemporary(data, length);
  if (!parsed) return false;
  *model = std::move(*parsed);
  return true;
}

// Text that does not decode returns before DecryptNetworkModel is called and leaves the record
// unchanged; a container refused after that leaves it empty. A false result alone does not tell
// which happened.
bool LoadNetworkModelFromText(std::string_view text, NetworkModel* model) {
  if (model == nullptr) return false;
  const std::optional<std::vector<uint8_t>> bytes = DecodeBase64String(text);
  if (!bytes) return false;
  // A zero-length decode still needs a non-null pointer to reach the container check.
  static constexpr uint8_t kNothing = 0;
  // The decipher step takes an int length, so the size is checked before the narrowing cast.
  if (bytes->size() > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
  return DecryptNetworkModel(bytes->empty() ? &kNothing : bytes->data(),
                             static_cast<int>(bytes->size()), model);
}

// The old model is held until the new one has parsed completely, so both occupy memory for a
// moment.
bool ReplaceNetworkModel(const uint8_t* data, int length, NetworkModel* model) {
  if (model == nullptr || data == nullptr) return false;
  std::optional<NetworkModel> parsed = DecryptIntoTemporary(data, length);
  if (!parsed) return false;
  *model = std::move(*parsed);
  return true;
}

void ReleaseNetworkModel(NetworkModel* model) {
  if (model == nullptr) return;
  // Destroying the layers frees their weight arrays; shrink_to_fit then asks for the layer storage
  // itself back, which clear keeps. Since version stays set, LayerCount of 0 is what shows that
  // the layers are gone.
  model->layers.clear();
  model->layers.shrink_to_fit();
}

}  // namespace liveness_net

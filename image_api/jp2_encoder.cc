/*
 * Turns a gray pixel buffer into a JP2 file in memory by driving OpenJPEG through its create,
 * setup, start, encode and end calls. The image is built first because encoder setup reads it, and
 * the output stream is a set of callbacks over a growable byte vector owned by the entry function.
 * Codec, image and stream sit in unique_ptrs, so an early return releases whatever was already
 * made. A failure at a checked step yields nullopt, not partial bytes.
 */
#include "image_api/jp2_encoder.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace image_api {
namespace {

// Six resolutions mean five halvings, so 32 pixels is the smallest side that keeps them all.
constexpr int kDefaultResolutions = 6;
constexpr int kMaxSide = 1 << 16;

// The byte stream OpenJPEG writes into; the JP2 writer seeks back to patch
// box lengths, so writes may land before the end.
struct MemoryStream {
  std::vector<uint8_t> bytes;
  size_t position = 0;
};

// Overwrites or extends, depending on the position: 4 bytes written at position 10 of a 12-byte
// vector replace bytes 10 and 11 and grow it to 14.
OPJ_SIZE_T WriteToMemory(void* buffer, OPJ_SIZE_T length, void* user) {
  auto* stream = static_cast<MemoryStream*>(user);
  const size_t end = stream->position + length;
  if (end > stream->bytes.size()) stream->bytes.resize(end);
  std::memcpy(stream->bytes.data() + stream->position, buffer, length);
  stream->position = end;
  return length;
}

// The move is relative and may go backwards. Moving past the end fills the gap with zeros, so
// position stays within the vector's size.
OPJ_OFF_T SkipInMemory(OPJ_OFF_T length, void* user) {
  auto* stream = static_cast<MemoryStream*>(user);
  const OPJ_OFF_T target = static_cast<OPJ_OFF_T>(stream->position) + length;
  if (target < 0) return -1;
  stream->position = static_cast<size_t>(target);
  if (stream->position > stream->bytes.size()) stream->bytes.resize(stream->position);
  return length;
}

// Absolute move. Seeking back does not shrink the vector, so bytes already written after the new
// position survive a box patch.
OPJ_BOOL SeekInMemory(OPJ_OFF_T position, void* user) {
  if (position < 0) return OPJ_FALSE;
  auto* stream = static_cast<MemoryStream*>(user);
  stream->position = static_cast<size_t>(position);
  if (stream->position > stream->bytes.size()) stream->bytes.resize(stream->position);
  return OPJ_TRUE;
}

void Quiet(const char*, void*) {}

struct CodecDeleter {
  void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct ImageDeleter {
  void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
struct StreamDeleter {
  void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};

// Each resolution level halves the image; the smallest must keep a pixel.
int ResolutionsFor(int width, int height) {
  // For a 20 x 300 image the loop rejects 6, because 32 exceeds 20, and stops at 5, because 16
  // fits.
  int resolutions = kDefaultResolutions;
  while (resolutions > 1 && (1 << (resolutions - 1)) > std::min(width, height)) --resolutions;
  return resolutions;
}

std::unique_ptr<opj_image_t, ImageDeleter> MakeImage(std::span<const uint8_t> pixels, int width,
                                                     int height) {
  opj_image_cmptparm_t component{};
  component.dx = component.dy = 1;
  component.w = static_cast<OPJ_UINT32>(width);
  component.h = static_cast<OPJ_UINT32>(height);
  component.prec = 8;
  component.sgnd = 0;
  std::unique_ptr<opj_image_t, ImageDeleter> image(
      opj_image_create(1, &component, OPJ_CLRSPC_GRAY));
  if (!image) return image;
  image->x0 = image->y0 = 0;
  image->x1 = component.w;
  image->y1 = component.h;
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  // Widens each byte to OpenJPEG's 32-bit samples. The caller must have checked that pixels holds
  // width x height bytes.
  std::copy(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(count),
            image->comps[0].data);
  return image;
}

std::unique_ptr<opj_stream_t, StreamDeleter> MakeOutputStream(MemoryStream* memory) {
  std::unique_ptr<opj_stream_t, StreamDeleter> stream(
      opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE));
  if (!stream) return stream;
  // The null free callback leaves the MemoryStream with the caller, which must keep it alive as
  // long as the stream.
  opj_stream_set_user_data(stream.get(), memory, nullptr);
  opj_stream_set_write_function(stream.get(), WriteToMemory);
  opj_stream_set_skip_function(stream.get(), SkipInMemory);
  opj_stream_set_seek_function(stream.get(), SeekInMemory);
  return stream;
}

std::unique_ptr<opj_codec_t, CodecDeleter> MakeEncoder(opj_image_t* image, int width, int height) {
  opj_cparameters_t parameters;
  opj_set_default_encoder_parameters(&parameters);
  parameters.irreversible = 0;  // 5/3 wavelet
  parameters.tcp_numlayers = 1;
  parameters.cp_disto_alloc = 1;
  // OpenJPEG takes a compression ratio here, not a fraction: 1 / 0.9 is about 1.11, so a 100 x 100
  // image may use about 9000 bytes.
  parameters.tcp_rates[0] = static_cast<float>(1.0 / kJp2MaxStreamFraction);
  parameters.numresolution = ResolutionsFor(width, height);
  std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_compress(OPJ_CODEC_JP2));
  if (!codec) return codec;
  opj_set_error_handler(codec.get(), Quiet, nullptr);
  opj_set_warning_handler(codec.get(), Quiet, nullptr);
  opj_set_info_handler(codec.get(), Quiet, nullptr);
  if (!opj_setup_encoder(codec.get(), &parameters, image)) codec.reset();
  return codec;
}

}  // namespace

std::optional<std::vector<uint8_t>> EncodeGrayJp2(std::span<const uint8_t> pixels, int width,
                                                  int height) {
  // Dividing avoids overflow in width x height: 1000 pixels at width 300 give 3 full rows, so
  // height 4 is refused. The sign tests come first and rule out division by zero.
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
      pixels.size() / static_cast<size_t>(width) < static_cast<size_t>(height)) {
    return std::nullopt;
  }
  auto image = MakeImage(pixels, width, height);
  if (!image) return std::nullopt;
  auto codec = MakeEncoder(image.get(), width, height);
  // Declared before the stream, so it is destroyed after it on the early returns.
  MemoryStream memory;
  auto stream = MakeOutputStream(&memory);
  if (!codec || !stream) return std::nullopt;
  const bool encoded = opj_start_compress(codec.get(), image.get(), stream.get()) &&
                       opj_encode(codec.get(), stream.get()) &&
                       opj_end_compress(codec.get(), stream.get());
  if (!encoded) return std::nullopt;
  stream.reset();  // flushes what OpenJPEG still buffers
  return std::move(memory.bytes);
}

}  // namespace image_api

/*
 * Decodes JPEG and JP2 bytes held in memory into plain pixel buffers, and makes the images that
 * tests feed to the encoders. The JPEG path leaves libjpeg by a long jump when the library reports
 * a fatal error, and the JP2 path gives OpenJPEG three callbacks that share one read position.
 * Both turn a failed decode into an empty optional, so a caller never sees a half-filled image.
 */
#include "image_api/tests/test_decoders.h"

#include <openjpeg.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <random>

// libjpeg's header needs FILE and size_t declared first.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

namespace image_api::testing {
namespace {

// base must stay the first member: libjpeg hands back only a pointer to it, which JumpBack casts
// to the whole struct to reach the jump buffer.
struct JpegErrors {
  jpeg_error_mgr base;
  std::jmp_buf resume;
};

// libjpeg requires error_exit not to return, and its default handler ends the process; the jump
// lets the test go on and report a failed decode.
[[noreturn]] void JumpBack(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->resume, 1);
}

bool RunJpegDecoder(std::span<const uint8_t> jpeg, DecodedImage* out) {
  jpeg_decompress_struct info;
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = JumpBack;
  // setjmp returns 0 on the first pass and 1 when JumpBack lands here. The pixel vector belongs to
  // the caller, so the jump skips no destructor in this function.
  if (setjmp(errors.resume) != 0) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  out->density_unit = info.density_unit;
  out->x_density = info.X_density;
  out->y_density = info.Y_density;
  out->components = info.num_components;
  jpeg_start_decompress(&info);
  out->width = static_cast<int>(info.output_width);
  out->height = static_cast<int>(info.output_height);
  const size_t row = size_t{info.output_width} * static_cast<size_t>(info.output_components);
  out->pixels.resize(row * info.output_height);
  // jpeg_read_scanlines advances output_scanline, which both ends the loop and places the next
  // row. Rows are packed without padding: a 32 x 24 grey image fills 768 bytes.
  while (info.output_scanline < info.output_height) {
    JSAMPROW target = out->pixels.data() + row * info.output_scanline;
    jpeg_read_scanlines(&info, &target, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

struct ReadStream {
  std::span<const uint8_t> bytes;
  size_t position = 0;
};

OPJ_SIZE_T ReadFromMemory(void* buffer, OPJ_SIZE_T length, void* user) {
  auto* s = static_cast<ReadStream*>(user);
  // OpenJPEG takes -1 as the end of the stream. With 100 bytes and position 90, a request for 64
  // returns 10, and the next one returns -1.
  if (s->position >= s->bytes.size()) return static_cast<OPJ_SIZE_T>(-1);
  const size_t n = std::min<size_t>(length, s->bytes.size() - s->position);
  std::memcpy(buffer, s->bytes.data() + s->position, n);
  s->position += n;
  return n;
}
OPJ_OFF_T SkipInMemory(OPJ_OFF_T length, void* user) {
  auto* s = static_cast<ReadStream*>(user);
  // The position may move past the end here; the next read then reports the end of the stream.
  s->position += static_cast<size_t>(length);
  return length;
}
OPJ_BOOL SeekInMemory(OPJ_OFF_T position, void* user) {
  static_cast<ReadStream*>(user)->position = static_cast<size_t>(position);
  return OPJ_TRUE;
}

}  // namespace

std::optional<DecodedImage> DecodeJpeg(std::span<const uint8_t> jpeg) {
  DecodedImage image;
  if (!RunJpegDecoder(jpeg, &image)) return std::nullopt;
  return image;
}

std::optional<DecodedImage> DecodeJp2(std::span<const uint8_t> jp2) {
  ReadStream source{jp2};
  std::unique_ptr<opj_stream_t, void (*)(opj_stream_t*)> stream(opj_stream_default_create(OPJ_TRUE),
                                                                opj_stream_destroy);
  // There is no free function because source is a local; it is declared before the stream and so
  // outlives it.
  opj_stream_set_user_data(stream.get(), &source, nullptr);
  // OpenJPEG works out from this length how many bytes are left.
  opj_stream_set_user_data_length(stream.get(), jp2.size());
  opj_stream_set_read_function(stream.get(), ReadFromMemory);
  opj_stream_set_skip_function(stream.get(), SkipInMemory);
  opj_stream_set_seek_function(stream.get(), SeekInMemory);
  std::unique_ptr<opj_codec_t, void (*)(opj_codec_t*)> codec(opj_create_decompress(OPJ_CODEC_JP2),
                                                             opj_destroy_codec);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  opj_image_t* raw = nullptr;
  if (!opj_setup_decoder(codec.get(), &parameters) ||
      !opj_read_header(stream.get(), codec.get(), &raw)) {
    return std::nullopt;
  }
  std::unique_ptr<opj_image_t, void (*)(opj_image_t*)> image(raw, opj_image_destroy);
  if (!opj_decode(codec.get(), stream.get(), image.get()) ||
      !opj_end_decompress(codec.get(), stream.get())) {
    return std::nullopt;
  }
  DecodedImage out;
  out.components = static_cast<int>(image->numcomps);
  out.width = static_cast<int>(image->comps[0].w);
  out.height = static_cast<int>(image->comps[0].h);
  // Only the first component is copied, though components reports how many there are; the density
  // fields keep their defaults.
  out.pixels.resize(static_cast<size_t>(out.width) * out.height);
  for (size_t i = 0; i < out.pixels.size(); ++i) {
    out.pixels[i] = static_cast<uint8_t>(image->comps[0].data[i]);
  }
  return out;
}

std::vector<uint8_t> RidgeImage(int width, int height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Rings around the centre, about 19 pixels (6 pi) apart. The values stay within 28..228, so
      // the cast cannot wrap.
      const double r = std::hypot(x - width / 2.0, y - height / 2.0);
      pixels[static_cast<size_t>(y) * width + x] =
          static_cast<uint8_t>(128 + 100 * std::sin(r / 3.0));
    }
  }
  return pixels;
}

std::vector<uint8_t> NoiseImage(int width, int height, uint32_t seed) {
  // The standard fixes the output of mt19937, so a seed gives the same bytes on every platform.
  std::mt19937 random(seed);
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
  for (auto& p : pixels) p = static_cast<uint8_t>(random());
  return pixels;
}

}  // namespace image_api::testing

#include "image_api/jpeg_encoder.h"

#include <csetjmp>
#include <new>

// libjpeg's header needs FILE and size_t declared first.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

namespace image_api {
namespace {

// JPEG frame headers hold 16-bit sizes; libjpeg refuses beyond this.
constexpr int kMaxJpegSide = 65500;
constexpr size_t kOutputChunk = 64 * 1024;

// libjpeg reports fatal errors by calling error_exit, which must not return;
// it jumps back to the encoding function, whose locals are all trivial.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf resume;
};

[[noreturn]] void JumpBack(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->resume, 1);
}

void Silent(j_common_ptr) {}

// Destination manager that appends to a std::vector.
struct VectorDestination {
  jpeg_destination_mgr base;
  std::vector<uint8_t>* bytes;
};

void InitDestination(j_compress_ptr info) {
  auto* dest = reinterpret_cast<VectorDestination*>(info->dest);
  dest->bytes->resize(kOutputChunk);
  dest->base.next_output_byte = dest->bytes->data();
  dest->base.free_in_buffer = dest->bytes->size();
}

boolean GrowDestination(j_compress_ptr info) {
  auto* dest = reinterpret_cast<VectorDestination*>(info->dest);
  const size_t used = dest->bytes->size();
  bool grown = true;
  try {
    dest->bytes->resize(used * 2);
  } catch (const std::bad_alloc&) {
    grown = false;
  }
  // Out of memory ends the encode through libjpeg's own error path, never by
  // an exception crossing its C frames.
  if (!grown) JumpBack(reinterpret_cast<j_common_ptr>(info));
  dest->base.next_output_byte = dest->bytes->data() + used;
  dest->base.free_in_buffer = dest->bytes->size() - used;
  return TRUE;
}

void TermDestination(j_compress_ptr info) {
  auto* dest = reinterpret_cast<VectorDestination*>(info->dest);
  dest->bytes->resize(dest->bytes->size() - dest->base.free_in_buffer);
}

void ConfigureGray(jpeg_compress_struct& info, int width, int height) {
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, kJpegQuality, TRUE);
  info.write_JFIF_header = TRUE;
  info.density_unit = 1;  // dots per inch
  info.X_density = kJpegDotsPerInch;
  info.Y_density = kJpegDotsPerInch;
}

// Runs libjpeg; only trivially destructible locals live between setjmp and
// the calls that may jump back.
bool Compress(const uint8_t* pixels, int width, int height, VectorDestination* dest) {
  jpeg_compress_struct info;
  ErrorManager errors;
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = JumpBack;
  errors.base.output_message = Silent;
  if (setjmp(errors.resume) != 0) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  dest->base.init_destination = InitDestination;
  dest->base.empty_output_buffer = GrowDestination;
  dest->base.term_destination = TermDestination;
  info.dest = &dest->base;
  ConfigureGray(info, width, height);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels + size_t{info.next_scanline} * size_t(width));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> EncodeGrayJpeg(std::span<const uint8_t> pixels, int width,
                                                   int height) {
  if (width <= 0 || height <= 0 || width > kMaxJpegSide || height > kMaxJpegSide ||
      pixels.size() / static_cast<size_t>(width) < static_cast<size_t>(height)) {
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  VectorDestination dest{};
  dest.bytes = &bytes;
  if (!Compress(pixels.data(), width, height, &dest)) return std::nullopt;
  return bytes;
}

}  // namespace image_api

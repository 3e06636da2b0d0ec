/*
 * Forwards raw frames to an installable writer held in one atomic pointer.
 */
#include "platform/dump_image_hook.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<ImageDumpWriter> installed_writer{nullptr};

}  // namespace

ImageDumpWriter SetImageDumpWriter(ImageDumpWriter writer) {
  return installed_writer.exchange(writer);
}

void DumpImage(const uint8_t* pixels, int width, int height, const char* name_format, ...) {
  // Loaded once, so the null test and the call use the same writer even if another thread swaps
  // it.
  const ImageDumpWriter writer = installed_writer.load();
  if (writer == nullptr || pixels == nullptr || name_format == nullptr) return;
  va_list args;
  va_start(args, name_format);
  writer(pixels, width, height, name_format, args);
  va_end(args);
}

}  // namespace platform

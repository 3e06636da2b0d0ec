/*
 * Feeds a parser from memory or a FILE; `position` tracks the memory reader only, while a file
 * keeps its own offset.
 */
#include "sensor/liveness_net/model_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace liveness_net {

ModelReader ModelReader::FromMemory(const uint8_t* data, int32_t size) {
  ModelReader reader;
  reader.data = data;
  // Storing 0 here keeps the cast to uint64_t in KnownRemaining from turning a negative size into
  // a huge total.
  reader.size = data == nullptr || size < 0 ? 0 : size;
  return reader;
}

ModelReader ModelReader::FromFile(std::FILE* file) {
  ModelReader reader;
  reader.file = file;
  return reader;
}

std::optional<uint64_t> ModelReader::KnownRemaining() const {
  if (file == nullptr) {
    const uint64_t total = static_cast<uint64_t>(size);
    return position < total ? total - position : 0;
  }
  struct stat info {};
  const long offset = std::ftell(file);
  // Pipes and the like have no usable st_size, so the answer is unknown rather than 0.
  if (offset < 0 || fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  const uint64_t total = static_cast<uint64_t>(info.st_size);
  const uint64_t here = static_cast<uint64_t>(offset);
  return here < total ? total - here : 0;
}

size_t ReadModelBytes(void* destination, size_t item_size, size_t item_count, ModelReader* reader) {
  if (reader == nullptr || item_size == 0 || item_count == 0) return 0;
  if (reader->file != nullptr) return std::fread(destination, item_size, item_count, reader->file);

  const uint64_t remaining = reader->KnownRemaining().value_or(0);
  // The callers never ask for more than the parser's largest array, so the product fits.
  const uint64_t wanted = static_cast<uint64_t>(item_size) * item_count;
  const uint64_t copied = std::min(wanted, remaining);
  if (copied > 0) std::memcpy(destination, reader->data + reader->position, copied);
  reader->position += copied;
  // A partial last item moves the position but is not counted: asking for three 4-byte items with
  // 10 bytes left copies 10 and returns 2.
  return static_cast<size_t>(copied / item_size);
}

}  // namespace liveness_net

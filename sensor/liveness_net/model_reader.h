// The byte source of the model parser: either a block of memory or an open file, read strictly
// forward.
//
// `ReadModelBytes` behaves like the C library's fread on both: it copies whole items while bytes
// last, a partial last item included in the copy, and returns the number of whole items copied.
// `KnownRemaining` lets the parser check that an array's bytes exist before it allocates room
// for them; a file reader knows it only for regular files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace liveness_net {

struct ModelReader {
  std::FILE* file = nullptr;  // not owned; null for a memory reader
  const uint8_t* data = nullptr;
  int32_t size = 0;
  uint64_t position = 0;

  static ModelReader FromMemory(const uint8_t* data, int32_t size);
  static ModelReader FromFile(std::FILE* file);

  // Bytes left to read, when the source can tell.
  std::optional<uint64_t> KnownRemaining() const;
};

size_t ReadModelBytes(void* destination, size_t item_size, size_t item_count, ModelReader* reader);

}  // namespace liveness_net

#include "sensor/frame_pair/read_whole_file.h"

#include <new>
#include <utility>

#include "platform/regular_file.h"

namespace sensor::frame_pair {

std::vector<uint8_t> ReadWholeFile(const char* path) {
  if (path == nullptr) return {};
  // The path comes from the caller: only a regular file is read, and the open
  // never waits (a named pipe would hold a plain open until a writer came).
  try {
    platform::RegularFileRead read =
        platform::ReadRegularFile(path, static_cast<size_t>(kMaxModelFileBytes));
    if (!read.ok()) return {};
    return std::move(read.bytes);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace sensor::frame_pair

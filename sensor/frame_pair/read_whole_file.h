// ReadWholeFile: the bytes of a model file, read at once.
#pragma once

#include <cstdint>
#include <vector>

namespace sensor::frame_pair {

// Files larger than this are not model files (the largest container is a few megabytes).
inline constexpr long kMaxModelFileBytes = 256L * 1024 * 1024;

// The whole file, or nothing for a missing, empty, unreadable or oversized one, for anything but a
// regular file (a folder, a named pipe, a device), or when the heap refuses its size. Never waits
// on the file.
std::vector<uint8_t> ReadWholeFile(const char* path);

}  // namespace sensor::frame_pair

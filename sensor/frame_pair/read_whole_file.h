// ReadWholeFile: the bytes of a model file, read at once.
#pragma once

#include <cstdint>
#include <vector>

namespace sensor::frame_pair {

// Files larger than this are not model files (the largest container is a few megabytes).
inline constexpr long kMaxModelFileBytes = 256L * 1024 * 1024;

// The whole file, or nothing for a missing, empty, unreadable or oversized one (or when the heap
// refuses its size). The file is closed once, by its owner, on every path.
std::vector<uint8_t> ReadWholeFile(const char* path);

}  // namespace sensor::frame_pair

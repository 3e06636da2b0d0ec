// Writes a whole export file in one write. A file that cannot be completed
// is removed, so a failed export never leaves a truncated image behind for a
// caller to pick up.
#pragma once

#include <cstdint>
#include <span>

namespace scanner_api {

enum class FileWrite { kWritten, kCannotOpen, kWriteFailed };

[[nodiscard]] FileWrite WriteWholeFile(const char* path, std::span<const uint8_t> bytes);

}  // namespace scanner_api

/*
 * Writes a span of bytes to a file through C stdio and deletes the file again if the write or the
 * flush comes up short.
 */
#include "scanner_api/image_export/internal/whole_file.h"

#include <cstdio>
#include <memory>

namespace scanner_api {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

FileWrite WriteWholeFile(const char* path, std::span<const uint8_t> bytes) {
  bool written = false;
  {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "wb"));
    if (!file) return FileWrite::kCannotOpen;
    // The flush forces out bytes still buffered by stdio, so a full disk counts as a failed write.
    written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size() &&
              std::fflush(file.get()) == 0;
  }
  if (!written) std::remove(path);
  return written ? FileWrite::kWritten : FileWrite::kWriteFailed;
}

}  // namespace scanner_api

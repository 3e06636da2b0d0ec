#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "platform/file_descriptor.h"

namespace platform {
namespace {

// Bytes asked for in one read once the size taken at the open is used up
// (a file that grew, or one such as those of /proc that claims no size).
constexpr size_t kGrowthChunk = 64 * 1024;

RegularFileRead Failed(RegularFileFault fault, int error_number = 0) {
  RegularFileRead read;
  read.fault = fault;
  read.error_number = error_number;
  return read;
}

FileDescriptor OpenWithoutWaiting(const std::string& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return FileDescriptor(fd);
}

// Reads to the end, or until one byte more than `max_bytes` shows the file
// is too large. `expected` (the size at the open) sizes the first buffer.
RegularFileRead ReadToEnd(int fd, size_t expected, size_t max_bytes) {
  const size_t limit = max_bytes == std::numeric_limits<size_t>::max() ? max_bytes : max_bytes + 1;
  RegularFileRead read;
  // One byte beyond the claimed size, so that growth shows in the same read.
  read.bytes.resize(std::min(expected, limit - 1) + 1);
  size_t filled = 0;
  for (;;) {
    if (filled == read.bytes.size()) {
      if (filled >= limit) break;
      read.bytes.resize(std::min(filled + kGrowthChunk, limit));
    }
    const ssize_t n = ::read(fd, read.bytes.data() + filled, read.bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed(RegularFileFault::kReadFailed, errno);
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  if (filled > max_bytes) return Failed(RegularFileFault::kTooLarge);
  read.bytes.resize(filled);
  return read;
}

}  // namespace

RegularFileRead ReadRegularFile(const std::string& path, size_t max_bytes) {
  const FileDescriptor file = OpenWithoutWaiting(path);
  if (!file.valid()) {
    const int error = errno;
    const bool absent = error == ENOENT || error == ENOTDIR;
    return Failed(absent ? RegularFileFault::kAbsent : RegularFileFault::kNotOpened, error);
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return Failed(RegularFileFault::kNotExamined, errno);
  if (!S_ISREG(info.st_mode)) return Failed(RegularFileFault::kNotRegular);
  if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > max_bytes) {
    return Failed(RegularFileFault::kTooLarge);
  }
  return ReadToEnd(file.get(), static_cast<size_t>(info.st_size), max_bytes);
}

}  // namespace platform

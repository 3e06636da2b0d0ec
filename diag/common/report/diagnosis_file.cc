#include "diag/common/report/diagnosis_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace diag::report {
namespace {

constexpr mode_t kOwnerOnlyFile = 0600;

// Closes a file descriptor on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports whether the close succeeded (a late write error
  // of some file systems shows only here).
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int WriteOwnerOnlyFile(const std::string& path, std::span<const uint8_t> bytes) {
  FileDescriptor file(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kOwnerOnlyFile));
  if (file.get() < 0) return kFileNotCreated;
  // An existing file keeps its rights on O_TRUNC: narrow them as well.
  ::fchmod(file.get(), kOwnerOnlyFile);
  const bool written = WriteAll(file.get(), bytes);
  if (file.Close() && written) return kDiagnosisFileWritten;
  ::unlink(path.c_str());
  return kFileNotWritten;
}

int WriteDiagnosisFile(const std::string& path, DiagnosisFileKind kind,
                       std::span<const uint8_t> payload) {
  std::vector<uint8_t> sealed;
  try {
    sealed = SealEnvelope(kind, payload);
  } catch (const std::bad_alloc&) {
    return kImageBlockUnavailable;
  }
  if (sealed.empty()) return kHeaderBlockUnavailable;
  return WriteOwnerOnlyFile(path, sealed);
}

int WriteDiagnosisFile(const std::string& path, DiagnosisFileKind kind, std::string_view text) {
  return WriteDiagnosisFile(
      path, kind,
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::optional<std::vector<uint8_t>> ReadDiagnosisFileBytes(const std::string& path) {
  // Opened without waiting: a named pipe or a device put in the folder's
  // place would otherwise block the open (and the dialog) until a writer
  // comes. Only a regular file is read.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // Sized by what arrives, not by the size the file claims: it may change
  // while it is read.
  std::vector<uint8_t> bytes;
  bytes.reserve(
      std::min(static_cast<size_t>(std::max<off_t>(info.st_size, 0)), kMaxDiagnosisFileBytes));
  constexpr size_t kChunk = 1u << 16;
  while (bytes.size() < kMaxDiagnosisFileBytes) {
    const size_t start = bytes.size();
    const size_t want = std::min(kChunk, kMaxDiagnosisFileBytes - start);
    bytes.resize(start + want);
    const ssize_t n = ::read(file.get(), bytes.data() + start, want);
    if (n < 0 && errno == EINTR) {
      bytes.resize(start);
      continue;
    }
    if (n < 0) return std::nullopt;
    bytes.resize(start + static_cast<size_t>(n));
    if (n == 0) break;
  }
  return bytes;
}

}  // namespace diag::report

#include "diag/common/report/diagnosis_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/file_descriptor.h"

namespace diag::report {
namespace {

constexpr mode_t kOwnerOnlyFile = 0600;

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

// What the target name holds, looked at without opening it (an open of a
// named pipe waits for the other side).
enum class NameKind {
  kAbsent,
  kRegular,
  kRefused,     // a folder, a symbolic link, or the name cannot be looked at
  kNotRegular,  // a named pipe, socket or device
};

NameKind KindAtName(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return errno == ENOENT ? NameKind::kAbsent : NameKind::kRefused;
  }
  if (S_ISREG(info.st_mode)) return NameKind::kRegular;
  if (S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode)) return NameKind::kRefused;
  return NameKind::kNotRegular;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// An owner-only file with a unique hidden name in the target's folder
// (created exclusively, so nothing planted is ever opened), removed again
// unless it replaced the target.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& target)
      : path_(NameBeside(target)), file_(::mkostemp(path_.data(), O_CLOEXEC)) {
    if (file_.get() < 0) {
      path_.clear();
      return;
    }
    // mkostemp creates owner-only already; a narrowing umask cannot widen it.
    ::fchmod(file_.get(), kOwnerOnlyFile);
  }
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool Created() const { return file_.get() >= 0; }

  // The whole of `bytes`, on disk before the file can replace anything.
  bool Fill(std::span<const uint8_t> bytes) {
    const bool written = WriteAll(file_.get(), bytes) && ::fsync(file_.get()) == 0;
    return file_.Close() && written;
  }

  bool Replace(const std::string& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return false;
    path_.clear();
    // The rename itself lasts once the folder is on disk as well.
    const platform::FileDescriptor folder(
        ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) ::fsync(folder.get());
    return true;
  }

 private:
  // Leaves room for the dot and the unique ending within 255 bytes.
  static constexpr size_t kMaxBaseLength = 200;

  // Hidden, so a folder walk passes over one that a killed writer left; cut
  // so that the name stays within the system's limit.
  static std::string NameBeside(const std::string& target) {
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    return folder + "." + base.substr(0, kMaxBaseLength) + ".XXXXXX";
  }

  std::string path_;
  platform::FileDescriptor file_;
};

}  // namespace

int WriteOwnerOnlyFile(const std::string& path, std::span<const uint8_t> bytes,
                       const FileWriteSeams& seams) {
  if (path.empty()) return kFileNotCreated;
  const NameKind before = KindAtName(path);
  if (before == NameKind::kNotRegular) return kNotRegularFile;
  if (before == NameKind::kRefused) return kFileNotCreated;
  // The bytes go to a fresh file beside the target and replace it by a
  // rename: a writer stopped at any point leaves the previous file whole.
  TemporaryFile temporary(path);
  if (!temporary.Created()) return kFileNotCreated;
  if (seams.after_open) seams.after_open();
  if (!temporary.Fill(bytes)) return kFileNotWritten;
  // Something may have been planted at the name meanwhile; a rename would
  // not block on it, but it is not ours to replace.
  const NameKind now = KindAtName(path);
  if (now == NameKind::kNotRegular) return kNotRegularFile;
  if (now == NameKind::kRefused) return kFileNotCreated;
  return temporary.Replace(path) ? kDiagnosisFileWritten : kFileNotWritten;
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

std::optional<std::vector<uint8_t>> ReadDiagnosisFileBytes(const std::string& path, bool* longer) {
  if (longer != nullptr) *longer = false;
  // Opened without waiting: a named pipe or a device put in the folder's
  // place would otherwise block the open (and the dialog) until a writer
  // comes. Only a regular file is read.
  platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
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
    if (n == 0) return bytes;
  }
  // Full: one byte more tells a file of exactly the cap from a longer one.
  if (longer != nullptr) {
    uint8_t next = 0;
    ssize_t n = 0;
    do {
      n = ::read(file.get(), &next, 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::nullopt;
    *longer = n > 0;
  }
  return bytes;
}

}  // namespace diag::report

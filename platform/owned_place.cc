#include "platform/owned_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace platform {
namespace {

constexpr mode_t kOwnerOnlyFolder = 0700;

OwnedOpen Refused(std::string why, int error_number = 0) {
  OwnedOpen refused;
  refused.refusal = std::move(why);
  refused.error_number = error_number;
  return refused;
}

OwnedOpen FailedCall(int error_number) {
  return Refused(std::generic_category().message(error_number), error_number);
}

// What is at the name, unfollowed: 0 when nothing is.
mode_t KindAt(int at, const char* name) {
  struct stat info {};
  return ::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) == 0 ? (info.st_mode & S_IFMT) : 0;
}

// An open that did not follow a link fails with ELOOP (or ENOTDIR for a
// folder): say "a link" when one is there.
bool IsLink(int at, const char* name) { return KindAt(at, name) == S_IFLNK; }

int OpenWithoutWaiting(int at, const char* name, int flags, mode_t rights) {
  int fd = -1;
  do {
    fd = ::openat(at, name, flags, rights);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The parts of a path, without empty ones and "." ("a//b/./c": a, b, c).
std::vector<std::string> PartsOf(std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// One part on the way to the folder: found or made owner-only, never a link
// followed. O_PATH: a folder we may only pass through (mode 711) opens too.
OwnedOpen PassThrough(int at, const std::string& part) {
  const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  FileDescriptor folder(OpenWithoutWaiting(at, part.c_str(), flags, 0));
  if (!folder.valid() && errno == ENOENT) {
    if (::mkdirat(at, part.c_str(), kOwnerOnlyFolder) != 0 && errno != EEXIST) {
      return Refused(std::generic_category().message(errno) + " at " + part, errno);
    }
    folder.reset(OpenWithoutWaiting(at, part.c_str(), flags, 0));
  }
  if (!folder.valid()) {
    const int open_error = errno;
    if (IsLink(at, part.c_str())) return Refused("a link at " + part, open_error);
    if (open_error == ENOTDIR) return Refused("not a folder at " + part, open_error);
    return Refused(std::generic_category().message(open_error) + " at " + part, open_error);
  }
  OwnedOpen opened;
  opened.descriptor = std::move(folder);
  return opened;
}

}  // namespace

OwnedOpen OpenOwnFolder(int at, const char* name) {
  if (::mkdirat(at, name, kOwnerOnlyFolder) != 0 && errno != EEXIST) return FailedCall(errno);
  FileDescriptor folder(
      OpenWithoutWaiting(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (!folder.valid()) {
    const int open_error = errno;
    if (IsLink(at, name)) return Refused("a link", open_error);
    if (open_error == ENOTDIR) return Refused("not a folder", open_error);
    return FailedCall(open_error);
  }
  struct stat info {};
  if (::fstat(folder.get(), &info) != 0) return FailedCall(errno);
  if (info.st_uid != ::geteuid()) return Refused("another user's folder");
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Refused("others may write to it");
  OwnedOpen opened;
  opened.descriptor = std::move(folder);
  return opened;
}

OwnedOpen OpenOwnFolderPath(int at, std::string_view path) {
  std::vector<std::string> parts = PartsOf(path);
  if (parts.empty()) {
    if (path.empty()) return FailedCall(ENOENT);
    parts.emplace_back(path.front() == '/' ? "/" : ".");  // the root or the folder `at` itself
  } else if (path.front() == '/') {
    parts.insert(parts.begin(), "/");
  }
  FileDescriptor passed;  // the last part passed through, or none yet
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    OwnedOpen next = PassThrough(passed.valid() ? passed.get() : at, parts[i]);
    if (!next.ok()) return next;
    passed = std::move(next.descriptor);
  }
  return OpenOwnFolder(passed.valid() ? passed.get() : at, parts.back().c_str());
}

OwnedOpen OpenOwnFile(int at, const char* name, OwnFileWrite how, mode_t create_rights) {
  // O_TRUNC is left out: a file that is refused below keeps its contents.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                    (how == OwnFileWrite::kAppend ? O_APPEND : 0);
  FileDescriptor file(OpenWithoutWaiting(at, name, flags, create_rights));
  if (!file.valid()) {
    const int open_error = errno;
    // A named pipe without a reader fails the open that does not wait
    // (ENXIO), as a socket does; a folder fails a write open.
    const mode_t kind = KindAt(at, name);
    if (kind == S_IFLNK) return Refused("a link", open_error);
    if (kind != 0 && kind != S_IFREG) return Refused("not a regular file", open_error);
    return FailedCall(open_error);
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return FailedCall(errno);
  if (!S_ISREG(info.st_mode)) return Refused("not a regular file");
  if (info.st_uid != ::geteuid()) return Refused("another user's file");
  if (info.st_nlink > 1) return Refused("a file with other names");
  if (how == OwnFileWrite::kReplace && ::ftruncate(file.get(), 0) != 0) return FailedCall(errno);
  OwnedOpen opened;
  opened.descriptor = std::move(file);
  return opened;
}

std::string WriteOwnFile(int at, const char* name, std::span<const uint8_t> bytes,
                         mode_t create_rights) {
  OwnedOpen file = OpenOwnFile(at, name, OwnFileWrite::kReplace, create_rights);
  if (!file.ok()) return file.refusal;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(file.descriptor.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::generic_category().message(n < 0 ? errno : ENOSPC);
    done += static_cast<size_t>(n);
  }
  if (!file.descriptor.Close()) return std::generic_category().message(errno);
  return {};
}

}  // namespace platform

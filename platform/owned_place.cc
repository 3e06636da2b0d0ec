#include "platform/owned_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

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

}  // namespace platform

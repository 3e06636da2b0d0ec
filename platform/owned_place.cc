#include "platform/owned_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// The folder `name` in the folder `at`, made owner-only when missing, opened
// with `access` (O_RDONLY, or O_PATH where only names are looked up in it)
// without following a link. Who owns it is not looked at here.
OwnedOpen MakeAndOpenFolder(int at, const char* name, int access) {
  const int flags = access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  FileDescriptor folder(OpenWithoutWaiting(at, name, flags, 0));
  // Made only when missing: a system folder on the way is there already, and
  // making it again would fail for want of rights rather than say it exists.
  if (!folder.valid() && errno == ENOENT) {
    if (::mkdirat(at, name, kOwnerOnlyFolder) != 0 && errno != EEXIST) return FailedCall(errno);
    folder.reset(OpenWithoutWaiting(at, name, flags, 0));
  }
  if (!folder.valid()) {
    const int open_error = errno;
    if (IsLink(at, name)) return Refused("a link", open_error);
    if (open_error == ENOTDIR) return Refused("not a folder", open_error);
    return FailedCall(open_error);
  }
  OwnedOpen opened;
  opened.descriptor = std::move(folder);
  return opened;
}

// Whether someone besides this user and the system may put names into the
// folder: its owner is another user, or its group or everyone may write.
bool OthersMayAddTo(const struct stat& folder) {
  const bool owner_trusted = folder.st_uid == ::geteuid() || folder.st_uid == 0;
  return !owner_trusted || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// One folder of a name, in the open folder `parent`. What stands in a folder
// that only this user or the system may add to was put there by one of them
// and is taken as found (the system's /var/log, /tmp); in a folder others
// may add to, it may have been planted, and is taken only as OpenOwnFolder
// takes a folder. ".." cannot be planted.
OwnedOpen OpenFolderOfName(int parent, const std::string& part) {
  struct stat info {};
  if (::fstat(parent, &info) != 0) return FailedCall(errno);
  if (part != ".." && OthersMayAddTo(info)) return OpenOwnFolder(parent, part.c_str());
  return MakeAndOpenFolder(parent, part.c_str(), O_PATH);
}

}  // namespace

OwnedOpen OpenOwnFolder(int at, const char* name) {
  OwnedOpen opened = MakeAndOpenFolder(at, name, O_RDONLY);
  if (!opened.ok()) return opened;
  struct stat info {};
  if (::fstat(opened.descriptor.get(), &info) != 0) return FailedCall(errno);
  if (info.st_uid != ::geteuid()) return Refused("another user's folder");
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Refused("others may write to it");
  return opened;
}

OwnedOpen OpenOwnFolderPath(int at, std::string_view path) {
  const bool absolute = path.starts_with('/');
  OwnedOpen current;
  current.descriptor = FileDescriptor(OpenWithoutWaiting(
      absolute ? AT_FDCWD : at, absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  if (!current.ok()) return FailedCall(errno);
  for (size_t begin = 0; begin < path.size();) {
    const size_t end = std::min(path.find('/', begin), path.size());
    const std::string part(path.substr(begin, end - begin));
    if (!part.empty() && part != ".") {
      OwnedOpen next = OpenFolderOfName(current.descriptor.get(), part);
      if (!next.ok()) {
        next.refusal = std::string(path.substr(0, end)) + ": " + next.refusal;
        return next;
      }
      current = std::move(next);
    }
    begin = end + 1;
  }
  return current;
}

OwnedOpen OpenOwnOutputFolder(int at, std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return OpenOwnFolder(at, std::string(path).c_str());
  const std::string last(path.substr(slash + 1));
  if (last.empty()) return OpenOwnFolder(at, "/");
  const OwnedOpen way = OpenOwnFolderPath(at, path.substr(0, slash + 1));
  if (!way.ok()) return Refused(way.refusal, way.error_number);
  return OpenOwnFolder(way.descriptor.get(), last.c_str());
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

OwnedOpen OpenOwnFileAtPath(int at, std::string_view path, OwnFileWrite how, mode_t create_rights) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return OpenOwnFile(at, std::string(path).c_str(), how, create_rights);
  }
  const OwnedOpen folder = OpenOwnFolderPath(at, path.substr(0, slash + 1));
  if (!folder.ok()) return Refused(folder.refusal, folder.error_number);
  // A name ending in "/" names the folder itself, which is no regular file.
  const std::string file = slash + 1 < path.size() ? std::string(path.substr(slash + 1)) : ".";
  return OpenOwnFile(folder.descriptor.get(), file.c_str(), how, create_rights);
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

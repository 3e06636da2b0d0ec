#include "platform/owned_place.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/private_group.h"

namespace platform {
namespace {

constexpr mode_t kOwnerOnlyFolder = 0700;
// Links followed on one walk before it is refused, as the system's own
// name lookup allows: enough for any sound chain, and a loop ends.
constexpr int kMostLinks = 40;

OwnedOpen Refused(std::string why, int error_number = 0) {
  OwnedOpen refused;
  refused.refusal = std::move(why);
  refused.error_number = error_number;
  return refused;
}

OwnedOpen FailedCall(int error_number) {
  return Refused(std::generic_category().message(error_number), error_number);
}

OwnedOpen Opened(FileDescriptor descriptor) {
  OwnedOpen opened;
  opened.descriptor = std::move(descriptor);
  return opened;
}

// The refusal `refused` said of the place `shown` names: "logs/day: a link".
// Nothing shown: the caller names the place itself.
OwnedOpen Named(OwnedOpen refused, const std::string& shown) {
  if (!refused.ok() && !shown.empty()) refused.refusal = shown + ": " + refused.refusal;
  return refused;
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

// The folder `name` in the folder `at`, made owner-only when missing (and
// `make` allows), opened with `access` (O_RDONLY, or O_PATH where only names
// are looked up in it) without following a link. Who owns it is not looked
// at here.
OwnedOpen MakeAndOpenFolder(int at, const char* name, int access, bool make) {
  const int flags = access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  FileDescriptor folder(OpenWithoutWaiting(at, name, flags, 0));
  // Made only when missing: a system folder on the way is there already, and
  // making it again would fail for want of rights rather than say it exists.
  if (!folder.valid() && errno == ENOENT && make) {
    if (::mkdirat(at, name, kOwnerOnlyFolder) != 0 && errno != EEXIST) return FailedCall(errno);
    folder.reset(OpenWithoutWaiting(at, name, flags, 0));
  }
  if (!folder.valid()) {
    const int open_error = errno;
    if (IsLink(at, name)) return Refused("a link", open_error);
    if (open_error == ENOTDIR) return Refused("not a folder", open_error);
    return FailedCall(open_error);
  }
  return Opened(std::move(folder));
}

// Who judges the folders of one walk, how many links it may still follow,
// and whether it makes the folders it misses. The private group is looked
// up only when a folder's group may write to it, once a walk.
struct Walk {
  uid_t user = ::geteuid();
  std::optional<std::optional<gid_t>> private_group;
  int links_left = kMostLinks;
  bool make_folders = true;

  bool Trusted(uid_t owner) const { return owner == user || owner == 0; }

  bool IsPrivateGroup(gid_t group) {
    if (!private_group) private_group = PrivateGroupOf(user);
    return *private_group == group;
  }

  // Whether only root or this user may add names to the folder: its owner
  // is one of them, others may not write, and its group may only when the
  // group is the user's own. The sticky bit does not matter: a folder all
  // may write to takes anyone's new names.
  bool ClosedToOthers(const struct stat& folder) {
    if (!Trusted(folder.st_uid) || (folder.st_mode & S_IWOTH) != 0) return false;
    return (folder.st_mode & S_IWGRP) == 0 || IsPrivateGroup(folder.st_gid);
  }

  // Empty when the folder is this user's and closed to others; else why not.
  std::string WhyNotOursAlone(const struct stat& folder) {
    if (folder.st_uid != user) return "another user's folder";
    if (!ClosedToOthers(folder)) return "others may write to it";
    return {};
  }
};

// The folder `name` in `at` as a folder of this user closed to others:
// made owner-only when missing, no link followed.
OwnedOpen OpenFolderOfOurs(Walk& walk, int at, const char* name, int access) {
  OwnedOpen opened = MakeAndOpenFolder(at, name, access, walk.make_folders);
  if (!opened.ok()) return opened;
  struct stat info {};
  if (::fstat(opened.descriptor.get(), &info) != 0) return FailedCall(errno);
  if (std::string why = walk.WhyNotOursAlone(info); !why.empty()) return Refused(std::move(why));
  return opened;
}

// What stands at `name` in `parent`, opened as itself (a link is not
// followed, a named pipe not waited on); a folder made owner-only when
// nothing is there.
struct Found {
  OwnedOpen opened;
  struct stat info {};
};

Found FindOrMakeFolder(int parent, const char* name, bool make) {
  const int flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
  Found found;
  FileDescriptor thing(OpenWithoutWaiting(parent, name, flags, 0));
  if (!thing.valid() && errno == ENOENT && make) {
    if (::mkdirat(parent, name, kOwnerOnlyFolder) != 0 && errno != EEXIST) {
      found.opened = FailedCall(errno);
      return found;
    }
    thing.reset(OpenWithoutWaiting(parent, name, flags, 0));
  }
  if (!thing.valid()) {
    found.opened = FailedCall(errno);
  } else if (::fstat(thing.get(), &found.info) != 0) {
    found.opened = FailedCall(errno);
  } else {
    found.opened = Opened(std::move(thing));
  }
  return found;
}

// How the walk names the places it refuses, as the caller wrote them: the
// folder a part stands in ("logs/" or "", with a trailing slash), and the
// part itself ("logs/day").
struct Shown {
  std::string folder;
  std::string part;
};

enum class Last { kWayFolder, kOutputFolder, kFile };

// How a file at the end of a walk is opened.
struct FileAsk {
  OwnFileWrite how = OwnFileWrite::kAppend;
  mode_t create_rights = 0;
};

OwnedOpen WalkWay(Walk& walk, FileDescriptor start, std::string_view path,
                  const std::string& shown);
OwnedOpen WalkToOutput(Walk& walk, FileDescriptor start, std::string_view path,
                       const std::string& shown, bool name_last);
OwnedOpen WalkToFile(Walk& walk, FileDescriptor start, std::string_view path, const FileAsk& ask,
                     const std::string& shown, bool name_last);

// The link `link` (found in `parent`, which is closed to others) followed:
// when it is root's or this user's, its target is walked by the same rule,
// an absolute one from "/", a relative one from `parent`, to what `last`
// says stands at its end (a file opened as `file` asks).
OwnedOpen FollowLink(Walk& walk, int parent, const Found& link, const Shown& shown, Last last,
                     const FileAsk& file = {}) {
  if (!walk.Trusted(link.info.st_uid)) return Named(Refused("a link", ELOOP), shown.part);
  if (walk.links_left == 0) return Named(Refused("too many links", ELOOP), shown.part);
  --walk.links_left;
  std::string target(PATH_MAX, '\0');
  const ssize_t length =
      ::readlinkat(link.opened.descriptor.get(), "", target.data(), target.size());
  if (length < 0) return Named(FailedCall(errno), shown.part);
  if (static_cast<size_t>(length) >= target.size()) {
    return Named(FailedCall(ENAMETOOLONG), shown.part);
  }
  target.resize(static_cast<size_t>(length));
  const bool absolute = target.starts_with('/');
  FileDescriptor start(OpenWithoutWaiting(absolute ? AT_FDCWD : parent, absolute ? "/" : ".",
                                          O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  if (!start.valid()) return Named(FailedCall(errno), shown.part);
  const std::string shown_start = absolute ? "" : shown.folder;
  switch (last) {
    case Last::kWayFolder:
      return WalkWay(walk, std::move(start), target, shown_start);
    case Last::kOutputFolder:
      return WalkToOutput(walk, std::move(start), target, shown_start, true);
    case Last::kFile:
      return WalkToFile(walk, std::move(start), target, file, shown_start, true);
  }
  return Named(FailedCall(EINVAL), shown.part);
}

// One folder on the way, in the open folder `parent`. What stands in a
// folder only root or this user may add names to was put there by one of
// them: a folder is taken as found (the system's /var/log, a user's home),
// a link of theirs is followed. In a folder others may add to, it may have
// been planted, and only a folder of ours closed to others is taken. ".."
// cannot be planted.
OwnedOpen WayFolder(Walk& walk, int parent, const std::string& part, const Shown& shown) {
  if (part == "..") return Named(MakeAndOpenFolder(parent, "..", O_PATH, false), shown.part);
  struct stat where {};
  if (::fstat(parent, &where) != 0) return Named(FailedCall(errno), shown.part);
  if (!walk.ClosedToOthers(where)) {
    return Named(OpenFolderOfOurs(walk, parent, part.c_str(), O_PATH), shown.part);
  }
  Found found = FindOrMakeFolder(parent, part.c_str(), walk.make_folders);
  if (!found.opened.ok()) return Named(std::move(found.opened), shown.part);
  if (S_ISDIR(found.info.st_mode)) return std::move(found.opened);
  if (S_ISLNK(found.info.st_mode)) return FollowLink(walk, parent, found, shown, Last::kWayFolder);
  return Named(Refused("not a folder", ENOTDIR), shown.part);
}

// The output folder itself, in `parent`: a folder of ours closed to
// others wherever it stands. A link is followed only where a folder on the
// way would be, and must lead to such a folder. `shown.part` empty: the
// caller names the folder in its refusal itself.
OwnedOpen OutputFolder(Walk& walk, int parent, const std::string& part, const Shown& shown) {
  const auto named = [&](OwnedOpen opened) { return Named(std::move(opened), shown.part); };
  struct stat where {};
  if (::fstat(parent, &where) != 0) return named(FailedCall(errno));
  if (part == ".." || !walk.ClosedToOthers(where)) {
    return named(OpenFolderOfOurs(walk, parent, part.c_str(), O_RDONLY));
  }
  Found found = FindOrMakeFolder(parent, part.c_str(), walk.make_folders);
  if (!found.opened.ok()) return named(std::move(found.opened));
  if (S_ISLNK(found.info.st_mode)) {
    return FollowLink(walk, parent, found, shown, Last::kOutputFolder);
  }
  if (!S_ISDIR(found.info.st_mode)) return named(Refused("not a folder", ENOTDIR));
  // Opened again from itself, for reading: the same folder, not the name.
  return named(OpenFolderOfOurs(walk, found.opened.descriptor.get(), ".", O_RDONLY));
}

// The folders of `path`, one at a time from `start`; each part's refusal
// names it as `shown` followed by the path up to it.
OwnedOpen WalkWay(Walk& walk, FileDescriptor start, std::string_view path,
                  const std::string& shown) {
  OwnedOpen current = Opened(std::move(start));
  for (size_t begin = 0; begin < path.size();) {
    const size_t end = std::min(path.find('/', begin), path.size());
    const std::string part(path.substr(begin, end - begin));
    if (!part.empty() && part != ".") {
      const Shown where{shown + std::string(path.substr(0, begin)),
                        shown + std::string(path.substr(0, end))};
      OwnedOpen next = WayFolder(walk, current.descriptor.get(), part, where);
      if (!next.ok()) return next;
      current = std::move(next);
    }
    begin = end + 1;
  }
  return current;
}

// The folders on the way to the output folder `path` from `start`, then
// the output folder itself; its refusal is named only when `name_last`.
OwnedOpen WalkToOutput(Walk& walk, FileDescriptor start, std::string_view path,
                       const std::string& shown, bool name_last) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  if (path == "/") return OpenFolderOfOurs(walk, AT_FDCWD, "/", O_RDONLY);
  const size_t slash = path.rfind('/');
  const size_t last_begin = slash == std::string_view::npos ? 0 : slash + 1;
  OwnedOpen way = WalkWay(walk, std::move(start), path.substr(0, last_begin), shown);
  if (!way.ok()) return way;
  const std::string last(path.substr(last_begin));
  const Shown where{shown + std::string(path.substr(0, last_begin)),
                    name_last ? shown + std::string(path) : std::string()};
  return OutputFolder(walk, way.descriptor.get(), last, where);
}

OwnedOpen FileLink(Walk& walk, int at, const std::string& name, const FileAsk& ask,
                   const Shown& shown);

// The file `name` in the folder `at`, open for writing: created when
// missing, without following a link and without waiting (a named pipe with
// no reader fails the open), and used only when it is a regular file of
// this user with no other name. A link at the name is judged as one on the
// way is (FileLink). O_TRUNC is left out: a refused file keeps its contents.
OwnedOpen FileIn(Walk& walk, int at, const std::string& name, const FileAsk& ask,
                 const Shown& shown) {
  const auto named = [&](OwnedOpen opened) { return Named(std::move(opened), shown.part); };
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                    (ask.how == OwnFileWrite::kAppend ? O_APPEND : 0);
  FileDescriptor file(OpenWithoutWaiting(at, name.c_str(), flags, ask.create_rights));
  if (!file.valid()) {
    const int open_error = errno;
    // A named pipe without a reader fails the open that does not wait
    // (ENXIO), as a socket does; a folder fails a write open.
    const mode_t kind = KindAt(at, name.c_str());
    if (kind == S_IFLNK) return FileLink(walk, at, name, ask, shown);
    if (kind != 0 && kind != S_IFREG) return named(Refused("not a regular file", open_error));
    return named(FailedCall(open_error));
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return named(FailedCall(errno));
  if (!S_ISREG(info.st_mode)) return named(Refused("not a regular file"));
  if (info.st_uid != walk.user) return named(Refused("another user's file"));
  if (info.st_nlink > 1) return named(Refused("a file with other names"));
  // Only the open must not wait; the writes behave as on any file.
  const int status = ::fcntl(file.get(), F_GETFL);
  if (status < 0 || ::fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
    return named(FailedCall(errno));
  }
  if (ask.how == OwnFileWrite::kReplace && ::ftruncate(file.get(), 0) != 0) {
    return named(FailedCall(errno));
  }
  return Opened(std::move(file));
}

// A link at a file's own name, judged as a link on the way is: followed only
// when it stands in a folder closed to others and is root's or this user's
// (log rotation's current.log -> logs/2026.log, an administrator's
// /var/log/app.log on another disk). Its target's folders must be there: a
// missing file is made, as rotation expects, but no folder is made through
// a link to a file. A name with folders in it stands in the folder the
// system finds for them, as the open of the name found it.
OwnedOpen FileLink(Walk& walk, int at, const std::string& name, const FileAsk& ask,
                   const Shown& shown) {
  const auto refused = [&] { return Named(Refused("a link", ELOOP), shown.part); };
  const size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  FileDescriptor parent(
      OpenWithoutWaiting(at, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  struct stat where {};
  if (!parent.valid() || ::fstat(parent.get(), &where) != 0) {
    return Named(FailedCall(errno), shown.part);
  }
  Found link;
  link.opened = Opened(FileDescriptor(
      OpenWithoutWaiting(parent.get(), last.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0)));
  if (!link.opened.ok() || ::fstat(link.opened.descriptor.get(), &link.info) != 0) return refused();
  // Something other than a link now was swapped in meanwhile: not judged
  // again. Where others may add names, a link may have been planted.
  if (!S_ISLNK(link.info.st_mode) || !walk.ClosedToOthers(where)) return refused();
  walk.make_folders = false;
  return FollowLink(walk, parent.get(), link, shown, Last::kFile, ask);
}

// The folders of `path` from `start` as a way is walked, then the file in
// the last of them; the file's refusal is named only when `name_last`.
OwnedOpen WalkToFile(Walk& walk, FileDescriptor start, std::string_view path, const FileAsk& ask,
                     const std::string& shown, bool name_last) {
  const size_t slash = path.rfind('/');
  const size_t last_begin = slash == std::string_view::npos ? 0 : slash + 1;
  OwnedOpen way = WalkWay(walk, std::move(start), path.substr(0, last_begin), shown);
  if (!way.ok()) return way;
  // A name ending in "/" names the folder itself, which is no regular file.
  const std::string last = last_begin < path.size() ? std::string(path.substr(last_begin)) : ".";
  const Shown where{shown + std::string(path.substr(0, last_begin)),
                    name_last ? shown + std::string(path) : std::string()};
  return FileIn(walk, way.descriptor.get(), last, ask, where);
}

// Where a walk starts: "/" for an absolute name, the folder `at` (already
// open: nothing above it is judged) for a relative one.
OwnedOpen StartOf(int at, std::string_view path) {
  const bool absolute = path.starts_with('/');
  FileDescriptor start(OpenWithoutWaiting(absolute ? AT_FDCWD : at, absolute ? "/" : ".",
                                          O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  if (!start.valid()) return FailedCall(errno);
  return Opened(std::move(start));
}

}  // namespace

OwnedOpen OpenOwnFolder(int at, const char* name) {
  // A folder under a name the program chose is judged as one a user names:
  // a user-private-group folder made with umask 002, or a link the user put
  // in a folder only they may change, is theirs to give.
  return OpenOwnOutputFolder(at, name);
}

OwnedOpen OpenOwnFolderPath(int at, std::string_view path) {
  OwnedOpen start = StartOf(at, path);
  if (!start.ok()) return start;
  Walk walk;
  return WalkWay(walk, std::move(start.descriptor), path, "");
}

OwnedOpen OpenOwnOutputFolder(int at, std::string_view path) {
  OwnedOpen start = StartOf(at, path);
  if (!start.ok()) return start;
  Walk walk;
  return WalkToOutput(walk, std::move(start.descriptor), path, "", false);
}
OwnedOpen OpenOwnFile(int at, const char* name, OwnFileWrite how, mode_t create_rights) {
  Walk walk;
  const std::string_view whole(name);
  const size_t slash = whole.rfind('/');
  const std::string folder(slash == std::string_view::npos ? "" : whole.substr(0, slash + 1));
  return FileIn(walk, at, name, FileAsk{how, create_rights}, Shown{folder, ""});
}

OwnedOpen OpenOwnFileAtPath(int at, std::string_view path, OwnFileWrite how, mode_t create_rights) {
  if (path.find('/') == std::string_view::npos) {
    return OpenOwnFile(at, std::string(path).c_str(), how, create_rights);
  }
  OwnedOpen start = StartOf(at, path);
  if (!start.ok()) return start;
  Walk walk;
  return WalkToFile(walk, std::move(start.descriptor), path, FileAsk{how, create_rights}, "",
                    false);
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

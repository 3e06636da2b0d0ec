// Opens a folder or a file for writing in a place other users may share
// (the working folder, the temporary folder), but only when it is ours.
//
// Another user who can write to such a place can put something under the
// name first: a link to a file of ours (what we write would land there), a
// named pipe (a plain open would wait for ever for a reader), a file or
// folder of their own (they would read or swap what we write). So:
//   - a folder found under the name is used only when it is a folder (not a
//     link to one) of this user that no one else may write to; a missing one
//     is made owner-only;
//   - a file is opened without waiting, and used only when it is a regular
//     file of this user with no other name (a hard link); a missing one is
//     created. A link at its name is followed only as one on the way is
//     (below). A file to be replaced is emptied only after these checks, so
//     a refused file keeps its contents.
// The checks are made on what was opened, not on the name, which could be
// swapped in between: open the files of a folder relative to its descriptor.
//
// A name with folders in it ("logs/scan.log", "/var/log/kit/scan.log") is
// gone through one folder at a time, each opened from the one before it,
// never by the whole name again: from "/" for an absolute name, from the
// folder `at` for a relative one (already open: nothing above it is
// judged). A place is judged by who could have changed it. A folder is
// closed to others when its owner is root or this user, others may not
// write to it, and its group may only when that group is the user's private
// group (platform/private_group.h); the sticky bit does not close it.
//   - What stands in a folder closed to others was put there by root or the
//     user: a folder there is taken as found (the system's /var/log, the
//     user's home), and a link there that root or the user owns is followed
//     (a linked /home, /var/run -> ../run, the user's own ~/worklink); its
//     target is walked by the same rule, an absolute one from "/", a
//     relative one from the folder the link stands in. After 40 links the
//     walk is refused ("too many links"), so a loop ends.
//   - What stands in a folder others may add names to (the temporary
//     folder, a shared working folder) may have been planted: only a folder
//     of this user closed to others is taken there, never a link.
// Missing folders are made owner-only. The folder a program is told to
// write its output into must itself be this user's and closed to others,
// wherever it stands; a link there is followed as a link on the way is,
// and its target must be such a folder. A single folder or file found
// under a name the program chose is taken as that output folder is
// (OpenOwnFolder).
//
// A link at a file's own name is judged as one on the way is: log rotation
// leaves ~/current.log -> logs/2026.log, an administrator links
// /var/log/app.log to another disk. Its target is walked by the same rule
// (the 40 links count the whole walk) to a regular file of this user; a
// missing file there is created, as rotation expects, but no folder is made
// through such a link: a target on a disk that is not there is refused, not
// made on the disk below it.
//
//   platform::OwnedOpen folder = platform::OpenOwnFolder(AT_FDCWD, "ilog");
//   if (!folder.ok()) return Refused(folder.refusal);
//   platform::OwnedOpen file = platform::OpenOwnFile(folder.descriptor.get(), name,
//                                                    platform::OwnFileWrite::kReplace, 0600);
//
// Thread-safety: callable from any thread; touches nothing but the place
// (and reads the account database, re-entrantly, when a group may write).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_descriptor.h"

namespace platform {

struct OwnedOpen {
  FileDescriptor descriptor;
  // Why the place is not used, when it is not: "a link", "not a folder",
  // "another user's folder", "others may write to it", "too many links",
  // "not a regular file", "another user's file", "a file with other
  // names", or the system's text for a call that failed (`error_number` is
  // its errno).
  std::string refusal;
  int error_number = 0;

  [[nodiscard]] bool ok() const { return descriptor.valid(); }
};

// The folder `name` in the folder `at` (AT_FDCWD: the working folder),
// made owner-only (0700) when missing, taken as OpenOwnOutputFolder takes
// its folder.
[[nodiscard]] OwnedOpen OpenOwnFolder(int at, const char* name);

// The folder `path` names, relative to `at` unless it starts with "/", gone
// through as said above; missing folders are made owner-only. A refusal
// names the folder it is about as it was reached: "logs/day: a link", or
// within a link's target "/srv/open/link: a link".
[[nodiscard]] OwnedOpen OpenOwnFolderPath(int at, std::string_view path);

// The folder a user names for a program's output ("out", "/tmp/x/prints"):
// the folders on the way as OpenOwnFolderPath takes them, the last one
// ours and closed to others wherever it stands (made owner-only when
// missing; a link of root's or ours in a folder closed to others leads to
// such a folder). The program writes its files into it and may replace
// them on a later run, so no one else may add names there. A refusal of
// the last folder itself says only why; one on the way names its folder.
[[nodiscard]] OwnedOpen OpenOwnOutputFolder(int at, std::string_view path);

enum class OwnFileWrite {
  kReplace,  // emptied, written from the start
  kAppend,   // every write goes to its end
};

// The file `name` in the folder `at`, open for writing; a missing one is
// created with `create_rights` (narrowed by the process's umask). A link at
// the name is followed only when the folder it stands in is closed to
// others and it is root's or this user's. A refusal of the name itself says
// only why; one within a link's target names the place: "logs/pipe: not a
// regular file".
[[nodiscard]] OwnedOpen OpenOwnFile(int at, const char* name, OwnFileWrite how,
                                    mode_t create_rights);

// The file `path` names, relative to `at` unless it starts with "/": its
// folders as OpenOwnFolderPath takes them (made when missing), then the file
// in the last of them as OpenOwnFile takes it, in one walk. A name without
// folders is opened by OpenOwnFile alone.
[[nodiscard]] OwnedOpen OpenOwnFileAtPath(int at, std::string_view path, OwnFileWrite how,
                                          mode_t create_rights);

// Replaces the file `name` in the folder `at` with `bytes`: opened as
// OpenOwnFile opens it, written whole and closed. Empty when written;
// otherwise why not (a refusal of the open, or the system's text for the
// write or close that failed).
[[nodiscard]] std::string WriteOwnFile(int at, const char* name, std::span<const uint8_t> bytes,
                                       mode_t create_rights);

}  // namespace platform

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
//   - a file is opened without following a link, without waiting, and used
//     only when it is a regular file of this user with no other name (a hard
//     link); a missing one is created. A file to be replaced is emptied only
//     after these checks, so a refused file keeps its contents.
// The checks are made on what was opened, not on the name, which could be
// swapped in between: open the files of a folder relative to its descriptor.
//
//   platform::OwnedOpen folder = platform::OpenOwnFolder(AT_FDCWD, "ilog");
//   if (!folder.ok()) return Refused(folder.refusal);
//   platform::OwnedOpen file = platform::OpenOwnFile(folder.descriptor.get(), name,
//                                                    platform::OwnFileWrite::kReplace, 0600);
//
// Thread-safety: callable from any thread; touches nothing but the place.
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
  // "another user's folder", "others may write to it", "not a regular
  // file", "another user's file", "a file with other names", or the
  // system's text for a call that failed (`error_number` is its errno).
  std::string refusal;
  int error_number = 0;

  [[nodiscard]] bool ok() const { return descriptor.valid(); }
};

// The folder `name` in the folder `at` (AT_FDCWD: the working folder),
// made owner-only (0700) when missing.
[[nodiscard]] OwnedOpen OpenOwnFolder(int at, const char* name);

// The folder a user names by a path of several parts ("out", "runs/3",
// "/tmp/x/prints"), relative to `at` unless absolute. Every part is opened
// without following a link; a missing part is made owner-only (0700). The
// parts before the last are only passed through (they may be the system's,
// such as /tmp); the last one is taken as OpenOwnFolder takes it. A refusal
// of an earlier part names it: "a link at x".
[[nodiscard]] OwnedOpen OpenOwnFolderPath(int at, std::string_view path);

enum class OwnFileWrite {
  kReplace,  // emptied, written from the start
  kAppend,   // every write goes to its end
};

// The file `name` in the folder `at`, open for writing; a missing one is
// created with `create_rights` (narrowed by the process's umask).
[[nodiscard]] OwnedOpen OpenOwnFile(int at, const char* name, OwnFileWrite how,
                                    mode_t create_rights);

// Replaces the file `name` in the folder `at` with `bytes`: opened as
// OpenOwnFile opens it, written whole and closed. Empty when written;
// otherwise why not (a refusal of the open, or the system's text for the
// write or close that failed).
[[nodiscard]] std::string WriteOwnFile(int at, const char* name, std::span<const uint8_t> bytes,
                                       mode_t create_rights);

}  // namespace platform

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
// A name with folders in it ("logs/scan.log", "/var/log/kit/scan.log") is
// gone through one folder at a time from where it starts, never following a
// link at any of them. A folder that stands in a place only this user or the
// system may add names to (the user's own folders; "/", "/var", "/tmp") is
// taken as found, as a file's own folder always was; one in a place others
// may add to (the temporary folder, a shared working folder) is taken only
// as a folder found under a name is above. Missing folders are made
// owner-only.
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

// The folder `path` names, relative to `at` unless it starts with "/", gone
// through as said above; missing folders are made owner-only. A refusal
// names the folder it is about: "logs/day: a link".
[[nodiscard]] OwnedOpen OpenOwnFolderPath(int at, std::string_view path);

// The folder a user names for a program's output ("out", "/tmp/x/prints"):
// the folders on the way as OpenOwnFolderPath takes them, the last one as
// OpenOwnFolder takes it wherever it stands (ours, closed to others; made
// owner-only when missing). The program writes its files into it and may
// replace them on a later run, so no one else may add names there.
[[nodiscard]] OwnedOpen OpenOwnOutputFolder(int at, std::string_view path);

enum class OwnFileWrite {
  kReplace,  // emptied, written from the start
  kAppend,   // every write goes to its end
};

// The file `name` in the folder `at`, open for writing; a missing one is
// created with `create_rights` (narrowed by the process's umask).
[[nodiscard]] OwnedOpen OpenOwnFile(int at, const char* name, OwnFileWrite how,
                                    mode_t create_rights);

// The file `path` names, relative to `at` unless it starts with "/": its
// folders as OpenOwnFolderPath takes them (made when missing), then the file
// in the last of them as OpenOwnFile takes it. A name without folders is
// opened by OpenOwnFile alone.
[[nodiscard]] OwnedOpen OpenOwnFileAtPath(int at, std::string_view path, OwnFileWrite how,
                                          mode_t create_rights);

// Replaces the file `name` in the folder `at` with `bytes`: opened as
// OpenOwnFile opens it, written whole and closed. Empty when written;
// otherwise why not (a refusal of the open, or the system's text for the
// write or close that failed).
[[nodiscard]] std::string WriteOwnFile(int at, const char* name, std::span<const uint8_t> bytes,
                                       mode_t create_rights);

}  // namespace platform

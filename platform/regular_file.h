// Reads a whole file named by a caller, but only a regular file of at most a
// given size, and never waits on it.
//
// A path handed in may name anything: a named pipe with no writer would hold
// a plain open until one came, a device such as /dev/zero delivers without
// end, a huge file would fill the memory. The file is opened without waiting
// (O_NONBLOCK; O_NOCTTY so a terminal never becomes ours), its kind is taken
// from what was opened (not from the name, which may be replaced meanwhile),
// and the bound holds before reading and while reading, since a file can grow
// after its size was taken. Symbolic links are followed.
//
// The outcome tells the reasons apart so that each caller keeps its own
// messages and result codes:
//   const platform::RegularFileRead read = platform::ReadRegularFile(path, kMax);
//   if (read.fault == platform::RegularFileFault::kTooLarge) Log(path + " is too large");
//
// Thread-safety: callable from any thread; touches nothing but the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class RegularFileFault {
  kNone,         // read: `bytes` holds the whole file
  kAbsent,       // nothing at the path (ENOENT, or a part of it is no folder)
  kNotOpened,    // the open failed otherwise (rights, a loop of links, ...)
  kNotExamined,  // the opened file's kind could not be taken
  kNotRegular,   // a folder, named pipe, socket or device
  kTooLarge,     // more than the bound, before or while reading
  kReadFailed,   // a read failed
};

struct RegularFileRead {
  RegularFileFault fault = RegularFileFault::kNone;
  // errno of the failed open, fstat or read; 0 for the other faults.
  int error_number = 0;
  std::vector<uint8_t> bytes;

  [[nodiscard]] bool ok() const { return fault == RegularFileFault::kNone; }
};

[[nodiscard]] RegularFileRead ReadRegularFile(const std::string& path, size_t max_bytes);

}  // namespace platform

// A child process started from a program file, with the exit code Tavrin's
// agent control reads from it.
//
// Launching uses posix_spawn of the given file (no PATH search, no shell),
// with stdin on /dev/null and every descriptor from 3 up closed in the child,
// so the child inherits no sockets or display connection of its parent.
//
// Exit codes: an exit status arrives as 0-255 (so an exit(-1) reads as 255);
// a process this object killed with Terminate reads as 0, as if it had
// ended cleanly; a process killed by another signal reads as 128 + signal.
// The child is reaped once and its status cached: a pid is never signalled
// after it was reaped, so a recycled pid can never be hit.
//
// Ownership: the object owns the child's pid until it is reaped. Dropping it
// while the child runs leaves the child running (it is not a job handle).
//
// Thread-safety: none; callers serialise access (Tavrin holds its agent lock).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace platform::process {

// The code read from a process that has not ended.
inline constexpr uint32_t kStillActive = 259;

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `program` with `args` (args[0] is the program's own name as it
  // sees it; empty means the program path). Returns 0, or the errno of the
  // failure (ENOENT for a missing file); on failure `out` is left empty.
  // `program` must be an absolute path: an empty or relative one is refused
  // with ENOENT, so nothing is ever started from the working folder.
  [[nodiscard]] static int Launch(const std::filesystem::path& program,
                                  const std::vector<std::string>& args, ChildProcess& out);

  // Takes ownership of a child started elsewhere (posix_spawnp of a
  // desktop command) so it is reaped like ours.
  static ChildProcess Adopt(pid_t pid) { return ChildProcess(pid); }

  // True while a process is held (started and not Released).
  bool Held() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  // The exit code, kStillActive while the process runs, or nothing when no
  // process is held.
  std::optional<uint32_t> ExitCode();

  // Waits up to `timeout_ms` of `clock` for the process to end. True when it
  // has ended (or none is held).
  bool Wait(Clock& clock, uint32_t timeout_ms);

  // Kills a process that has not been reaped yet and reaps it; its exit code
  // then reads 0. Does nothing for a process that already ended.
  void Terminate();

  // Forgets the process (after a stop): the object holds nothing again.
  void Release();

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  // Reaps the child without blocking (or blocking when `block`); true once
  // its status is known.
  bool Reap(bool block);

  pid_t pid_ = 0;
  std::optional<uint32_t> exit_code_;
  bool killed_by_us_ = false;
};

// The folder of the running program's own file (from /proc/self/exe); empty
// when it cannot be read. Programs found next to ours come only from here,
// never from the working folder or PATH.
std::filesystem::path OwnProgramFolder();

// The program `name` in OwnProgramFolder(); empty when that folder is
// unknown, which Launch refuses.
std::filesystem::path ProgramBesideOurs(const std::string& name);

}  // namespace platform::process

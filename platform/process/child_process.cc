/*
 * Starts a program with posix_spawn, follows it by its pid and keeps its exit code once that is
 * known. Questions about the child go through Reap, which stores the first final answer, because
 * the system hands out a child's status only once and may then reuse the pid. Launch fills the
 * object that the caller polls, waits on, kills or releases. The last two functions build paths in
 * the running executable's own folder.
 */
#include "platform/process/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

extern char** environ;

namespace platform::process {
namespace {

// How often Wait looks at the child; short against the seconds an agent
// stop may take, long enough to cost nothing.
constexpr uint32_t kExitPollMs = 10;

// The file actions of a spawn, released on every path.
class SpawnFileActions {
 public:
  SpawnFileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnFileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  bool Ok() const { return ok_; }
  posix_spawn_file_actions_t* Get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// Exit code 3 gives 3 and death by SIGTERM (15) gives 143, while SIGKILL (9) gives 137, or 0 when
// Terminate sent it.
uint32_t CodeOf(int status, bool killed_by_us) {
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    return killed_by_us && WTERMSIG(status) == SIGKILL
               ? 0u
               : 128u + static_cast<uint32_t>(WTERMSIG(status));
  }
  return 0;
}

}  // namespace

ChildProcess::~ChildProcess() {
  // A child that already ended is reaped so it does not stay a zombie; a
  // running one is left running.
  if (Held() && !exit_code_) Reap(false);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      exit_code_(std::exchange(other.exit_code_, std::nullopt)),
      killed_by_us_(std::exchange(other.killed_by_us_, false)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The pid is overwritten next, so this is the last chance to reap the old child; a running one
    // is left running.
    if (Held() && !exit_code_) Reap(false);
    pid_ = std::exchange(other.pid_, 0);
    exit_code_ = std::exchange(other.exit_code_, std::nullopt);
    killed_by_us_ = std::exchange(other.killed_by_us_, false);
  }
  return *this;
}

int ChildProcess::Launch(const std::filesystem::path& program, const std::vector<std::string>& args,
                         ChildProcess& out) {
  // Emptied first, so that every failure return leaves `out` without a child.
  out = ChildProcess();
  // posix_spawn would resolve a relative name against the working folder.
  if (!program.is_absolute()) return ENOENT;
  SpawnFileActions actions;
  if (!actions.Ok()) return ENOMEM;
  int rc =
      ::posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The child keeps only descriptors 0 to 2, so it cannot hold our files or pipes open.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(actions.Get(), 3);
  if (rc != 0) return rc;

  std::vector<std::string> argv_text = args;
  if (argv_text.empty()) argv_text.push_back(program.string());
  std::vector<char*> argv;
  // Pointers are taken only once `argv_text` is complete, since a later push_back could move the
  // strings.
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  rc = ::posix_spawn(&pid, program.c_str(), actions.Get(), nullptr, argv.data(), environ);
  if (rc != 0) return rc;
  out = ChildProcess(pid);
  return 0;
}

// True once the child has ended and `exit_code_` is set; with `block` false it returns at once.
bool ChildProcess::Reap(bool block) {
  if (exit_code_) return true;
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == pid_) {
    exit_code_ = CodeOf(status, killed_by_us_);
    return true;
  }
  if (got < 0) {
    // Not our child any more (reaped elsewhere): nothing can be signalled
    // or read from it again.
    exit_code_ = 0;
    return true;
  }
  return false;
}

std::optional<uint32_t> ChildProcess::ExitCode() {
  if (!Held()) return std::nullopt;
  return Reap(false) ? *exit_code_ : kStillActive;
}

bool ChildProcess::Wait(Clock& clock, uint32_t timeout_ms) {
  if (!Held()) return true;
  const Millis start = clock.NowMs();
  for (;;) {
    if (Reap(false)) return true;
    const Millis waited = clock.NowMs() - start;
    if (timeout_ms != kInfinite && waited >= timeout_ms) return false;
    // The last sleep is cut to the time left: a timeout of 25 sleeps 10, 10, then 5. A timeout of
    // 0 looks once.
    const Millis left = timeout_ms == kInfinite ? kExitPollMs : timeout_ms - waited;
    clock.SleepMs(static_cast<uint32_t>(left < kExitPollMs ? left : kExitPollMs));
  }
}

void ChildProcess::Terminate() {
  if (!Held() || Reap(false)) return;
  // Set before the reap below, because CodeOf reads it there. A child that had already ended keeps
  // its own code.
  killed_by_us_ = true;
  ::kill(pid_, SIGKILL);
  Reap(true);
}

void ChildProcess::Release() {
  if (Held() && !exit_code_) Reap(false);
  pid_ = 0;
  exit_code_.reset();
  killed_by_us_ = false;
}

std::filesystem::path OwnProgramFolder() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return self.parent_path();
}

// The result is not checked for existence; an unknown folder gives an empty path, which Launch
// refuses as not absolute.
std::filesystem::path ProgramBesideOurs(const std::string& name) {
  const std::filesystem::path folder = OwnProgramFolder();
  if (folder.empty()) return {};
  return folder / name;
}

}  // namespace platform::process

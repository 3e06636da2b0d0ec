/*
 * Forks the test process, runs the piece in the child with its output sent to files in a temporary
 * folder, and polls from the parent until the child ends or the bound passes. The files are read
 * back before the folder goes away on return.
 */
#include "platform/testing/forked_run.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/testing/temp_folder.h"

namespace platform {
namespace {

std::string TextOfFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

ForkedRun RunForked(const std::function<void()>& piece, std::chrono::seconds bound) {
  const TempFolder outputs("kit_forked_");
  ForkedRun run;
  if (!outputs.made()) return run;
  const std::filesystem::path out_path = outputs / "stdout";
  const std::filesystem::path err_path = outputs / "stderr";
  std::fflush(nullptr);  // nothing buffered before the fork is written twice
  const pid_t child = ::fork();
  if (child < 0) return run;
  if (child == 0) {
    if (std::freopen(out_path.c_str(), "w", stdout) == nullptr ||
        std::freopen(err_path.c_str(), "w", stderr) == nullptr) {
      ::_exit(125);
    }
    piece();
    // _exit skips stdio flushing, so buffered output is written here. It also skips destructors,
    // which keeps the child from removing the folder the parent still reads.
    std::fflush(nullptr);
    ::_exit(0);
  }
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) {
      run.ended = true;
      break;
    }
    if (done < 0 || std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A child ended by a signal of its own has `ended` true but keeps exit_code -1.
  if (run.ended && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.standard_output = TextOfFile(out_path);
  run.standard_error = TextOfFile(err_path);
  return run;
}

}  // namespace platform

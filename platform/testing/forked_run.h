// Runs a piece of a test in a forked child process: the piece may hang (an
// open that waits on a named pipe), switch to another user or change
// process-wide state, and the test still goes on. The child's standard
// output and error are kept for the test to read.
//
//   const platform::ForkedRun run = platform::RunForked([] { ApplyLogMode(3); });
//   ASSERT_TRUE(run.ended) << "waited";
//
// The bound only catches a hang: it is far above what any sound run takes,
// also on a loaded machine. A child still running then is killed.
//
// Thread-safety: call from the test's own thread while no other thread of
// the test holds a lock the piece needs (the child has that thread alone).
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace platform {

struct ForkedRun {
  bool ended = false;  // false: still running at the bound, and killed
  int exit_code = -1;  // the child's exit code; -1 when it did not exit
  std::string standard_output;
  std::string standard_error;
};

// The child ends with exit code 0 after `piece`, unless `piece` ends it
// itself (with _exit and a code of its own).
ForkedRun RunForked(const std::function<void()>& piece,
                    std::chrono::seconds bound = std::chrono::seconds(30));

}  // namespace platform

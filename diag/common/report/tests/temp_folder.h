// A private temporary folder for a test, removed with its files afterwards,
// and small file helpers.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "platform/testing/temp_folder.h"

namespace diag::report::testing {

// The platform's private folder, with the string paths these tests use.
class TempFolder {
 public:
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  platform::TempFolder folder_{"diag_report_"};
  std::string path_ = folder_.path().string();
};

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Runs `work` on another thread and waits a generous bound for it. When it
// has not returned by then it is taken as blocked on one of the named pipes
// `pipes`: readers and writers are opened on them until it returns, so the
// test ends and reports the block. True when `work` returned in time.
template <typename Result>
bool FinishesWithoutBlockingOnPipes(const std::function<Result()>& work,
                                    const std::vector<std::string>& pipes, Result& result) {
  // A writer freed by a reader that leaves again gets an error, not a
  // signal that ends the test program.
  ::signal(SIGPIPE, SIG_IGN);
  std::future<Result> pending = std::async(std::launch::async, work);
  const bool in_time = pending.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  while (pending.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    for (const std::string& pipe : pipes) {
      char sink[4096];
      const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
      const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      while (reader >= 0 && ::read(reader, sink, sizeof sink) > 0) {
      }
      if (writer >= 0) ::close(writer);
      if (reader >= 0) ::close(reader);
    }
  }
  result = pending.get();
  return in_time;
}

}  // namespace diag::report::testing

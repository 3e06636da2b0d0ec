// Test doubles for the agent control: a launcher whose agents end when the
// test or a close request says so, and a requester that records URLs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent_ctrl/core/agent_launcher.h"

namespace agent_ctrl::testing {

// State of one fake agent, shared between the launcher and the process.
struct FakeAgentState {
  std::mutex mutex;
  bool ended = false;
  uint32_t code = 0;
  bool terminated = false;
  bool ignores_close = false;
  uint32_t close_code = 0;  // the exit code after a close request

  void End(uint32_t exit_code) {
    std::lock_guard lock(mutex);
    if (ended) return;
    ended = true;
    code = exit_code;
  }
};

class FakeAgentLauncher final : public AgentLauncher {
 public:
  // Launch results to hand out in turn; 0 once they run out.
  void QueueResults(std::vector<int> results);
  // Further agents ignore "/api/close" / exit with `code` after it.
  void SetIgnoresClose(bool on) { ignores_close_ = on; }
  void SetCloseCode(uint32_t code) { close_code_ = code; }
  // While held, LaunchProcess blocks (a start in progress).
  void Hold();
  void Release();

  int LaunchProcess(const std::filesystem::path& program,
                    std::unique_ptr<AgentProcess>& out) override;

  int Launches() const;
  std::shared_ptr<FakeAgentState> Latest() const;
  std::filesystem::path LastProgram() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable hold_cv_;
  bool held_ = false;
  std::deque<int> results_;
  int launches_ = 0;
  std::vector<std::shared_ptr<FakeAgentState>> agents_;
  std::filesystem::path last_program_;
  std::atomic<bool> ignores_close_{false};
  std::atomic<uint32_t> close_code_{0};
};

// Records every URL; a close request ends the latest agent of `launcher`.
class FakeRequester final : public ControlRequester {
 public:
  explicit FakeRequester(FakeAgentLauncher* launcher = nullptr) : launcher_(launcher) {}
  void Get(const std::string& url) override;
  std::vector<std::string> Urls() const;

 private:
  FakeAgentLauncher* launcher_;
  mutable std::mutex mutex_;
  std::vector<std::string> urls_;
};

// Collects log texts from any thread.
class LogRecorder {
 public:
  std::function<void(const std::string&)> Sink() {
    return [this](const std::string& text) {
      std::lock_guard lock(mutex_);
      lines_.push_back(text);
    };
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  int Count(const std::string& text) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Polls `done` in real time (other threads must make progress); false after
// `limit`. The limit is a hang guard, not a timing goal: a restarted child
// process on a loaded machine (load 100 and more, a sanitizer tree) has
// taken longer than 10 s to come up again.
bool Eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace agent_ctrl::testing

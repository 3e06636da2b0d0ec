/*
 * Plays the agent side of the control tests in memory, without a child process. A successful
 * launch makes one shared state, held by the launcher and by the process object given to the
 * caller. A close request or the test ends that state, and the caller learns of it through the
 * exit code or the wait.
 */
#include "agent_ctrl/core/testing/fake_agent.h"

#include <algorithm>

#include "platform/process/child_process.h"

namespace agent_ctrl::testing {
namespace {

class FakeAgentProcess final : public AgentProcess {
 public:
  explicit FakeAgentProcess(std::shared_ptr<FakeAgentState> state) : state_(std::move(state)) {}
  std::optional<uint32_t> ExitCode() override {
    std::lock_guard lock(state_->mutex);
    return state_->ended ? state_->code : platform::process::kStillActive;
  }
  bool Wait(platform::Clock& clock, uint32_t timeout_ms) override {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->ended) return true;
    }
    // Sleeps without the lock so that another thread can end the agent meanwhile, then reads the
    // state again. An end during the sleep does not shorten it.
    clock.SleepMs(timeout_ms);
    std::lock_guard lock(state_->mutex);
    return state_->ended;
  }
  void Terminate() override {
    std::lock_guard lock(state_->mutex);
    // An agent that has already ended keeps its exit code and is not marked terminated, so tests
    // can tell a close from a kill.
    if (state_->ended) return;
    state_->ended = true;
    state_->terminated = true;
    state_->code = 0;
  }

 private:
  std::shared_ptr<FakeAgentState> state_;
};

}  // namespace

void FakeAgentLauncher::QueueResults(std::vector<int> results) {
  std::lock_guard lock(mutex_);
  results_.insert(results_.end(), results.begin(), results.end());
}

void FakeAgentLauncher::Hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void FakeAgentLauncher::Release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  hold_cv_.notify_all();
}

int FakeAgentLauncher::LaunchProcess(const std::filesystem::path& program,
                                     std::unique_ptr<AgentProcess>& out) {
  std::unique_lock lock(mutex_);
  // Waiting frees the mutex, so Launches() and Latest() still answer while held. The launch is
  // counted only after Release().
  hold_cv_.wait(lock, [this] { return !held_; });
  ++launches_;
  last_program_ = program;
  int rc = 0;
  if (!results_.empty()) {
    rc = results_.front();
    results_.pop_front();
  }
  // A failed launch is counted, but adds no agent and leaves `out` untouched.
  if (rc != 0) return rc;
  auto state = std::make_shared<FakeAgentState>();
  state->ignores_close = ignores_close_;
  state->close_code = close_code_;
  agents_.push_back(state);
  out = std::make_unique<FakeAgentProcess>(state);
  return 0;
}

int FakeAgentLauncher::Launches() const {
  std::lock_guard lock(mutex_);
  return launches_;
}

std::shared_ptr<FakeAgentState> FakeAgentLauncher::Latest() const {
  std::lock_guard lock(mutex_);
  return agents_.empty() ? nullptr : agents_.back();
}

std::filesystem::path FakeAgentLauncher::LastProgram() const {
  std::lock_guard lock(mutex_);
  return last_program_;
}

void FakeRequester::Get(const std::string& url) {
  {
    std::lock_guard lock(mutex_);
    urls_.push_back(url);
  }
  // Only the end of the URL is compared, so a close to any host or port ends the latest agent.
  if (launcher_ == nullptr || !url.ends_with("/api/close")) return;
  if (auto agent = launcher_->Latest()) {
    bool ignores;
    uint32_t code;
    {
      std::lock_guard lock(agent->mutex);
      ignores = agent->ignores_close;
      code = agent->close_code;
    }
    // End() locks the same non-recursive mutex, so the lock above must be released first.
    if (!ignores) agent->End(code);
  }
}

std::vector<std::string> FakeRequester::Urls() const {
  std::lock_guard lock(mutex_);
  return urls_;
}

int LogRecorder::Count(const std::string& text) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count(lines_.begin(), lines_.end(), text));
}

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // `done` is tested before the time, so it runs at least once even with a zero limit.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace agent_ctrl::testing

#include "agent_ctrl/core/agent_controller.h"

#include <cstdio>
#include <optional>

#include "agent_ctrl/core/control_url.h"
#include "platform/process/child_process.h"

namespace agent_ctrl {
namespace {

// The agent's exit(-1), as an exit status: another instance was running.
constexpr uint32_t kAnotherInstanceExitCode = 255;

std::string LaunchFailureText(int rc) {
  // The text keeps the program's historical file name and its "0x " gap.
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(rc));
  return std::string("QuillonWebAgent.exe returns 0x ") + hex + "\n";
}

}  // namespace

AgentController::AgentController(AgentLauncher& launcher, ControlRequester& requester,
                                 platform::Clock& clock, LogSink log, std::filesystem::path program,
                                 ServerSettings settings, AgentTimings timings)
    : launcher_(launcher),
      requester_(requester),
      clock_(clock),
      log_(std::move(log)),
      program_(std::move(program)),
      timings_(timings),
      settings_(std::move(settings)) {}

AgentController::~AgentController() { Shutdown(); }

void AgentController::Begin() {
  keep_alive_ = true;
  RequestDelayedStart(timings_.first_start_delay);
}

ServerSettings AgentController::Settings() const {
  std::lock_guard lock(settings_mutex_);
  return settings_;
}

void AgentController::SetSettings(const ServerSettings& settings) {
  std::lock_guard lock(settings_mutex_);
  settings_ = settings;
}

void AgentController::AppendLog(const std::string& text) {
  if (log_enabled_ && log_) log_(text);
}

void AgentController::SendControl(const char* path) {
  ServerSettings settings;
  {
    std::lock_guard lock(settings_mutex_);
    settings = agent_settings_ ? *agent_settings_ : settings_;
  }
  // Control requests always use plain HTTP on the http port, whatever the
  // sample page's type; a host or port that is not plain sends nothing.
  if (const auto url = ControlUrl(settings.domain, settings.http_port, path)) {
    requester_.Get(*url);
  }
}

// --- delayed start ---------------------------------------------------------

bool AgentController::RequestDelayedStart(uint32_t delay_ms) {
  if (stopping_) return false;
  // Claiming the countdown and testing it are one step: two requests of a
  // burst can never both see "none pending".
  uint32_t none = 0;
  if (!countdown_.compare_exchange_strong(none, delay_ms == 0 ? 1 : delay_ms)) return false;
  std::lock_guard lock(delayed_mutex_);
  if (stopping_) {  // Shutdown began meanwhile and may already have joined
    countdown_ = 0;
    return false;
  }
  // The previous delayed start released the countdown as its last step.
  delayed_thread_.Join();
  delayed_thread_.Start([this](std::stop_token stop) { DelayedStartBody(stop); }, "delayed-start");
  return true;
}

void AgentController::DelayedStartBody(std::stop_token stop) {
  const uint32_t step = timings_.countdown_step;
  for (;;) {
    while (countdown_.load() > step && !stop.stop_requested()) {
      clock_.SleepMs(step);
      countdown_.fetch_sub(step);
    }
    if (stop.stop_requested()) break;
    const std::optional<int> rc = StartAgentSerialised();
    if (!rc || *rc == 0 || stop.stop_requested()) break;
    // A failed launch retries: this delayed start is the pending one, so it
    // waits again itself instead of asking for a second.
    countdown_.store(timings_.retry_delay);
  }
  countdown_.store(0);
}

// --- start and stop --------------------------------------------------------

void AgentController::StartAgent() {
  const std::optional<int> rc = StartAgentSerialised();
  if (rc && *rc != 0) RequestDelayedStart(timings_.retry_delay);
}

std::optional<int> AgentController::StartAgentSerialised() {
  std::lock_guard start(start_mutex_);
  if (stopping_) return std::nullopt;
  // The watchdog of the agent about to be replaced must not restart it too.
  StopWatchdog();
  bool held;
  {
    std::lock_guard lock(agent_mutex_);
    held = agent_ != nullptr;
  }
  if (held) StopAgent();
  StopAgent();
  if (stopping_) return std::nullopt;
  const ServerSettings launch_settings = Settings();
  int rc;
  {
    std::lock_guard lock(agent_mutex_);
    rc = launcher_.LaunchProcess(program_, agent_);
    if (rc != 0) agent_.reset();
    ++generation_;
  }
  if (rc == 0) {
    std::lock_guard lock(settings_mutex_);
    agent_settings_ = launch_settings;
  }
  if (rc == 0) {
    AppendLog("Web-Agent Process started\n");
    if (keep_alive_) StartWatchdog();
  } else {
    AppendLog(LaunchFailureText(rc));
    AppendLog("Retrying in 5 seconds\n");
  }
  return rc;
}

void AgentController::StopAgent() {
  SendControl("/api/close");
  std::lock_guard lock(agent_mutex_);
  if (agent_ && !agent_->Wait(clock_, timings_.stop_wait)) agent_->Terminate();
  const std::optional<uint32_t> code = agent_ ? agent_->ExitCode() : std::nullopt;
  if (!code) {
    AppendLog("Agent process closed successfully\n");
  } else if (*code == kAnotherInstanceExitCode) {
    AppendLog("Error while closing agent : Another instance of agent was running...\n");
  }
  agent_.reset();
  ++generation_;
  std::lock_guard settings_lock(settings_mutex_);
  agent_settings_.reset();
}

void AgentController::ResetAgent() {
  SendControl("/api/reset");
  AppendLog("Agent reset command committed.\n");
}

void AgentController::PostStartAgent() {
  worker_.Post([this] { StartAgent(); });
}

void AgentController::PostResetAgent() {
  worker_.Post([this] { ResetAgent(); });
}

void AgentController::PostCheckAgent() {
  worker_.Post([this] { CheckAgent(0); });
}

bool AgentController::SaveServerIni(const ServerSettings& settings, const ServerIniFile& ini) {
  for (const std::string* port : {&settings.http_port, &settings.https_port}) {
    if (const std::string problem = AddressProblem(settings.domain, *port); !problem.empty()) {
      AppendLog(problem);
      return false;
    }
  }
  {
    std::lock_guard lock(settings_mutex_);
    settings_ = settings;
  }
  // A file that could not be written leaves the running agent alone.
  if (!ini.Write(settings)) return false;
  AppendLog("Restarting Agent...\n");
  PostStartAgent();
  return true;
}

void AgentController::OnDevicesChanged() {
  AppendLog("Hardware configuration changed ... Reconnecting...\n");
  RequestDelayedStart(timings_.device_change_delay);
}

// --- watching --------------------------------------------------------------

void AgentController::StartWatchdog() {
  uint64_t generation;
  {
    std::lock_guard lock(agent_mutex_);
    generation = generation_;
  }
  std::lock_guard lock(watchdog_mutex_);
  watchdog_.Join();
  watchdog_.Start([this, generation](std::stop_token stop) { WatchdogBody(stop, generation); },
                  "agent-watchdog");
}

void AgentController::StopWatchdog() {
  std::lock_guard lock(watchdog_mutex_);
  watchdog_.RequestStop();
  {
    // Taking the sleep lock orders this wake after the watchdog's check.
    std::lock_guard sleep(watchdog_sleep_mutex_);
  }
  watchdog_wake_.notify_all();
  watchdog_.Join();
}

bool AgentController::SleepUnlessStopped(std::stop_token stop, uint32_t ms) {
  std::unique_lock lock(watchdog_sleep_mutex_);
  clock_.WaitFor(watchdog_wake_, lock, ms, [&] { return stop.stop_requested(); });
  return !stop.stop_requested();
}

AgentController::AgentState AgentController::PollAgent(std::optional<uint64_t> generation) {
  std::lock_guard lock(agent_mutex_);
  if (generation && *generation != generation_) return AgentState::kReplaced;
  const std::optional<uint32_t> code = agent_ ? agent_->ExitCode() : std::nullopt;
  if (!code || *code == platform::process::kStillActive) return AgentState::kRunning;
  return AgentState::kEnded;
}

void AgentController::WatchdogBody(std::stop_token stop, uint64_t generation) {
  while (SleepUnlessStopped(stop, timings_.watchdog_poll)) {
    const AgentState state = PollAgent(generation);
    if (state == AgentState::kReplaced) return;
    if (state == AgentState::kEnded) {
      ReportEnded();
      return;
    }
  }
}

void AgentController::ReportEnded() {
  if (keep_alive_) {
    AppendLog("\nProcess is not running... Starting again\n\n");
    // Restarted on the worker: the watchdog never waits for its own join.
    PostStartAgent();
  } else {
    AppendLog("\nProcess is not running... Click Restart to run again\n\n");
  }
}

bool AgentController::CheckAgent(uint32_t delay_ms) {
  if (delay_ms > 0) clock_.SleepMs(delay_ms);
  if (PollAgent(std::nullopt) != AgentState::kEnded) return true;
  ReportEnded();
  return false;
}

// --- quit ------------------------------------------------------------------

void AgentController::Shutdown() {
  if (stopping_.exchange(true)) return;
  // Every thread that could start an agent or log ends first; then the
  // final stop runs with nothing left to race it.
  worker_.Stop();
  {
    std::lock_guard lock(delayed_mutex_);
    delayed_thread_.RequestStop();
    delayed_thread_.Join();
  }
  StopWatchdog();
  log_enabled_ = false;
  std::lock_guard start(start_mutex_);
  bool held;
  {
    std::lock_guard lock(agent_mutex_);
    held = agent_ != nullptr;
  }
  if (held) StopAgent();
}

}  // namespace agent_ctrl

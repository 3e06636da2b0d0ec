// Keeps the web agent running: starts it as a child process, watches it,
// starts it again after it ends or after the USB device set changes, and
// stops or resets it through its HTTP control paths. The operations carry
// the names the tray dialog uses (StartAgent, StopAgent, ...); the dialog
// itself is only a view over this object.
//
// Threads: a worker that runs StartAgent/ResetAgent for the user interface
// (a stop may wait 20 s, which must never freeze the dialog), at most one
// delayed start, at most one watchdog. StartAgent as a whole is serialised,
// so the watchdog, a delayed start and the user can never launch two agents.
// Shutdown joins all of them before the final stop, so nothing launches an
// agent or logs after it.
//
// Example:
//   AgentController controller(launcher, requester, clock, log, settings);
//   controller.Begin();          // first start after 500 ms
//   ...
//   controller.Shutdown();       // joins threads, stops the agent
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent_ctrl/core/agent_launcher.h"
#include "agent_ctrl/core/agent_worker.h"
#include "agent_ctrl/core/server_ini_file.h"
#include "agent_ctrl/core/server_settings.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace agent_ctrl {

// The waits of the agent control, in milliseconds. Tests with a real agent
// shorten them; the program uses the defaults.
struct AgentTimings {
  uint32_t first_start_delay = 500;
  uint32_t device_change_delay = 2000;
  uint32_t retry_delay = 5000;
  uint32_t countdown_step = 100;
  uint32_t watchdog_poll = 5000;
  uint32_t stop_wait = 20000;
};

class AgentController {
 public:
  using LogSink = std::function<void(const std::string&)>;

  AgentController(AgentLauncher& launcher, ControlRequester& requester, platform::Clock& clock,
                  LogSink log, std::filesystem::path program, ServerSettings settings,
                  AgentTimings timings = {});
  ~AgentController();
  AgentController(const AgentController&) = delete;
  AgentController& operator=(const AgentController&) = delete;

  // Dialog start: keep alive on and the first delayed start.
  void Begin();

  // Stops any agent and starts a new one; runs on the calling thread.
  void StartAgent();
  // Asks the agent to close, waits for it (ending it when it does not
  // close), and forgets it.
  void StopAgent();
  // Sends the reset request.
  void ResetAgent();
  // Waits `delay_ms`, then checks once whether the agent ended; false (after
  // a restart or report) when it did.
  bool CheckAgent(uint32_t delay_ms);
  // The system reported a change of its device nodes.
  void OnDevicesChanged();

  // The user-interface forms: queue the operation on the agent worker.
  void PostStartAgent();
  void PostResetAgent();
  // CheckAgent(0) on the worker: the agent lock may be held by a long stop.
  void PostCheckAgent();

  // The "Set" button: keeps `settings`, writes them to `ini` and, only when
  // that succeeded, restarts the agent on the worker. A domain or port the
  // control requests could not reach is refused with its reason in the log
  // and nothing is written: an agent started on it could only be stopped
  // by the long wait and a kill.
  bool SaveServerIni(const ServerSettings& settings, const ServerIniFile& ini);

  void SetKeepAlive(bool on) { keep_alive_ = on; }
  bool KeepAlive() const { return keep_alive_; }
  ServerSettings Settings() const;
  // The dialog's boxes edit the settings live. Control requests go to the
  // address the held agent was started with, else to the current one.
  void SetSettings(const ServerSettings& settings);
  // True while a delayed start waits or runs; a device change meanwhile
  // makes no second one.
  bool DelayedStartPending() const { return countdown_.load() != 0; }

  // Quit: no further start, threads joined, log off, then the final stop.
  void Shutdown();

  // Runs every operation queued on the worker so far (tests).
  void DrainWorker() { worker_.Drain(); }

 private:
  // Starts a delayed start when none is pending; false when one was.
  bool RequestDelayedStart(uint32_t delay_ms);
  void DelayedStartBody(std::stop_token stop);
  // StartAgent's work; the launch result, or nothing when quitting.
  std::optional<int> StartAgentSerialised();
  void StartWatchdog();
  void StopWatchdog();
  void WatchdogBody(std::stop_token stop, uint64_t generation);
  // Sleeps `ms` of the clock; false when stop was requested meanwhile.
  bool SleepUnlessStopped(std::stop_token stop, uint32_t ms);
  enum class AgentState { kRunning, kEnded, kReplaced };
  // Reads the agent's state under the agent lock; kReplaced when a
  // `generation` is given and the agent is no longer that one.
  AgentState PollAgent(std::optional<uint64_t> generation);
  void ReportEnded();
  void SendControl(const char* path);
  void AppendLog(const std::string& text);

  AgentLauncher& launcher_;
  ControlRequester& requester_;
  platform::Clock& clock_;
  LogSink log_;
  const std::filesystem::path program_;
  const AgentTimings timings_;

  mutable std::mutex settings_mutex_;
  ServerSettings settings_;
  // The settings the held agent was started with: it serves where they
  // pointed then, not where the boxes were edited to since.
  std::optional<ServerSettings> agent_settings_;

  std::atomic<bool> log_enabled_{true};
  std::atomic<bool> keep_alive_{true};
  std::atomic<bool> stopping_{false};

  // Serialises StartAgent as a whole (its stops and its launch).
  std::mutex start_mutex_;
  // Guards the agent process and its generation.
  std::mutex agent_mutex_;
  std::unique_ptr<AgentProcess> agent_;
  // Changes whenever the agent is launched or forgotten, so a watchdog of an
  // earlier agent ends instead of acting on the new one.
  uint64_t generation_ = 0;

  // Nonzero while a delayed start waits; claimed by compare-exchange so a
  // burst of requests creates one delayed start.
  std::atomic<uint32_t> countdown_{0};
  std::mutex delayed_mutex_;  // guards delayed_thread_
  platform::Thread delayed_thread_;

  std::mutex watchdog_mutex_;  // guards watchdog_
  std::mutex watchdog_sleep_mutex_;
  std::condition_variable_any watchdog_wake_;
  platform::Thread watchdog_;

  AgentWorker worker_;
};

}  // namespace agent_ctrl

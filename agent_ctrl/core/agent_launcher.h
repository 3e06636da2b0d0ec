// What Tavrin's agent control needs of the agent process and of the way it
// is started, so the control logic runs against fakes in tests and against
// real child processes in the program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace agent_ctrl {

// A started agent process. Calls are serialised by the controller's agent
// lock.
class AgentProcess {
 public:
  virtual ~AgentProcess() = default;
  // The exit code, platform::process::kStillActive while running, or
  // nothing when it cannot be read.
  virtual std::optional<uint32_t> ExitCode() = 0;
  // True when the process ended within `timeout_ms` of `clock`.
  virtual bool Wait(platform::Clock& clock, uint32_t timeout_ms) = 0;
  // Ends the process; its exit code then reads 0.
  virtual void Terminate() = 0;
};

class AgentLauncher {
 public:
  virtual ~AgentLauncher() = default;
  // Starts `program`: 0 with `out` set, or the system's error code.
  virtual int LaunchProcess(const std::filesystem::path& program,
                            std::unique_ptr<AgentProcess>& out) = 0;
};

// Sends one control request and ignores its reply; failures are swallowed
// (the stop relies on its wait and termination instead).
class ControlRequester {
 public:
  virtual ~ControlRequester() = default;
  virtual void Get(const std::string& url) = 0;
};

}  // namespace agent_ctrl

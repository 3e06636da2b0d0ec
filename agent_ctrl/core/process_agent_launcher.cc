/*
 * Starts the agent as a real child process and hands it out behind the AgentProcess interface,
 * whose calls go straight to the child handle.
 */
#include "agent_ctrl/core/process_agent_launcher.h"

#include "platform/process/child_process.h"

namespace agent_ctrl {
namespace {

class ChildAgentProcess final : public AgentProcess {
 public:
  explicit ChildAgentProcess(platform::process::ChildProcess child) : child_(std::move(child)) {}
  std::optional<uint32_t> ExitCode() override { return child_.ExitCode(); }
  bool Wait(platform::Clock& clock, uint32_t timeout_ms) override {
    return child_.Wait(clock, timeout_ms);
  }
  void Terminate() override { child_.Terminate(); }

 private:
  platform::process::ChildProcess child_;
};

}  // namespace

int ProcessAgentLauncher::LaunchProcess(const std::filesystem::path& program,
                                        std::unique_ptr<AgentProcess>& out) {
  platform::process::ChildProcess child;
  const int rc = platform::process::ChildProcess::Launch(program, {program.string()}, child);
  // On failure `out` keeps whatever it held before, so a caller must test for 0 before taking it
  // as the new agent.
  if (rc != 0) return rc;
  out = std::make_unique<ChildAgentProcess>(std::move(child));
  return 0;
}

}  // namespace agent_ctrl

// Starts the agent as a real child process (no shell, no PATH search, no
// inherited descriptors beyond stdio).
#pragma once

#include "agent_ctrl/core/agent_launcher.h"

namespace agent_ctrl {

class ProcessAgentLauncher final : public AgentLauncher {
 public:
  int LaunchProcess(const std::filesystem::path& program,
                    std::unique_ptr<AgentProcess>& out) override;
};

}  // namespace agent_ctrl

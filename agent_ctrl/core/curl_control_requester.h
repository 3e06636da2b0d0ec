// Sends control requests with libcurl: plain HTTP only, no redirects, short
// time-outs, no proxy for the local machine; the reply is not read and every
// error is swallowed.
#pragma once

#include "agent_ctrl/core/agent_launcher.h"

namespace agent_ctrl {

class CurlControlRequester final : public ControlRequester {
 public:
  CurlControlRequester();
  void Get(const std::string& url) override;
};

}  // namespace agent_ctrl

#include "agent_ctrl/core/link_opener.h"

#include <spawn.h>

#include <vector>

extern char** environ;

namespace agent_ctrl {

bool IsOpenableLink(std::string_view url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) return false;
  for (char ch : url) {
    // No blanks, controls or quotes: one argument, one address.
    if (static_cast<unsigned char>(ch) <= ' ' || ch == 0x7f || ch == '"' || ch == '\'' ||
        ch == '\\') {
      return false;
    }
  }
  return true;
}

bool XdgLinkOpener::Open(const std::string& url) {
  if (!IsOpenableLink(url)) return false;
  // The previous opener has long finished handing the page to the browser.
  (void)last_.ExitCode();
  std::string program = program_;
  std::string argument = url;
  std::vector<char*> argv{program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  // The desktop's opener is found in PATH like any user command; the page
  // address is a single argument, never parsed by a shell.
  if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    return false;
  }
  last_ = platform::process::ChildProcess::Adopt(pid);
  return true;
}

}  // namespace agent_ctrl

// Opens the sample page in the user's browser through xdg-open, started
// with an argument array (no shell), and only for plain http(s) addresses.
#pragma once

#include <string>
#include <string_view>

#include "platform/process/child_process.h"

namespace agent_ctrl {

// True for "http://" or "https://" addresses with nothing that a shell or
// option parser could read as more than one address.
bool IsOpenableLink(std::string_view url);

class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  // Starts the opener; false when the address is refused or the start fails.
  virtual bool Open(const std::string& url) = 0;
};

// Starts `program` (found in PATH, "xdg-open" by default) with the address
// as its one argument. Keeps the last child to reap it.
class XdgLinkOpener final : public LinkOpener {
 public:
  explicit XdgLinkOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
  bool Open(const std::string& url) override;

 private:
  std::string program_;
  platform::process::ChildProcess last_;
};

}  // namespace agent_ctrl

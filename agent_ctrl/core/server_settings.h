// The web agent's connection settings, as kept in the `server.ini` file that
// Tavrin shares with the agent program.
//
// `ServerSettings` is a plain value: `Parse` applies the lines of a file's
// text on top of the defaults, `Format` produces the exact bytes Tavrin
// writes. Both are pure; file access lives in ServerIniFile.
//
// Example:
//   ServerSettings s = ServerSettings::Parse("ports=9000,9001s\r\n");
//   // s.http_port == "9000", s.https_port == "9001"
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace agent_ctrl {

// Host name the agent answers on when the file names none: the local
// machine's loopback name.
inline constexpr const char* kDefaultDomain = "localhost";

struct ServerSettings {
  // Scheme of the sample page ("http" or "https"); control requests ignore it.
  std::string type = "http";
  std::string domain = kDefaultDomain;
  // Port of plain-HTTP requests; every control request goes there.
  std::string http_port = "8084";
  std::string https_port = "8083";
  bool use_https = false;
  // Only carried back into the file for the agent.
  bool startup_minimized = true;

  // Defaults with every line of `text` applied in order. Line ends may be
  // "\n" or "\r\n"; lines without a known key, or without '=', are ignored.
  static ServerSettings Parse(std::string_view text);

  // Applies one line (without its line end) to these settings.
  void ApplyLine(std::string_view line);

  // The file's bytes: four lines ending in CR LF, the last with no line end.
  // Empty when a value holds CR, LF or NUL: such a value would smuggle extra
  // keys into the agent's file.
  std::optional<std::string> Format() const;

  bool operator==(const ServerSettings&) const = default;
};

}  // namespace agent_ctrl

#include "agent_ctrl/core/server_settings.h"

#include <algorithm>

namespace agent_ctrl {
namespace {

// Keys are matched at the start of a line in this order; the first match
// decides, so "ports" is read as "port".
enum class Key { kNone, kType, kDomain, kPort, kStartup };

Key KeyOf(std::string_view line) {
  if (line.starts_with("type")) return Key::kType;
  if (line.starts_with("domain")) return Key::kDomain;
  if (line.starts_with("port")) return Key::kPort;
  if (line.starts_with("startup")) return Key::kStartup;
  return Key::kNone;
}

std::string WithoutBlanks(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    if (ch != ' ' && ch != '\t') out.push_back(ch);
  }
  return out;
}

bool HasLineBreakOrNul(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Splits "http,https s" forms. Both "8084,8083s" (as written) and
// "8083s,8084" (https port first) name the http port and the https port.
void ApplyPorts(std::string_view raw, ServerSettings& settings) {
  const std::string value = WithoutBlanks(raw);
  const auto position = [&](char ch) -> long {
    const size_t at = value.find(ch);
    return at == std::string::npos ? -1 : static_cast<long>(at);
  };
  const long comma = position(',');
  const long s = position('s');
  if (comma > s) {
    settings.https_port = s >= 0 ? value.substr(0, static_cast<size_t>(s)) : std::string();
    settings.http_port = value.substr(static_cast<size_t>(comma) + 1);
  } else if (comma >= 0 && s >= 0) {
    // The last (s - comma) characters, without their final one: for the
    // written form this is the https port before its trailing 's'.
    const size_t tail = static_cast<size_t>(s - comma);
    settings.https_port = value.substr(value.size() - tail, tail - 1);
    settings.http_port = value.substr(0, static_cast<size_t>(comma));
  }
}

}  // namespace

ServerSettings ServerSettings::Parse(std::string_view text) {
  ServerSettings settings;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    settings.ApplyLine(line);
  }
  return settings;
}

void ServerSettings::ApplyLine(std::string_view line) {
  const Key key = KeyOf(line);
  const size_t equals = line.rfind('=');
  if (key == Key::kNone || equals == std::string_view::npos) return;
  const std::string_view value = line.substr(equals + 1);
  switch (key) {
    case Key::kType:
      if (WithoutBlanks(value).find("https") != std::string::npos) {
        type = "https";
        use_https = true;
      }
      break;
    case Key::kDomain:
      domain = WithoutBlanks(value);
      break;
    case Key::kPort:
      ApplyPorts(value, *this);
      break;
    case Key::kStartup:
      // Spaces are significant here: only the exact word switches it off.
      if (value == "normal") startup_minimized = false;
      break;
    case Key::kNone:
      break;
  }
}

std::optional<std::string> ServerSettings::Format() const {
  for (const std::string* value : {&type, &domain, &http_port, &https_port}) {
    if (HasLineBreakOrNul(*value)) return std::nullopt;
  }
  std::string out;
  out += "domain=" + domain + "\r\n";
  out += "ports=" + http_port + "," + https_port + "s\r\n";
  out += "type=" + type + "\r\n";
  out += startup_minimized ? "startup=minimized" : "startup=normal";
  return out;
}

}  // namespace agent_ctrl

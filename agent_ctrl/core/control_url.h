// Builds the URL of a control request from the settings the user typed, and
// refuses anything that is not a plain host and port: a '/', '@' or line
// break in the domain or port must never change where the request goes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace agent_ctrl {

// True for a host name, a dotted IPv4 address or a bracketed IPv6 address.
bool IsPlainHost(std::string_view host);

// The port as a number when it is 1-65535 written in digits only.
std::optional<unsigned> ParsePort(std::string_view port);

// Why a request could not be addressed to `host` and `port`, as a log
// line; empty when it can.
std::string AddressProblem(std::string_view host, std::string_view port);

// "http://" + host + ":" + port + path, or nothing when the host or port is
// not acceptable. `scheme` is "http" or "https".
std::optional<std::string> ControlUrl(std::string_view host, std::string_view port,
                                      std::string_view path, std::string_view scheme = "http");

}  // namespace agent_ctrl

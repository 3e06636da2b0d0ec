/*
 * Checks a typed host and port, then lets libcurl put the request URL together. ControlUrl and
 * AddressProblem apply the same two tests, IsPlainHost and ParsePort, so an address reported as
 * free of problems also passes the checks at the head of ControlUrl. Nothing here keeps state
 * between calls.
 */
#include "agent_ctrl/core/control_url.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>

namespace agent_ctrl {
namespace {

constexpr size_t kMaxHostLength = 253;

bool IsHostNameChar(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
         ch == '-' || ch == '.';
}

bool IsHostName(std::string_view host) {
  if (host.empty() || host.size() > kMaxHostLength) return false;
  // Empty labels are refused, as in "a..b", but a trailing dot passes, as in "host.".
  if (host.front() == '.' || host.front() == '-' || host.find("..") != std::string_view::npos) {
    return false;
  }
  for (char ch : host) {
    if (!IsHostNameChar(ch)) return false;
  }
  return true;
}

bool IsBracketedIpv6(std::string_view host) {
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
  // inet_pton wants a terminated string without the brackets, so "[::1]" is copied out as "::1".
  const std::string inner(host.substr(1, host.size() - 2));
  in6_addr address{};
  return ::inet_pton(AF_INET6, inner.c_str(), &address) == 1;
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

}  // namespace

bool IsPlainHost(std::string_view host) { return IsHostName(host) || IsBracketedIpv6(host); }

std::optional<unsigned> ParsePort(std::string_view port) {
  // Five digits keep the value at 99999 or below, so the sum cannot overflow. Leading zeros count
  // towards the five: "00080" gives 80, "000080" is refused.
  if (port.empty() || port.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char ch : port) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(ch - '0');
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return value;
}

// The host is tested first, so when both are bad only the domain is reported.
std::string AddressProblem(std::string_view host, std::string_view port) {
  if (!IsPlainHost(host)) {
    return "Domain \"" + std::string(host) +
           "\" refused: use a host name (letters, digits, '-', '.'), an IPv4 address or an "
           "IPv6 address in brackets\n";
  }
  if (!ParsePort(port)) {
    return "Port \"" + std::string(port) + "\" refused: use a number from 1 to 65535\n";
  }
  return {};
}

std::optional<std::string> ControlUrl(std::string_view host, std::string_view port,
                                      std::string_view path, std::string_view scheme) {
  if (!IsPlainHost(host) || !ParsePort(port)) return std::nullopt;
  // The comparison is exact, so "HTTP" yields no URL.
  if (scheme != "http" && scheme != "https") return std::nullopt;
  // The URL is assembled part by part, so no value can be read as another
  // part of it.
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  const std::string host_text(host), port_text(port), path_text(path), scheme_text(scheme);
  if (curl_url_set(url.get(), CURLUPART_SCHEME, scheme_text.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_HOST, host_text.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_PORT, port_text.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_PATH, path_text.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
  // Owned before the copy below, so the text goes back through curl_free even if building the
  // string throws.
  std::unique_ptr<char, TextDeleter> owned(text);
  return std::string(text);
}

}  // namespace agent_ctrl

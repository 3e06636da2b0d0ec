// Feeds arbitrary host, port, path and scheme texts to the control-URL
// builder. Whatever it accepts must read back, through curl's own parser,
// as the very scheme, host and port it was given: no value may move the
// request elsewhere (a user part, another host, a port hidden in a path).
// Input: the four texts separated by NUL bytes; missing ones are empty.
#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent_ctrl/core/control_url.h"

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string Part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Host names compare without case; IPv6 addresses by value, as curl writes
// them in their shortest form ("[::0]" comes back as "[::]").
bool SameHost(std::string_view parsed, std::string_view given) {
  if (given.starts_with('[')) {
    if (!parsed.starts_with('[') || parsed.size() < 3) return false;
    const std::string a(parsed.substr(1, parsed.size() - 2)), b(given.substr(1, given.size() - 2));
    in6_addr x{}, y{};
    return ::inet_pton(AF_INET6, a.c_str(), &x) == 1 && ::inet_pton(AF_INET6, b.c_str(), &y) == 1 &&
           std::memcmp(&x, &y, sizeof x) == 0;
  }
  if (SameIgnoringCase(parsed, given)) return true;
  // Numeric IPv4 forms ("127.1", "0.053") come back in dotted decimal;
  // they name the address the system's own parser reads from them.
  const std::string a(parsed), b(given);
  in_addr x{}, y{};
  return ::inet_pton(AF_INET, a.c_str(), &x) == 1 && ::inet_aton(b.c_str(), &y) != 0 &&
         x.s_addr == y.s_addr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (fields.size() < 3) {
    const size_t nul = input.find('\0', at);
    if (nul == std::string_view::npos) break;
    fields.push_back(input.substr(at, nul - at));
    at = nul + 1;
  }
  fields.push_back(input.substr(std::min(at, input.size())));
  fields.resize(4);
  const std::string_view host = fields[0], port = fields[1], path = fields[2];
  const std::string_view scheme = fields[3].empty() ? std::string_view("http") : fields[3];

  const bool addressable = agent_ctrl::AddressProblem(host, port).empty();
  if (addressable != (agent_ctrl::IsPlainHost(host) && agent_ctrl::ParsePort(port))) std::abort();

  const auto url = agent_ctrl::ControlUrl(host, port, path, scheme);
  if (!url) return 0;
  if (!addressable) std::abort();
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) std::abort();
  // A path with raw control bytes makes a URL curl will not read back: the
  // request then fails, but it cannot go anywhere else.
  if (curl_url_set(parsed.get(), CURLUPART_URL, url->c_str(), 0) != CURLUE_OK) return 0;
  if (Part(parsed.get(), CURLUPART_SCHEME) != scheme) std::abort();
  if (!SameHost(Part(parsed.get(), CURLUPART_HOST), host)) std::abort();
  if (std::stoul(Part(parsed.get(), CURLUPART_PORT)) != *agent_ctrl::ParsePort(port)) std::abort();
  if (!Part(parsed.get(), CURLUPART_USER).empty()) std::abort();
  return 0;
}

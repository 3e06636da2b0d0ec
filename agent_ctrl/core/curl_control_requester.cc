#include "agent_ctrl/core/curl_control_requester.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace agent_ctrl {
namespace {

// A stop must not hang on an agent that accepts but never answers: the
// stop's own wait and termination take over.
constexpr long kConnectTimeoutMs = 2000;
constexpr long kTotalTimeoutMs = 5000;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

CurlControlRequester::CurlControlRequester() {
  // libcurl's global set-up is not thread-safe; do it once, before any
  // worker thread sends a request.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void CurlControlRequester::Get(const std::string& url) {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return;
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
  curl_easy_setopt(e, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, "Tavrin");
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &DiscardBody);
  // Errors are swallowed: a stop goes on to its wait either way.
  (void)curl_easy_perform(e);
}

}  // namespace agent_ctrl

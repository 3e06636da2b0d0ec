// A stand-in for the outside web agent, for Tavrin's tests. It reads the
// http port from server.ini in its working folder, serves loopback HTTP on
// it and answers the control paths:
//   /api/close  200, then exits 0 (unless told to ignore it)
//   /api/reset  200, recorded
//   /index.html a small page
// Environment:
//   TEST_AGENT_MODE    normal | ignore-close | exit-after:<ms> | exit-minus-one
//   TEST_AGENT_EVENTS  file that receives one JSON line per event:
//                      {"pid":N,"event":"start|close|reset|exit","code":C}
#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

void Record(const char* event, int code) {
  const char* file = std::getenv("TEST_AGENT_EVENTS");
  if (file == nullptr) return;
  const std::string line = "{\"pid\":" + std::to_string(::getpid()) + ",\"event\":\"" + event +
                           "\",\"code\":" + std::to_string(code) + "}\n";
  // One write per line with O_APPEND: lines of several agents never mix.
  const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

// The http port: the text before the first comma of the ports line, as the
// written form has it; its own small reader, independent of Tavrin's.
int HttpPort() {
  std::ifstream in("server.ini");
  std::string line;
  int port = 8084;
  while (std::getline(in, line)) {
    if (line.rfind("ports=", 0) != 0) continue;
    port = std::atoi(line.substr(6, line.find(',') - 6).c_str());
  }
  return port;
}

class Exit {
 public:
  void Request(int code) {
    std::lock_guard lock(mutex_);
    if (!requested_) code_ = code;
    requested_ = true;
    cv_.notify_all();
  }
  // Waits for a request or `ms` (0: forever); returns the exit code.
  int Wait(int ms, int timeout_code) {
    std::unique_lock lock(mutex_);
    if (ms > 0) {
      if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return requested_; })) {
        return timeout_code;
      }
    } else {
      cv_.wait(lock, [this] { return requested_; });
    }
    return code_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool requested_ = false;
  int code_ = 0;
};

}  // namespace

int main() {
  const std::string mode = std::getenv("TEST_AGENT_MODE") ? std::getenv("TEST_AGENT_MODE") : "";
  Record("start", 0);
  if (mode == "exit-minus-one") {
    Record("exit", -1);
    return -1;
  }
  const int port = HttpPort();
  Exit exit_request;
  const bool ignore_close = mode == "ignore-close";

  std::vector<std::unique_ptr<httplib::Server>> servers;
  std::vector<std::thread> threads;
  for (const char* host : {"127.0.0.1", "::1"}) {
    auto server = std::make_unique<httplib::Server>();
    server->Get("/api/close", [&](const httplib::Request&, httplib::Response& res) {
      Record("close", 0);
      res.set_content("closing", "text/plain");
      if (!ignore_close) exit_request.Request(0);
    });
    server->Get("/api/reset", [](const httplib::Request&, httplib::Response& res) {
      Record("reset", 0);
      res.set_content("reset", "text/plain");
    });
    server->Get("/index.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body>Test web agent</body></html>", "text/html");
    });
    // ::1 may be missing on a host without IPv6; loopback IPv4 suffices.
    if (!server->bind_to_port(host, port)) continue;
    httplib::Server* raw = server.get();
    threads.emplace_back([raw] { raw->listen_after_bind(); });
    servers.push_back(std::move(server));
  }
  if (servers.empty()) {
    Record("exit", 3);
    return 3;
  }

  int after_ms = 0;
  if (mode.rfind("exit-after:", 0) == 0) after_ms = std::atoi(mode.c_str() + 11);
  // A timed exit stands for a crash: code 3.
  const int code = exit_request.Wait(after_ms, 3);
  // Give the close reply a moment to leave before the sockets go.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (auto& server : servers) server->stop();
  for (auto& thread : threads) thread.join();
  Record("exit", code);
  return code;
}

#include "transport/http/image_stream_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/debug_output.h"

namespace transport::http {
namespace {

constexpr long kConnectTimeoutMs = 30000;
constexpr uint32_t kConnectBackOffMs = 1000;
constexpr int kConnectRetries = 1;
// How long one look at the connection waits for bytes to arrive.
constexpr int kAvailableWaitMs = 100;
constexpr size_t kSkipAbove = 307'199;
constexpr size_t kSkipStep = 153'600;
constexpr int kHeaderPasses = 101;
constexpr int kDownloadReads = 605;
constexpr const char* kAgent = "QuillonSDK";
constexpr const char* kAcceptHeader =
    "Accept: image/jpeg, image/gif, image/jpg, image/png, image/mng, image/bmp, text/plain, "
    "text/html, text/htm";
constexpr const char* kAgentHeader = "User-Agent: QuillonSDK/3.6";

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool Printable(uint8_t c) { return c >= 0x20 && c <= 0x7E; }

// memcpy without the null-pointer rule for empty copies: empty buffers have
// no storage yet.
void CopyBytes(uint8_t* to, const uint8_t* from, size_t n) {
  if (n > 0) std::memcpy(to, from, n);
}

}  // namespace

// One GET on libcurl's multi interface. The bytes it delivered and the
// client has not taken yet are the "available" bytes.
struct CImageStreamClient::Transfer {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  // Delivered bytes from `taken` on are still to be read; taken bytes are
  // dropped in bulk, never one read at a time from the front.
  std::vector<uint8_t> pending;
  size_t taken = 0;
  bool done = false;
  CURLcode result = CURLE_OK;

  ~Transfer() {
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (headers != nullptr) curl_slist_free_all(headers);
  }

  static size_t OnData(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    if (t->taken > 0 && t->taken * 2 >= t->pending.size()) {
      t->pending.erase(t->pending.begin(), t->pending.begin() + static_cast<long>(t->taken));
      t->taken = 0;
    }
    t->pending.insert(t->pending.end(), data, data + size * count);
    return size * count;
  }

  // Runs the transfer without blocking; then, when nothing is pending and
  // the transfer goes on, waits up to `wait_ms` for more.
  void Step(int wait_ms) {
    if (multi == nullptr) {  // given bytes: nothing more comes
      done = true;
      return;
    }
    int running = 0;
    curl_multi_perform(multi, &running);
    if (Left() == 0 && running > 0 && wait_ms > 0) {
      curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
      curl_multi_perform(multi, &running);
    }
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg == CURLMSG_DONE) {
        done = true;
        result = m->data.result;
      }
    }
    if (running == 0) done = true;
  }

  long Status() const {
    if (easy == nullptr) return 200;  // given bytes stand for a 200 answer
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  // A transfer that already delivered `data` and ended.
  static std::unique_ptr<Transfer> Given(const uint8_t* data, size_t n) {
    auto t = std::make_unique<Transfer>();
    if (n > 0) t->pending.assign(data, data + n);
    t->done = true;
    return t;
  }

  size_t Left() const { return pending.size() - taken; }
  const uint8_t* Peek() const { return pending.data() + taken; }

  size_t Available(int wait_ms) {
    if (Left() == 0 && !done) Step(wait_ms);
    return Left();
  }

  size_t Read(uint8_t* out, size_t n) {
    n = std::min(n, Left());
    CopyBytes(out, Peek(), n);
    taken += n;
    if (taken == pending.size()) {
      pending.clear();
      taken = 0;
    }
    return n;
  }
};

class CImageStreamClient::GiveUpScope {
 public:
  GiveUpScope(CImageStreamClient& client, const GiveUp& give_up) : client_(client) {
    client_.give_up_ = &give_up;
  }
  ~GiveUpScope() { client_.give_up_ = nullptr; }
  GiveUpScope(const GiveUpScope&) = delete;
  GiveUpScope& operator=(const GiveUpScope&) = delete;

 private:
  CImageStreamClient& client_;
};

CImageStreamClient::CImageStreamClient(const char* address, platform::Clock& clock)
    : clock_(clock) {
  InitCurlOnce();
  SetServer(address);
}

CImageStreamClient::~CImageStreamClient() { CloseSession(); }

void CImageStreamClient::SetServer(const char* address) {
  if (address != nullptr) server_ = address;
  CloseSession();
}

void CImageStreamClient::CloseSession() {
  std::unique_ptr<Transfer> closing;
  std::lock_guard lock(receive_mutex_);
  closing = std::move(stream_);
}

std::unique_ptr<CImageStreamClient::Transfer> CImageStreamClient::StartRequest(const char* path) {
  if (server_.empty() || path == nullptr) return nullptr;
  const std::string url = "http://" + server_ + ":" + std::to_string(port_) + path;
  for (int attempt = 0; attempt <= kConnectRetries; ++attempt) {
    if (GivenUp() || (attempt > 0 && !BackOff())) return nullptr;
    auto t = std::make_unique<Transfer>();
    t->multi = curl_multi_init();
    t->easy = curl_easy_init();
    if (t->multi == nullptr || t->easy == nullptr) return nullptr;
    t->headers = curl_slist_append(t->headers, kAcceptHeader);
    t->headers = curl_slist_append(t->headers, kAgentHeader);
    curl_easy_setopt(t->easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(t->easy, CURLOPT_USERAGENT, kAgent);
    curl_easy_setopt(t->easy, CURLOPT_HTTPHEADER, t->headers);
    curl_easy_setopt(t->easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    // The system's proxies serve the outside; the device sits on the LAN.
    curl_easy_setopt(t->easy, CURLOPT_NOPROXY, "localhost,127.0.0.1");
    curl_easy_setopt(t->easy, CURLOPT_WRITEFUNCTION, &Transfer::OnData);
    curl_easy_setopt(t->easy, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(t->easy, CURLOPT_NOSIGNAL, 1L);
    curl_multi_add_handle(t->multi, t->easy);
    if (AwaitStatus(*t)) return t;
    if (GivenUp()) break;
    if (t->result != CURLE_COULDNT_CONNECT && t->result != CURLE_OPERATION_TIMEDOUT) break;
  }
  return nullptr;
}

bool CImageStreamClient::AwaitStatus(Transfer& t) const {
  // A server that takes the connection and never answers would hold the caller for the whole
  // connect timeout: the caller's give-up test is asked at every look.
  for (long waited = 0; t.Status() == 0 && !t.done && waited < kConnectTimeoutMs;
       waited += kAvailableWaitMs) {
    if (GivenUp()) return false;
    t.Step(kAvailableWaitMs);
  }
  return t.Status() != 0;
}

bool CImageStreamClient::BackOff() const {
  // In steps, so that a caller whose time ran out or who was stopped does not sleep it out.
  constexpr uint32_t kStepMs = 50;
  for (uint32_t slept = 0; slept < kConnectBackOffMs; slept += kStepMs) {
    if (GivenUp()) return false;
    clock_.SleepMs(std::min(kStepMs, kConnectBackOffMs - slept));
  }
  return !GivenUp();
}

bool CImageStreamClient::StreamOpen() const {
  std::lock_guard lock(receive_mutex_);
  return stream_ != nullptr;
}

bool CImageStreamClient::StreamEnded() const {
  std::lock_guard lock(receive_mutex_);
  return !stream_ || (stream_->done && stream_->Left() == 0 && used_ == read_position_);
}

int CImageStreamClient::OpenStream(const char* path, const GiveUp& give_up) {
  const GiveUpScope scope(*this, give_up);
  return OpenStream(path);
}

int CImageStreamClient::OpenStream(const char* path) {
  if (StreamOpen()) return 0;
  std::unique_ptr<Transfer> t = StartRequest(path);
  if (!t) {
    // A request the caller gave up on has had no answer to call an error.
    if (!GivenUp()) error_ = true;
    return 0;
  }
  if (t->Status() != 200) {
    platform::DebugPrintf("", "Stream open error!\n");
    return 0;
  }
  {
    std::lock_guard lock(receive_mutex_);
    stream_ = std::move(t);
  }
  error_ = false;
  platform::DebugPrintf("", "Stream open successful!\n");
  return 1;
}

int CImageStreamClient::CloseStream() {
  std::unique_ptr<Transfer> closing;
  {
    // Pump and ReadPart use the stream under this lock: a close from another
    // thread waits for the look at the connection that runs now.
    std::lock_guard lock(receive_mutex_);
    used_ = 0;
    read_position_ = 0;
    closing = std::move(stream_);
  }
  return 1;
}

void CImageStreamClient::MakeRoom(size_t n) {
  if (receive_.size() - used_ >= n) return;
  const size_t unread = used_ - read_position_;
  if (unread + n <= receive_.size()) {
    // Consumed bytes at the front make the room: no new block needed.
    std::memmove(receive_.data(), receive_.data() + read_position_, unread);
  } else {
    // Doubling keeps a steady stream from copying its buffer at every pump.
    std::vector<uint8_t> block(std::max(unread + n, receive_.size() * 2));
    CopyBytes(block.data(), receive_.data() + read_position_, unread);
    receive_.swap(block);
  }
  used_ = unread;
  read_position_ = 0;
}

size_t CImageStreamClient::Unread() const {
  std::lock_guard lock(receive_mutex_);
  return used_ - read_position_;
}

void CImageStreamClient::FeedForTest(const uint8_t* data, size_t n) {
  std::lock_guard lock(receive_mutex_);
  MakeRoom(n);
  CopyBytes(receive_.data() + used_, data, n);
  used_ += n;
}

int CImageStreamClient::Pump() {
  std::lock_guard lock(receive_mutex_);
  if (!stream_) return 0;
  const size_t n = stream_->Available(kAvailableWaitMs);
  if (n == 0) return 200;
  MakeRoom(n);
  const size_t got = stream_->Read(receive_.data() + used_, n);
  const long status = stream_->Status();
  if (status == 200) used_ += got;
  return static_cast<int>(status);
}

std::vector<std::string> CImageStreamClient::ParseLines() {
  std::lock_guard lock(receive_mutex_);
  if (read_position_ >= used_) return {"null"};
  std::vector<std::string> lines;
  const uint8_t* b = receive_.data();
  size_t run_start = read_position_;
  size_t consumed = read_position_;
  bool any_line_end = false;
  for (size_t i = read_position_; i + 1 < used_; ++i) {
    if (b[i] == '\r' && b[i + 1] == '\n') {
      any_line_end = true;
      // Empty runs are the separators between parts, not header lines.
      if (i > run_start)
        lines.emplace_back(reinterpret_cast<const char*>(b + run_start), i - run_start);
      consumed = i + 2;
      if (i + 3 < used_ && b[i + 2] == '\r' && b[i + 3] == '\n') {
        const uint8_t* after = b + i + 4;
        const size_t rest = used_ - (i + 4);
        const void* zero = std::memchr(after, 0, rest);
        const size_t text = zero ? static_cast<const uint8_t*>(zero) - after : rest;
        const std::string_view follow(reinterpret_cast<const char*>(after), text);
        if (follow.find(kStreamBoundary) == std::string_view::npos) {
          consumed = i + 4;
          header_end_ = true;
          break;
        }
      }
      ++i;
      run_start = i + 1;
    } else if (!Printable(b[i])) {
      run_start = i + 1;
    }
  }
  // Without any line end the bytes are the start of a line still arriving:
  // they stay for the next look.
  if (any_line_end) read_position_ = consumed;
  return lines;
}

std::vector<std::string> CImageStreamClient::ReadHeader() {
  std::vector<std::string> result;
  header_end_ = false;
  for (int pass = 0; pass < kHeaderPasses; ++pass) {
    std::vector<std::string> lines = ParseLines();
    const bool nothing_unread = lines.size() == 1 && lines.front() == "null" && Unread() == 0;
    if (nothing_unread) {
      // Nothing came yet. A plain read leaves asking again to its caller; one with a give-up test
      // (a caller that wants this one frame) waits on, until it gives up or the stream ended.
      if (result.empty() && (give_up_ == nullptr || StreamEnded())) return lines;
    } else {
      for (std::string& line : lines) result.push_back(std::move(line));
    }
    // A header is whole at its blank line: its lines may come in several
    // deliveries, the length line among the last.
    if (!result.empty() && header_end_) break;
    if (GivenUp()) return {};
    clock_.SleepMs(10);
    // What came is in the receive buffer; the loop looks there.
    (void)Pump();
  }
  return result;
}

int CImageStreamClient::ReadPart(platform::LockedBuffer& buffer) {
  if (!StreamOpen()) return 0;
  {
    std::lock_guard lock(buffer.mutex());
    if (buffer.data() != nullptr) std::memset(buffer.data(), 0, buffer.capacity());
    buffer.set_value(0);
  }
  // What came is in the receive buffer; the header read below looks there.
  (void)Pump();
  const std::vector<std::string> header = ReadHeader();
  const int length = ParseContentLength(header);
  if (length < 0) return 0;
  last_content_length_ = length;
  // Checked before anything grows: the length comes from the network.
  if (length < 1 || length > kMaxPartBytes) return 0;
  buffer.Reserve(length);
  std::lock_guard lock(buffer.mutex());
  std::memset(buffer.data(), 0, static_cast<size_t>(length));
  size_t sum = 0;
  const size_t want = static_cast<size_t>(length);
  for (int tries = length / 256 + 1; sum < want && tries > 0; --tries) {
    {
      // Bytes that came with the header are taken before waiting for more.
      std::lock_guard receive(receive_mutex_);
      const size_t n = std::min(used_ - read_position_, want - sum);
      CopyBytes(buffer.data() + sum, receive_.data() + read_position_, n);
      read_position_ += n;
      sum += n;
    }
    if (sum < want) {
      if (GivenUp()) break;
      // What came is in the receive buffer; the end of the stream is asked just below.
      (void)Pump();
      if (StreamEnded()) break;
    }
  }
  // A part cut short is no frame.
  if (sum < want) return 0;
  buffer.set_value(length);
  return 200;
}

int CImageStreamClient::ParseContentLength(const std::vector<std::string>& header) {
  const auto line = std::find_if(header.begin(), header.end(), [](const std::string& l) {
    return l.find("Content-Length:") != std::string::npos;
  });
  if (line == header.end()) return -1;
  int length = 0;
  if (std::sscanf(line->c_str(), "Content-Length: %d", &length) != 1) length = 0;
  return length;
}

void CImageStreamClient::SkipPiledFrames() {
  std::lock_guard lock(receive_mutex_);
  while (used_ - read_position_ > kSkipAbove) read_position_ += kSkipStep;
}

int CImageStreamClient::ReadFrame(platform::LockedBuffer& buffer, bool skip) {
  if (!StreamOpen()) return 0;
  if (skip) SkipPiledFrames();
  return ReadPart(buffer);
}

int CImageStreamClient::ReadFrame(platform::LockedBuffer& buffer, bool skip,
                                  const GiveUp& give_up) {
  const GiveUpScope scope(*this, give_up);
  return ReadFrame(buffer, skip);
}

void CImageStreamClient::OpenStreamForTest(const uint8_t* data, size_t n) {
  std::unique_ptr<Transfer> t = Transfer::Given(data, n);
  std::lock_guard lock(receive_mutex_);
  stream_ = std::move(t);
}

int CImageStreamClient::DownloadForTest(const uint8_t* data, size_t n,
                                        platform::LockedBuffer& buffer) {
  {
    std::lock_guard lock(buffer.mutex());
    buffer.set_value(0);
  }
  std::unique_ptr<Transfer> t = Transfer::Given(data, n);
  return ReadImageBody(*t, buffer);
}

int CImageStreamClient::DownloadImage(const char* path, platform::LockedBuffer& buffer,
                                      const GiveUp& give_up) {
  const GiveUpScope scope(*this, give_up);
  return DownloadImage(path, buffer);
}

int CImageStreamClient::DownloadImage(const char* path, platform::LockedBuffer& buffer) {
  {
    std::lock_guard lock(buffer.mutex());
    buffer.set_value(0);
  }
  std::unique_ptr<Transfer> t = StartRequest(path);
  if (!t) return 0;
  return ReadImageBody(*t, buffer);
}

int CImageStreamClient::ReadImageBody(Transfer& t, platform::LockedBuffer& buffer) {
  const long status = t.Status();
  if (status != 200) return static_cast<int>(status);
  // The signature needs the first three bytes; a server that stalls before
  // them gets as many looks as the body would.
  for (int reads = 0; t.Left() < 3 && !t.done && reads < kDownloadReads; ++reads) {
    if (GivenUp()) return 0;
    t.Step(kAvailableWaitMs);
  }
  const uint8_t* head = t.Peek();
  const bool bmp = t.Left() >= 2 && head[0] == 'B' && head[1] == 'M';
  const bool gif = t.Left() >= 3 && std::memcmp(head, "GIF", 3) == 0;
  if (!bmp && !gif) return static_cast<int>(status);
  buffer.Reserve(kMaxImageBytes);
  std::lock_guard lock(buffer.mutex());
  size_t stored = 0;
  for (int reads = 0; stored < kMaxImageBytes && reads < kDownloadReads; ++reads) {
    // A body the caller gave up on is no image, however much of it came.
    if (GivenUp()) {
      buffer.set_value(0);
      return 0;
    }
    const size_t n = t.Available(kAvailableWaitMs);
    if (n == 0 && t.done) break;
    stored += t.Read(buffer.data() + stored, kMaxImageBytes - stored);
  }
  // The body is whole when the transfer ended cleanly, or when a BMP holds
  // the size its own header gives.
  bool whole = t.done && t.result == CURLE_OK && t.Left() == 0;
  if (bmp && stored >= 6) {
    const uint32_t declared = uint32_t{buffer.data()[2]} | (uint32_t{buffer.data()[3]} << 8) |
                              (uint32_t{buffer.data()[4]} << 16) |
                              (uint32_t{buffer.data()[5]} << 24);
    whole = declared <= stored && (t.done ? t.result == CURLE_OK : true);
  }
  buffer.set_value(whole ? static_cast<int32_t>(stored) : 0);
  return static_cast<int>(t.Status());
}

}  // namespace transport::http

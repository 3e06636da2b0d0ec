// CImageStreamClient: the HTTP client of the network scanner's image
// server. It downloads single BMP images ("/img/snapshot.bmp") and reads a
// continuous multipart stream of BMP frames, each part introduced by the
// boundary "--myboundary" and a "Content-Length" header.
//
// Built on libcurl's multi interface: the bytes the transfer has delivered
// so far are the "available" bytes, and a read takes what has arrived. The
// session asks with the agent "QuillonSDK", the two request headers below,
// a 30 s connect timeout, one retry after a 1 s back-off, and no cache.
//
// A caller that works within a time of its own and may be stopped (a
// capture, a stream) hands each request a give-up test: every wait of the
// request, connecting and the status line included, the back-off and the
// body, ends as soon as the test answers true (asked at least every 100 ms),
// and the request then fails (0). The fixed waits above bound only requests
// without such a test.
//
// Port 80 unless SetPort chooses another (tests run their server on a free
// loopback port).
//
// Security note: the device serves its images over plain, unauthenticated
// HTTP; that is the device's protocol.
//
// Thread-safety: one stream is read by one thread at a time. The stream and
// the receive buffer are used only under the receive mutex, so another
// thread may close the stream while it is read (the read then ends with 0).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/locked_buffer.h"

namespace transport::http {

inline constexpr uint16_t kDefaultHttpPort = 80;
// A 320 x 480 8-bit BMP: 1078 bytes of header and palette and the pixels.
inline constexpr int kMaxImageBytes = 154678;
// Part lengths accepted from a stream header.
inline constexpr int kMaxPartBytes = 10'239'999;
inline constexpr const char* kStreamBoundary = "--myboundary";

class CImageStreamClient {
 public:
  explicit CImageStreamClient(const char* address = nullptr,
                              platform::Clock& clock = platform::SystemClock());
  ~CImageStreamClient();
  CImageStreamClient(const CImageStreamClient&) = delete;
  CImageStreamClient& operator=(const CImageStreamClient&) = delete;

  // Stores the address when given and starts a new session.
  void SetServer(const char* address);
  void SetPort(uint16_t port) { port_ = port; }
  const std::string& server() const { return server_; }

  // Asked between the looks at the connection: true ends the request.
  using GiveUp = std::function<bool()>;

  // 1 when a GET of `path` answered 200 and the stream stays open.
  [[nodiscard]] int OpenStream(const char* path);
  // OpenStream that gives up as `give_up` says (0 then, and the error flag stays as it was: no
  // answer came to judge).
  [[nodiscard]] int OpenStream(const char* path, const GiveUp& give_up);
  // The next part into `buffer`: 200 when a part with a length was read,
  // 0 otherwise. With `skip`, frames piled up beyond two are dropped first.
  [[nodiscard]] int ReadFrame(platform::LockedBuffer& buffer, bool skip);
  // ReadFrame for a caller that wants one frame within its own time: where a plain read returns
  // 0 at once when no bytes have come yet, this one waits for the part until the stream ends or
  // `give_up` answers true (0 then), asked between the looks at the connection.
  [[nodiscard]] int ReadFrame(platform::LockedBuffer& buffer, bool skip, const GiveUp& give_up);
  // One image: the HTTP status (401 passed on), 0 on a transfer error. Only
  // a complete BMP or GIF body lands in `buffer` (its value says how many
  // bytes); any other body leaves the buffer empty (value 0).
  [[nodiscard]] int DownloadImage(const char* path, platform::LockedBuffer& buffer);
  // DownloadImage that gives up as `give_up` says: 0, and the buffer empty.
  [[nodiscard]] int DownloadImage(const char* path, platform::LockedBuffer& buffer,
                                  const GiveUp& give_up);
  [[nodiscard]] int CloseStream();
  void CloseSession();

  bool error() const { return error_; }
  int last_content_length() const { return last_content_length_; }

  // The stream's stages, exposed for their tests.
  [[nodiscard]] int Pump();
  [[nodiscard]] std::vector<std::string> ParseLines();
  [[nodiscard]] std::vector<std::string> ReadHeader();
  [[nodiscard]] int ReadPart(platform::LockedBuffer& buffer);
  // Drops whole frames while more than two frames' worth waits unread.
  void SkipPiledFrames();
  // The length of the first header line that holds "Content-Length:"; 0
  // when that line does not begin with the key; -1 without such a line.
  [[nodiscard]] static int ParseContentLength(const std::vector<std::string>& header);
  // Bytes received and not yet consumed.
  [[nodiscard]] size_t Unread() const;
  // Puts bytes into the receive buffer as if the stream had delivered them.
  void FeedForTest(const uint8_t* data, size_t n);
  // Opens a stream whose answer (200) has already delivered `data` and
  // ended: the part reader runs on it as on the network's bytes.
  void OpenStreamForTest(const uint8_t* data, size_t n);
  // DownloadImage's body reader on an answer (200) whose body is `data`.
  [[nodiscard]] int DownloadForTest(const uint8_t* data, size_t n, platform::LockedBuffer& buffer);

 private:
  struct Transfer;
  // Sets the caller's give-up test for one call, and clears it as the call ends.
  class GiveUpScope;
  // The request's answer (its status line came), or null: no answer, or given up.
  [[nodiscard]] std::unique_ptr<Transfer> StartRequest(const char* path);
  // Waits for the status line of `t`, at most the connect timeout; false when none came.
  [[nodiscard]] bool AwaitStatus(Transfer& t) const;
  // The back-off before a retry; false when given up meanwhile.
  [[nodiscard]] bool BackOff() const;
  // The body of an answered image request into `buffer`: the status.
  [[nodiscard]] int ReadImageBody(Transfer& t, platform::LockedBuffer& buffer);
  // Room for `n` more bytes behind the used part (receive mutex held).
  void MakeRoom(size_t n);
  [[nodiscard]] bool StreamOpen() const;
  // No stream, or it ended and every byte it brought has been taken.
  [[nodiscard]] bool StreamEnded() const;

  platform::Clock& clock_;
  std::string server_;
  uint16_t port_ = kDefaultHttpPort;
  std::unique_ptr<Transfer> stream_;  // guarded by receive_mutex_
  bool error_ = false;
  int last_content_length_ = 0;
  // Set when ParseLines reached the blank line that ends a header.
  bool header_end_ = false;
  // The caller's give-up test while a call with one runs (null otherwise).
  const GiveUp* give_up_ = nullptr;
  [[nodiscard]] bool GivenUp() const { return give_up_ != nullptr && (*give_up_)(); }

  mutable std::mutex receive_mutex_;
  std::vector<uint8_t> receive_;  // capacity is its size
  size_t used_ = 0;
  size_t read_position_ = 0;
};

}  // namespace transport::http

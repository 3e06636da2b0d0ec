// The HTTP image client: stream parsing on its own, then downloads and
// streams from the virtual scanner's server on the loopback interface.
#include "transport/http/image_stream_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#include "platform/testing/fake_clock.h"
#include "sim/type32/net_scanner_http_server.h"

namespace transport::http {
namespace {

using sim::type32::HttpFault;

void Feed(CImageStreamClient& c, const std::string& s) {
  c.FeedForTest(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

std::vector<uint8_t> Gray(uint8_t seed) {
  std::vector<uint8_t> g(320 * 480);
  for (size_t i = 0; i < g.size(); ++i) g[i] = static_cast<uint8_t>((i * 17 + seed) % 253);
  return g;
}

TEST(StreamParsing, EmptyBufferGivesNull) {
  platform::FakeClock clock;
  CImageStreamClient client(nullptr, clock);
  EXPECT_EQ(client.ParseLines(), std::vector<std::string>{"null"});
  EXPECT_EQ(client.ReadHeader(), std::vector<std::string>{"null"});
  platform::LockedBuffer buffer;
  EXPECT_EQ(client.ReadPart(buffer), 0);
  EXPECT_EQ(client.ReadFrame(buffer, true), 0);
}

TEST(StreamParsing, HeaderStopsAtItsBlankLine) {
  CImageStreamClient client;
  Feed(client, "\r\n--myboundary\r\nContent-Type: image/bmp\r\nContent-Length: 4\r\n\r\nBM\r\n");
  EXPECT_EQ(
      client.ParseLines(),
      (std::vector<std::string>{"--myboundary", "Content-Type: image/bmp", "Content-Length: 4"}));
  EXPECT_EQ(client.Unread(), 4u) << "the body stays for the part";
}

TEST(StreamParsing, LineStillArrivingIsKept) {
  CImageStreamClient client;
  Feed(client, "Content-Le");
  EXPECT_TRUE(client.ParseLines().empty());
  EXPECT_EQ(client.Unread(), 10u);
  Feed(client, "ngth: 9\r\n");
  EXPECT_EQ(client.ParseLines(), std::vector<std::string>{"Content-Length: 9"});

  Feed(client, "--myboundary\r\nContent-Le");
  EXPECT_EQ(client.ParseLines(), std::vector<std::string>{"--myboundary"});
  EXPECT_EQ(client.Unread(), 10u);
}

TEST(StreamParsing, ControlBytesBreakLines) {
  CImageStreamClient client;
  const char bytes[] =
      "Cont\x01"
      "ent: x\r\n\xff\r\nok\r\n";
  Feed(client, std::string(bytes, sizeof(bytes) - 1));
  EXPECT_EQ(client.ParseLines(), (std::vector<std::string>{"ent: x", "ok"}));
}

TEST(StreamParsing, ContentLengthLines) {
  struct Case {
    const char* why;
    std::vector<std::string> header;
    int length;
  };
  const Case cases[] = {
      {"with the blank", {"--myboundary", "Content-Length: 154678"}, 154678},
      {"without the blank", {"Content-Length:154678"}, 154678},
      {"key not at the start: found, reads 0", {"X-Content-Length: 5", "Content-Length: 7"}, 0},
      {"no length line", {"--myboundary", "Content-Type: image/bmp"}, -1},
      {"negative", {"Content-Length: -5"}, -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(CImageStreamClient::ParseContentLength(c.header), c.length);
  }
}

TEST(StreamParsing, SkipDropsWholeFramesBeyondTwo) {
  CImageStreamClient client;
  Feed(client, std::string(400000, 'x'));
  client.SkipPiledFrames();
  EXPECT_EQ(client.Unread(), 246400u);
  client.SkipPiledFrames();
  EXPECT_EQ(client.Unread(), 246400u);
}

class Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    device_->PlaceFinger(FingerImage());
    ASSERT_GT(server_.Start(), 0);
    client_.SetPort(static_cast<uint16_t>(server_.port()));
  }
  static sim::fingerprint::GrayImage FingerImage() {
    sim::fingerprint::GrayImage image(320, 480);
    image.cells() = Gray(9);
    return image;
  }
  // ReadFrame answers 0 while no part has arrived; the caller asks again.
  int NextFrame() {
    int status = 0;
    for (int ask = 0; ask < 100 && status == 0; ++ask) status = client_.ReadFrame(buffer_, false);
    return status;
  }
  std::vector<uint8_t> ExpectedBmp() const {
    return sim::type32::NetScannerHttpServer::EncodeBmp(Gray(9), 320, 480);
  }

  platform::FakeClock clock_;
  // A noise-free sensor: every part the server sends is the finger image byte for byte, so the
  // parts the client delivers can be compared whole.
  std::shared_ptr<sim::type32::NetScannerDevice> device_ =
      std::make_shared<sim::type32::NetScannerDevice>(
          sim::type32::NetScannerConfig{.noise_sigma = 0});
  sim::type32::NetScannerHttpServer server_{device_};
  CImageStreamClient client_{"127.0.0.1", clock_};
  platform::LockedBuffer buffer_;
};

TEST_F(Loopback, DownloadsKeepOnlyWholeImages) {
  struct Case {
    const char* why;
    HttpFault fault;
    int status;
    int stored;  // -1: the whole BMP
  };
  const Case cases[] = {
      {"BMP", HttpFault::kNone, 200, -1},
      {"BMP sent slowly", HttpFault::kSlow, 200, -1},
      {"GIF is stored", HttpFault::kGif, 200, 800},
      {"HTML is dropped", HttpFault::kHtml, 200, 0},
      {"cut short: no image", HttpFault::kTruncated, 200, 0},
      {"401 passed on", HttpFault::kUnauthorized, 401, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    server_.SetFault(c.fault);
    EXPECT_EQ(client_.DownloadImage("/img/snapshot.bmp", buffer_), c.status);
    std::lock_guard lock(buffer_.mutex());
    if (c.stored < 0) {
      const std::vector<uint8_t> bmp = ExpectedBmp();
      ASSERT_EQ(buffer_.value(), static_cast<int>(bmp.size()));
      EXPECT_EQ(std::memcmp(buffer_.data(), bmp.data(), bmp.size()), 0);
    } else {
      EXPECT_EQ(buffer_.value(), c.stored);
    }
  }
}

TEST_F(Loopback, NoServerIsATransferError) {
  server_.Stop();
  EXPECT_EQ(client_.DownloadImage("/img/snapshot.bmp", buffer_), 0);
  EXPECT_EQ(client_.OpenStream("/img/previewStream.bmp"), 0);
  EXPECT_TRUE(client_.error());
}

TEST_F(Loopback, StreamDeliversWholeParts) {
  struct Case {
    const char* why;
    HttpFault fault;
  };
  const Case cases[] = {
      {"plain", HttpFault::kNone},
      {"header lines split across writes", HttpFault::kSplitHeaders},
      {"body sent slowly", HttpFault::kSlow},
  };
  server_.SetStreamFrames(3);
  const std::vector<uint8_t> bmp = ExpectedBmp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    server_.SetFault(c.fault);
    ASSERT_EQ(client_.OpenStream("/img/previewStream.bmp"), 1);
    EXPECT_EQ(client_.OpenStream("/img/previewStream.bmp"), 0) << "one stream at a time";
    for (int frame = 0; frame < 2; ++frame) {
      ASSERT_EQ(NextFrame(), 200) << frame;
      EXPECT_EQ(client_.last_content_length(), static_cast<int>(bmp.size()));
      std::lock_guard lock(buffer_.mutex());
      ASSERT_EQ(buffer_.value(), static_cast<int>(bmp.size()));
      EXPECT_EQ(std::memcmp(buffer_.data(), bmp.data(), bmp.size()), 0);
    }
    EXPECT_EQ(client_.CloseStream(), 1);
  }
}

TEST_F(Loopback, TruncatedPartIsNoFrame) {
  server_.SetFault(HttpFault::kTruncated);
  ASSERT_EQ(client_.OpenStream("/img/previewStream.bmp"), 1);
  EXPECT_EQ(NextFrame(), 0);
  (void)client_.CloseStream();  // teardown: the case has made its checks
}

TEST_F(Loopback, LengthOutOfRangeGrowsNothing) {
  server_.SetFault(HttpFault::kHugeLength);
  ASSERT_EQ(client_.OpenStream("/img/previewStream.bmp"), 1);
  // Asked until the first part header has been read.
  for (int ask = 0; ask < 100 && client_.last_content_length() == 0; ++ask) {
    EXPECT_EQ(client_.ReadFrame(buffer_, false), 0);
  }
  EXPECT_EQ(client_.last_content_length(), 99999999);
  EXPECT_EQ(buffer_.capacity(), 0);
  (void)client_.CloseStream();  // teardown: the case has made its checks
}

TEST_F(Loopback, CloseFromAnotherThreadWhileAFrameIsRead) {
  // Sent slowly, each part keeps the reader pumping: the close lands while
  // the connection is being looked at.
  server_.SetFault(HttpFault::kSlow);
  ASSERT_EQ(client_.OpenStream("/img/previewStream.bmp"), 1);
  std::atomic<int> frames{0};
  std::atomic<bool> closed{false};
  auto reader = std::async(std::launch::async, [&] {
    platform::LockedBuffer buffer;
    int status = 0;
    // Ends once the stream is gone: a closed stream reads 0 at once.
    for (int ask = 0; ask < 100000; ++ask) {
      status = client_.ReadFrame(buffer, false);
      if (status == 200) ++frames;
      if (status == 0 && closed.load()) break;
    }
    return status;
  });
  while (frames.load() == 0) std::this_thread::yield();
  EXPECT_EQ(client_.CloseStream(), 1);
  closed = true;
  EXPECT_EQ(reader.get(), 0);
  EXPECT_EQ(client_.Unread(), 0u);
  EXPECT_EQ(client_.ReadFrame(buffer_, false), 0);
}

TEST_F(Loopback, RefusedStreamStaysClosed) {
  server_.SetFault(HttpFault::kUnauthorized);
  EXPECT_EQ(client_.OpenStream("/img/previewStream.bmp"), 0);
  EXPECT_EQ(client_.ReadFrame(buffer_, false), 0);
  EXPECT_EQ(client_.OpenStream("/img/previewStream.bmp"), 1);
}

// A request made with a give-up test ends when the test says so, whatever the server does:
// connecting, waiting for the status line, backing off before a retry, reading the body. The test
// here gives up at its third look, so no case waits on a fixed timeout of the client's own.
TEST_F(Loopback, EveryWaitOfARequestEndsWhenTheCallerGivesUp) {
  struct Case {
    const char* name;
    sim::type32::PreviewShape preview;
    sim::type32::SnapshotShape snapshot;
    bool server_gone;  // the port answers no connection: the request backs off and retries
    bool download;     // the snapshot, else the preview stream
  };
  const Case cases[] = {
      {"a stream whose server takes the connection and never answers",
       sim::type32::PreviewShape::kNeverAnswers, sim::type32::SnapshotShape::kCaptured, false,
       false},
      {"a stream whose first byte is late", sim::type32::PreviewShape::kLateStart,
       sim::type32::SnapshotShape::kCaptured, false, false},
      {"a snapshot whose server never answers", sim::type32::PreviewShape::kLive,
       sim::type32::SnapshotShape::kNeverAnswers, false, true},
      {"a stream with no server: the back-off", sim::type32::PreviewShape::kLive,
       sim::type32::SnapshotShape::kCaptured, true, false},
      {"a snapshot with no server: the back-off", sim::type32::PreviewShape::kLive,
       sim::type32::SnapshotShape::kCaptured, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.SetPreviewShape(c.preview, 60'000);
    server_.SetSnapshotShape(c.snapshot);
    if (c.server_gone) server_.Stop();
    int asked = 0;
    const CImageStreamClient::GiveUp give_up = [&] { return ++asked >= 3; };
    if (c.download) {
      EXPECT_EQ(client_.DownloadImage("/img/snapshot.bmp", buffer_, give_up), 0);
      std::lock_guard lock(buffer_.mutex());
      EXPECT_EQ(buffer_.value(), 0) << "no image from a request given up";
    } else {
      EXPECT_EQ(client_.OpenStream("/img/previewStream.bmp", give_up), 0);
      EXPECT_EQ(client_.ReadFrame(buffer_, false), 0) << "no stream is open";
    }
    EXPECT_GE(asked, 3);
  }
  // Once given up, the held requests end with the shapes.
  server_.SetPreviewShape(sim::type32::PreviewShape::kLive);
  server_.SetSnapshotShape(sim::type32::SnapshotShape::kCaptured);
}

// A stream that answered and then sends nothing: a frame read with a give-up test waits for the
// part until the test says so.
TEST_F(Loopback, ASilentStreamsFrameWaitsUntilTheCallerGivesUp) {
  server_.SetPreviewShape(sim::type32::PreviewShape::kSilent);
  ASSERT_EQ(client_.OpenStream("/img/previewStream.bmp"), 1);
  int asked = 0;
  EXPECT_EQ(client_.ReadFrame(buffer_, false, [&] { return ++asked >= 3; }), 0);
  EXPECT_GE(asked, 3);
  EXPECT_EQ(client_.CloseStream(), 1);
}

}  // namespace
}  // namespace transport::http

#include "sim/type32/net_scanner_http_server.h"

#include <httplib.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace sim::type32 {
namespace {

constexpr const char* kBoundary = "--myboundary";

void PutLe(std::vector<uint8_t>& out, size_t at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(3)); }

// Writes `data` in pieces with short pauses between them.
bool WriteSlowly(httplib::DataSink& sink, const std::string& data) {
  constexpr size_t kPiece = 20000;
  for (size_t at = 0; at < data.size(); at += kPiece) {
    if (!sink.write(data.data() + at, std::min(kPiece, data.size() - at))) return false;
    Pause();
  }
  return true;
}

}  // namespace

NetScannerHttpServer::NetScannerHttpServer(std::shared_ptr<NetScannerDevice> device)
    : device_(std::move(device)), server_(std::make_unique<httplib::Server>()) {
  Route();
}

NetScannerHttpServer::~NetScannerHttpServer() { Stop(); }

void NetScannerHttpServer::SetSnapshotFault(HttpFault fault) {
  snapshot_fault_after_ = device_->CapturesTaken();
  snapshot_fault_ = fault;
}

void NetScannerHttpServer::SetPreviewShape(PreviewShape shape, uint32_t late_ms) {
  preview_late_ms_ = late_ms;
  preview_shape_ = shape;
  ++shape_changes_;
}

void NetScannerHttpServer::SetSnapshotShape(SnapshotShape shape) {
  snapshot_shape_ = shape;
  ++shape_changes_;
}

bool NetScannerHttpServer::Hold(uint32_t ms) {
  // Short steps: a held request must let the server's threads go soon after a change or a stop.
  const uint64_t changes = shape_changes_.load();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stopping_.load() && shape_changes_.load() == changes) {
    if (ms != 0 && std::chrono::steady_clock::now() >= until) return true;
    Pause();
  }
  return false;
}

std::vector<uint8_t> NetScannerHttpServer::EncodeBmp(const std::vector<uint8_t>& gray, int width,
                                                     int height) {
  const size_t stride = (static_cast<size_t>(width) + 3) / 4 * 4;
  const size_t pixels = stride * static_cast<size_t>(height);
  std::vector<uint8_t> bmp(1078 + pixels, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  PutLe(bmp, 2, static_cast<uint32_t>(bmp.size()), 4);
  PutLe(bmp, 10, 1078, 4);
  PutLe(bmp, 14, 40, 4);
  PutLe(bmp, 18, static_cast<uint32_t>(width), 4);
  PutLe(bmp, 22, static_cast<uint32_t>(height), 4);
  PutLe(bmp, 26, 1, 2);
  PutLe(bmp, 28, 8, 2);
  PutLe(bmp, 34, static_cast<uint32_t>(pixels), 4);
  PutLe(bmp, 46, 256, 4);
  for (int i = 0; i < 256; ++i) {
    const size_t at = 54 + static_cast<size_t>(i) * 4;
    bmp[at] = bmp[at + 1] = bmp[at + 2] = static_cast<uint8_t>(i);
  }
  for (int r = 0; r < height; ++r) {
    // Bottom-up: the file's first row is the image's last.
    std::memcpy(bmp.data() + 1078 + static_cast<size_t>(r) * stride,
                gray.data() + static_cast<size_t>(height - 1 - r) * static_cast<size_t>(width),
                static_cast<size_t>(width));
  }
  return bmp;
}

void NetScannerHttpServer::Route() {
  server_->Get("/img/snapshot.bmp", [this](const httplib::Request&, httplib::Response& res) {
    ++snapshot_requests_;
    const SnapshotShape shape = snapshot_shape_.load();
    if (shape == SnapshotShape::kNeverAnswers) {
      // No status line ever: the client gives up, or the hold ends with the shape or the server.
      (void)Hold(0);
      res.status = 503;
      return;
    }
    HttpFault fault = HttpFault::kNone;
    if (device_->CapturesTaken() > snapshot_fault_after_.load()) {
      fault = snapshot_fault_.exchange(HttpFault::kNone);
    }
    if (fault == HttpFault::kNone) fault = fault_.exchange(HttpFault::kNone);
    if (fault == HttpFault::kUnauthorized) {
      res.status = 401;
      return;
    }
    if (fault == HttpFault::kHtml) {
      res.set_content("<html><body>login</body></html>", "text/html");
      return;
    }
    std::vector<uint8_t> image;
    if (shape == SnapshotShape::kLastRead) {
      image = device_->LastReadImage();
    } else {
      image = device_->CapturedImage();
      if (image.empty()) image = device_->CurrentImage();
    }
    std::string body;
    if (fault == HttpFault::kGif) {
      body = "GIF89a";
      body.resize(800, '\0');
    } else {
      const std::vector<uint8_t> bmp = EncodeBmp(image, kImageWidth, kImageHeight);
      body.assign(bmp.begin(), bmp.end());
    }
    const size_t length = body.size();
    res.set_content_provider(
        length, fault == HttpFault::kGif ? "image/gif" : "image/bmp",
        [body = std::move(body), fault](size_t offset, size_t, httplib::DataSink& sink) {
          if (fault == HttpFault::kTruncated) {
            sink.write(body.data(), body.size() / 2);
            return false;  // the connection drops mid-body
          }
          if (fault == HttpFault::kSlow) return WriteSlowly(sink, body.substr(offset));
          return sink.write(body.data() + offset, body.size() - offset);
        });
  });

  auto stream = [this](const httplib::Request&, httplib::Response& res) {
    ++preview_requests_;
    const PreviewShape shape = preview_shape_.load();
    if (shape == PreviewShape::kRefused) {
      res.status = 404;
      return;
    }
    if (shape == PreviewShape::kNeverAnswers) {
      (void)Hold(0);
      res.status = 503;
      return;
    }
    // A late stream whose wait a shape change cut short answers as the new shape would not: it
    // is gone, like the client that waited for it.
    if (shape == PreviewShape::kLateStart &&
        !Hold(std::max<uint32_t>(preview_late_ms_.load(), 1))) {
      res.status = 503;
      return;
    }
    if (shape == PreviewShape::kSilent) {
      ++streams_opened_;
      res.set_chunked_content_provider("multipart/x-mixed-replace; boundary=myboundary",
                                       [this](size_t, httplib::DataSink& sink) {
                                         // Open and mute; it ends when the client leaves, the shape
                                         // changes or the server stops.
                                         if (!sink.is_writable() || stopping_.load() ||
                                             preview_shape_.load() != PreviewShape::kSilent) {
                                           sink.done();
                                           return true;
                                         }
                                         Pause();
                                         return true;
                                       });
      return;
    }
    const HttpFault fault = fault_.exchange(HttpFault::kNone);
    if (fault == HttpFault::kUnauthorized) {
      res.status = 401;
      return;
    }
    ++streams_opened_;
    const int frames = stream_frames_.load();
    // The device's preview ends with a stop: a stream the host has left (it
    // stops the preview as it ends one) reads the sensor no more, so it
    // cannot change the image a frozen sensor keeps.
    const uint64_t stops_at_open = device_->PreviewStops();
    res.set_chunked_content_provider(
        "multipart/x-mixed-replace; boundary=myboundary",
        [this, fault, frames, stops_at_open, sent = 0,
         ahead = std::optional<std::vector<uint8_t>>()](size_t, httplib::DataSink& sink) mutable {
          if ((frames > 0 && sent >= frames) || device_->PreviewStops() != stops_at_open) {
            sink.done();
            return true;
          }
          std::vector<uint8_t> image = ahead ? std::move(*ahead) : device_->PreviewImage();
          ahead.reset();
          // Read before this frame goes out, so the host never gets a frame before the device
          // has read the next one: a freeze as the host takes it keeps that next one.
          if (read_ahead_.load()) ahead = device_->PreviewImage();
          const std::vector<uint8_t> bmp = EncodeBmp(image, kImageWidth, kImageHeight);
          const std::string length =
              fault == HttpFault::kHugeLength ? "99999999" : std::to_string(bmp.size());
          const std::string header = std::string(kBoundary) +
                                     "\r\nContent-Type: image/bmp\r\nContent-Length: " + length +
                                     "\r\n\r\n";
          std::string body(bmp.begin(), bmp.end());
          if (fault == HttpFault::kSplitHeaders) {
            // The length line arrives in two writes.
            const size_t cut = header.find("Length") + 3;
            if (!sink.write(header.data(), cut)) return false;
            Pause();
            if (!sink.write(header.data() + cut, header.size() - cut)) return false;
          } else if (!sink.write(header.data(), header.size())) {
            return false;
          }
          if (fault == HttpFault::kTruncated) {
            sink.write(body.data(), body.size() / 2);
            sink.done();
            return true;
          }
          const bool ok = fault == HttpFault::kSlow ? WriteSlowly(sink, body)
                                                    : sink.write(body.data(), body.size());
          if (!ok || !sink.write("\r\n", 2)) return false;
          ++sent;
          // A paced stream, as a device sends it.
          Pause();
          return true;
        });
  };
  server_->Get("/img/previewStream.bmp", stream);
  server_->Get("/img/rawPreview.bmp", stream);
  server_->Get("/img/compPreview.bmp", stream);
}

int NetScannerHttpServer::Start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return port_ = 0;
  thread_.Start([this](std::stop_token) { server_->listen_after_bind(); }, "net-scanner-http");
  for (int i = 0; i < 2000 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return port_;
}

void NetScannerHttpServer::Stop() {
  stopping_ = true;
  if (server_) server_->stop();
  thread_.Join();
}

}  // namespace sim::type32

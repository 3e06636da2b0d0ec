// NetScannerHttpServer: the image server of the virtual network scanner, on
// 127.0.0.1 at a free port, sharing the state of its NetScannerDevice.
//
//   GET /img/snapshot.bmp        the image the device captured last, as an
//                                8-bit bottom-up BMP (320 x 480, 154678 bytes)
//   GET /img/previewStream.bmp   multipart stream ("--myboundary"), one BMP
//   GET /img/rawPreview.bmp      part per frame of what the sensor shows
//   GET /img/compPreview.bmp
//
// While a stream is served the server may read the sensor one frame ahead of
// the frame it sends (ReadFramesAhead), as a real scanner's free-running
// image path does: a sensor that freezes then keeps a frame the host has not
// read.
//
// Faults for the next requests: 401, a GIF or an HTML body instead of the
// BMP, a body cut short, a body sent slowly in pieces, part headers split
// across writes.
//
// Shapes of the image path, held until changed (a hung image path's, or a
// sound device's way): the preview streams may be silent (200, then not a
// byte), refused (404), late to start (the first byte N ms late) or never
// answer at all (the connection taken, no status line); the snapshot may
// answer with the last image the sensor read instead of the image captured
// at the trigger, or never answer. A request held by a shape ends when the
// shape changes or the server stops.
//
// Thread-safety: members may be called from any thread; requests are served
// on the server's own threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/thread.h"
#include "sim/type32/net_scanner_device.h"

namespace httplib {
class Server;
}

namespace sim::type32 {

enum class HttpFault {
  kNone,
  kUnauthorized,
  kGif,
  kHtml,
  kTruncated,
  kSlow,
  kSplitHeaders,
  kHugeLength,  // a part header announcing 99,999,999 bytes
};

enum class PreviewShape {
  kLive,          // frames of what the sensor reads
  kSilent,        // 200 and the stream's header, then nothing while it stays open
  kRefused,       // 404
  kLateStart,     // as kLive, its first byte (the status line) SetPreviewShape's delay late
  kNeverAnswers,  // the connection is taken, and no byte ever comes
};

enum class SnapshotShape {
  kCaptured,      // the image captured at the trigger (before any: what the sensor shows)
  kLastRead,      // the last image the sensor read, by whichever request
  kNeverAnswers,  // the connection is taken, and no byte ever comes
};

class NetScannerHttpServer {
 public:
  explicit NetScannerHttpServer(std::shared_ptr<NetScannerDevice> device);
  ~NetScannerHttpServer();
  NetScannerHttpServer(const NetScannerHttpServer&) = delete;
  NetScannerHttpServer& operator=(const NetScannerHttpServer&) = delete;

  // Binds and starts serving; the port, or 0 when it could not bind.
  int Start();
  void Stop();
  int port() const { return port_; }

  void SetFault(HttpFault fault) { fault_ = fault; }
  // A fault for the snapshot of the device's next capture alone: snapshots
  // asked for before that capture (a host may read the snapshot path before
  // its trigger) and streams are served as they would be.
  void SetSnapshotFault(HttpFault fault);
  // Frames a stream sends before it ends (0: until the client leaves).
  void SetStreamFrames(int frames) { stream_frames_ = frames; }
  int StreamsOpened() const { return streams_opened_.load(); }
  // The preview streams' shape from now on; `late_ms` is kLateStart's delay.
  void SetPreviewShape(PreviewShape shape, uint32_t late_ms = 0);
  void SetSnapshotShape(SnapshotShape shape);
  // Requests that reached a preview stream's or the snapshot's handler.
  int PreviewRequests() const { return preview_requests_.load(); }
  int SnapshotRequests() const { return snapshot_requests_.load(); }
  // On: before a stream sends a frame, it reads the sensor's next one (also
  // after the last frame of a limited stream), so the device's image path
  // runs one frame ahead of the host and a sensor that hangs right after a
  // frame went out keeps the frame read after it (the same finger, new
  // noise). Off (the default): a stream reads each frame as it sends it.
  void ReadFramesAhead(bool on) { read_ahead_ = on; }

  // An 8-bit bottom-up BMP of a gray image with a gray-ramp palette.
  static std::vector<uint8_t> EncodeBmp(const std::vector<uint8_t>& gray, int width, int height);

 private:
  void Route();
  // Holds the request `ms` long (0: until the shape changes), or less when
  // the shape changes or the server stops; true when the whole time passed.
  bool Hold(uint32_t ms);

  std::shared_ptr<NetScannerDevice> device_;
  std::unique_ptr<httplib::Server> server_;
  platform::Thread thread_;
  int port_ = 0;
  std::atomic<HttpFault> fault_{HttpFault::kNone};
  std::atomic<HttpFault> snapshot_fault_{HttpFault::kNone};
  // The device's captures when the snapshot fault was set.
  std::atomic<uint64_t> snapshot_fault_after_{0};
  std::atomic<int> stream_frames_{0};
  std::atomic<int> streams_opened_{0};
  std::atomic<bool> read_ahead_{false};
  std::atomic<PreviewShape> preview_shape_{PreviewShape::kLive};
  std::atomic<uint32_t> preview_late_ms_{0};
  std::atomic<SnapshotShape> snapshot_shape_{SnapshotShape::kCaptured};
  // Bumped at every shape change and at the stop: a held request ends.
  std::atomic<uint64_t> shape_changes_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<int> preview_requests_{0};
  std::atomic<int> snapshot_requests_{0};
};

}  // namespace sim::type32

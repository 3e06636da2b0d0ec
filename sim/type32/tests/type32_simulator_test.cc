// The virtual network scanner in the registry, its image server's streams, and the BMP its server
// sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/locked_buffer.h"
#include "platform/testing/fake_clock.h"
#include "sim/registry/built_in_simulators.h"
#include "sim/registry/simulator_registry.h"
#include "sim/type32/net_scanner_device.h"
#include "sim/type32/net_scanner_http_server.h"
#include "transport/http/image_stream_client.h"

namespace sim::type32 {
namespace {

TEST(Type32Registry, MakesTheScannerAndCentresPrintsOfAnySize) {
  sim::registry::SimulatorRegistry registry;
  sim::registry::RegisterBuiltInSimulators(registry);
  const sim::registry::SimulatorEntry* entry = registry.Find("type32");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->type_code, 1010);
  EXPECT_EQ(entry->product_id, kProductId);
  platform::FakeClock clock;
  const auto device = registry.Create("type32", {&clock, "N-7", 1});
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->Descriptor().serial, "N-7");
  ASSERT_TRUE(entry->place_finger);

  sim::fingerprint::Impression print;
  print.image = sim::fingerprint::GrayImage(320, 480, 42);
  EXPECT_TRUE(entry->place_finger(*device, print));
  EXPECT_EQ(static_cast<NetScannerDevice&>(*device).CurrentImage()[0], 42);
  // Another size is centred: cut at the sides when larger, white around it
  // when smaller. Each print pixel holds its own column and row.
  struct Case {
    int width, height;
  };
  for (const Case& c : {Case{400, 480}, Case{300, 400}, Case{320, 600}, Case{1, 1}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    print.image = sim::fingerprint::GrayImage(c.width, c.height);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        print.image.at(x, y) = static_cast<uint8_t>((x + 3 * y) % 200);
    EXPECT_TRUE(entry->place_finger(*device, print));
    const std::vector<uint8_t> shown = static_cast<NetScannerDevice&>(*device).CurrentImage();
    ASSERT_EQ(shown.size(), static_cast<size_t>(kImageBytes));
    const int left = (c.width - kImageWidth) / 2;
    const int top = (c.height - kImageHeight) / 2;
    for (int y = 0; y < kImageHeight; y += 7) {
      for (int x = 0; x < kImageWidth; x += 5) {
        const int px = x + left;
        const int py = y + top;
        const bool inside = px >= 0 && py >= 0 && px < c.width && py < c.height;
        const int expected = inside ? (px + 3 * py) % 200 : 255;
        ASSERT_EQ(shown[static_cast<size_t>(y) * kImageWidth + x], expected) << x << ", " << y;
      }
    }
  }
  EXPECT_TRUE(entry->place_finger(*device, std::nullopt));
  EXPECT_EQ(static_cast<NetScannerDevice&>(*device).CurrentImage()[0], 255) << "blank sensor";
}

// The scanner hands requests in as output reports, as the host's writes do.
class RequestedScanner : public NetScannerDevice {
 public:
  using NetScannerDevice::OnOutputReport;
};

// A stream or a capture loop left running for hours sends the scanner
// requests without end: what it keeps of them stays bounded, the latest
// last.
TEST(Type32Device, KeepsABoundedListOfTheLatestRequests) {
  RequestedScanner scanner;
  constexpr int kRequests = 3 * static_cast<int>(kRequestLogCapacity);
  for (int k = 0; k < kRequests; ++k) {
    // Class 9, object 9: no request the scanner knows; the parameter counts.
    const std::array<uint8_t, 5> request = {9, 9, static_cast<uint8_t>(k >> 8),
                                            static_cast<uint8_t>(k & 0xFF), 0};
    (void)scanner.OnOutputReport(2, request);
    if (k % 64 == 0) scanner.ClearInputReports();
  }
  const std::vector<SeenRequest> seen = scanner.Requests();
  ASSERT_EQ(seen.size(), kRequestLogCapacity);
  EXPECT_EQ(scanner.RequestsSeen(), static_cast<uint64_t>(kRequests)) << "every one counted";
  EXPECT_EQ(seen.back().request_class, 9);
  EXPECT_EQ(seen.back().parameter, static_cast<uint16_t>(kRequests - 1)) << "the latest is kept";
}

// A live sensor never reads a resting finger twice byte for byte: each
// captured image carries noise of its own, within a few gray steps of the
// print. A frozen sensor sends the image it captured last again, whatever
// lies on it now, until it is thawed.
TEST(Type32Device, CapturesOfARestingFingerDifferByNoiseAndAFrozenSensorRepeats) {
  RequestedScanner scanner;
  const auto capture = [&] {
    const std::array<uint8_t, 5> trigger = {1, 1, 0, 1, 0};
    EXPECT_TRUE(scanner.OnOutputReport(2, trigger));
    return scanner.CapturedImage();
  };
  scanner.PlaceFinger(sim::fingerprint::GrayImage(kImageWidth, kImageHeight, 120));
  const std::vector<uint8_t> first = capture();
  const std::vector<uint8_t> second = capture();
  ASSERT_EQ(first.size(), static_cast<size_t>(kImageBytes));
  EXPECT_NE(first, second) << "the sensor's noise";
  const auto [low, high] = std::minmax_element(first.begin(), first.end());
  EXPECT_GE(*low, 100);
  EXPECT_LE(*high, 140);

  scanner.FreezeSensor(true);
  scanner.PlaceFinger(sim::fingerprint::GrayImage(kImageWidth, kImageHeight, 60));
  EXPECT_EQ(capture(), second) << "frozen on the last image";
  EXPECT_EQ(scanner.PreviewImage(), second);
  scanner.FreezeSensor(false);
  const std::vector<uint8_t> thawed = capture();
  EXPECT_NE(thawed, second);
  EXPECT_LE(*std::max_element(thawed.begin(), thawed.end()), 80) << "the finger now on it";
}

// A hung image path keeps the image it read last whichever way it was asked: frozen right after
// a preview (a stream's frame), the preview comes again at every capture and preview, not the
// capture before it.
TEST(Type32Device, AFrozenSensorRepeatsThePreviewItReadLast) {
  RequestedScanner scanner;
  const std::array<uint8_t, 5> trigger = {1, 1, 0, 1, 0};
  scanner.PlaceFinger(sim::fingerprint::GrayImage(kImageWidth, kImageHeight, 120));
  EXPECT_TRUE(scanner.OnOutputReport(2, trigger));
  const std::vector<uint8_t> captured = scanner.CapturedImage();
  const std::vector<uint8_t> preview = scanner.PreviewImage();
  ASSERT_NE(preview, captured) << "the sensor's noise";

  scanner.FreezeSensor(true);
  scanner.PlaceFinger(sim::fingerprint::GrayImage(kImageWidth, kImageHeight, 60));
  EXPECT_EQ(scanner.PreviewImage(), preview);
  EXPECT_TRUE(scanner.OnOutputReport(2, trigger));
  EXPECT_EQ(scanner.CapturedImage(), preview) << "a capture of the frozen sensor";
}

// The gray image of one 8-bit bottom-up BMP of the server's (320 x 480: rows need no padding).
std::vector<uint8_t> GrayOf(const platform::LockedBuffer& bmp) {
  std::lock_guard lock(bmp.mutex());
  constexpr size_t kPixels = 1078;
  if (bmp.value() != static_cast<int32_t>(kPixels + kImageBytes)) return {};
  std::vector<uint8_t> gray(kImageBytes);
  for (int r = 0; r < kImageHeight; ++r) {
    std::copy_n(bmp.data() + kPixels + static_cast<size_t>(r) * kImageWidth, kImageWidth,
                gray.begin() + static_cast<long>(kImageHeight - 1 - r) * kImageWidth);
  }
  return gray;
}

// A stream sends what the sensor reads, new noise in every frame. Read ahead, the device has read
// the next frame before the host gets one: a sensor that freezes as the host takes a frame keeps
// the one after it (the same finger, new noise), which the host never got. Not read ahead (the
// default), it keeps the frame the host got, byte for byte.
TEST(Type32ImageServer, AStreamReadsTheSensorAheadOfTheHostOnlyWhenAsked) {
  for (const bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "read ahead" : "read as sent");
    auto device = std::make_shared<NetScannerDevice>();
    device->PlaceFinger(sim::fingerprint::GrayImage(kImageWidth, kImageHeight, 120));
    NetScannerHttpServer server(device);
    server.ReadFramesAhead(ahead);
    // One frame a stream: nothing but the device's own reading ahead reads the sensor after it.
    server.SetStreamFrames(1);
    const int port = server.Start();
    ASSERT_GT(port, 0);
    transport::http::CImageStreamClient client("127.0.0.1");
    client.SetPort(static_cast<uint16_t>(port));
    ASSERT_EQ(client.OpenStream("/img/previewStream.bmp"), 1);
    platform::LockedBuffer frame;
    // No part yet is an answer too: the client asks again.
    int status = 0;
    for (int ask = 0; ask < 1000 && status != 200; ++ask) {
      status = client.ReadFrame(frame, false);
      if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(status, 200) << "no frame came";
    const std::vector<uint8_t> taken = GrayOf(frame);
    ASSERT_EQ(taken.size(), static_cast<size_t>(kImageBytes));

    device->FreezeSensor(true);
    const std::vector<uint8_t> kept = device->PreviewImage();
    ASSERT_EQ(kept.size(), taken.size());
    if (!ahead) {
      EXPECT_EQ(kept, taken) << "the frozen sensor keeps the frame the host got";
    } else {
      EXPECT_NE(kept, taken) << "the frozen sensor keeps the frame the host got";
      for (size_t i = 0; i < kept.size(); ++i) {
        ASSERT_LE(std::abs(int{kept[i]} - 120), 20) << "not the finger, at " << i;
      }
    }
    (void)client.CloseStream();
    server.Stop();
  }
}

// The image path's shapes, as a host sees them: a refused preview answers 404; a silent one opens
// and sends no part; a late one opens all the same; the snapshot answers either the image
// captured at the trigger (before any capture: what the sensor shows) or the last image the
// sensor read, by whichever request.
TEST(Type32ImageServer, PlaysTheShapesOfAnImagePath) {
  auto device = std::make_shared<NetScannerDevice>();
  device->PlaceFinger(sim::fingerprint::GrayImage(kImageWidth, kImageHeight, 120));
  NetScannerHttpServer server(device);
  const int port = server.Start();
  ASSERT_GT(port, 0);
  transport::http::CImageStreamClient client("127.0.0.1");
  client.SetPort(static_cast<uint16_t>(port));
  platform::LockedBuffer buffer;

  // Before any stream, whose frames would be read meanwhile.
  const std::vector<uint8_t> read = device->PreviewImage();
  ASSERT_EQ(client.DownloadImage("/img/snapshot.bmp", buffer), 200);
  EXPECT_EQ(GrayOf(buffer), device->CurrentImage()) << "no capture yet: what the sensor shows";
  server.SetSnapshotShape(SnapshotShape::kLastRead);
  ASSERT_EQ(client.DownloadImage("/img/snapshot.bmp", buffer), 200);
  EXPECT_EQ(GrayOf(buffer), read) << "the last image read";
  EXPECT_NE(read, device->CurrentImage()) << "the sensor's noise";
  EXPECT_EQ(server.SnapshotRequests(), 2);

  server.SetPreviewShape(PreviewShape::kRefused);
  EXPECT_EQ(client.OpenStream("/img/previewStream.bmp"), 0);
  EXPECT_FALSE(client.error()) << "a refusal is an answer";

  server.SetPreviewShape(PreviewShape::kSilent);
  ASSERT_EQ(client.OpenStream("/img/previewStream.bmp"), 1);
  int asked = 0;
  EXPECT_EQ(client.ReadFrame(buffer, false, [&] { return ++asked >= 5; }), 0) << "a part came";
  EXPECT_EQ(client.CloseStream(), 1);

  server.SetPreviewShape(PreviewShape::kLateStart, 50);
  EXPECT_EQ(client.OpenStream("/img/previewStream.bmp"), 1);
  EXPECT_EQ(client.CloseStream(), 1);
  EXPECT_EQ(server.PreviewRequests(), 3);
}

TEST(Type32Bmp, HeaderPaletteAndPaddedRows) {
  const std::vector<uint8_t> gray = {1, 2, 3, 4, 5, 6};  // 3 x 2
  const std::vector<uint8_t> bmp = NetScannerHttpServer::EncodeBmp(gray, 3, 2);
  ASSERT_EQ(bmp.size(), 1078u + 8u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[28], 8) << "8 bits per pixel";
  EXPECT_EQ(bmp[10], 1078 & 0xFF);
  EXPECT_EQ(bmp[54 + 4 * 200], 200) << "gray palette";
  // Bottom-up: the file starts with the image's last row, padded to 4.
  EXPECT_EQ(bmp[1078], 4);
  EXPECT_EQ(bmp[1078 + 3], 0);
  EXPECT_EQ(bmp[1082], 1);
}

}  // namespace
}  // namespace sim::type32

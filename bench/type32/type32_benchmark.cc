// Costs of the network scanner's image paths:
// - one captured 320 x 480 image as a block of 304 data packets over the
//   simulated HID link (request, reply, packets, copy out);
// - one multipart stream frame read from the loopback image server and
//   decoded from BMP into the gray frame;
// - a stream over HTTP from its start to its first frame flagged as a
//   finger, a live finger resting on the sensor (the model's pacing on the
//   system clock included; a stream's first frame is never flagged, so this
//   is at least one frame interval);
// - a single capture over HTTP of a live finger resting on the sensor: the
//   trigger over the simulated HID link, the preview frame read before it
//   (the image path's readout a snapshot must differ from) and the
//   snapshot's download and decode.
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/hid/simulated_hid_host.h"
#include "platform/usb/simulated_bus.h"
#include "sensor/type32/bmp_capture_buffer.h"
#include "sensor/type32/velmora_net_sensor.h"
#include "sim/type32/net_scanner_device.h"
#include "sim/type32/net_scanner_http_server.h"
#include "transport/hid/velmora_hid_sensor_dev.h"
#include "transport/http/image_stream_client.h"

namespace {

sim::fingerprint::GrayImage Print() {
  sim::fingerprint::GrayImage image(320, 480);
  for (size_t i = 0; i < image.cells().size(); ++i)
    image.cells()[i] = static_cast<uint8_t>(i % 251);
  return image;
}

void BM_HidImageBlock(benchmark::State& state) {
  auto bus = std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  auto host = std::make_shared<platform::hid::SimulatedHidHost>(bus);
  auto device = std::make_shared<sim::type32::NetScannerDevice>();
  bus->Plug(device);
  device->PlaceFinger(Print());
  transport::hid::CVelmoraHidSensorDev link(host);
  if (link.OpenSensor(0) != 1) {
    state.SkipWithError("no device");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (link.TriggerCapture() != 0) state.SkipWithError("no capture");
    state.ResumeTiming();
    uint8_t* image = nullptr;
    int bytes = 0;
    if (link.GetCapturedImage(&image, nullptr, nullptr, &bytes, nullptr, 0, 0) != 0 ||
        bytes != 320 * 480) {
      state.SkipWithError("short block");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 320 * 480);
}
BENCHMARK(BM_HidImageBlock)->Unit(benchmark::kMillisecond);

void BM_StreamFrameAndDecode(benchmark::State& state) {
  auto device = std::make_shared<sim::type32::NetScannerDevice>();
  device->PlaceFinger(Print());
  sim::type32::NetScannerHttpServer server(device);
  const int port = server.Start();
  transport::http::CImageStreamClient client("127.0.0.1");
  client.SetPort(static_cast<uint16_t>(port));
  if (port <= 0 || client.OpenStream("/img/previewStream.bmp") != 1) {
    state.SkipWithError("no stream");
    return;
  }
  platform::LockedBuffer buffer;
  std::vector<uint8_t> frame;
  for (auto _ : state) {
    int w = 0, h = 0;
    if (client.ReadFrame(buffer, true) != 200) state.SkipWithError("no frame");
    std::lock_guard lock(buffer.mutex());
    if (sensor::type32::BmpToCaptureBuffer(buffer.data(), static_cast<size_t>(buffer.value()), &w,
                                           &h, &frame) != 1) {
      state.SkipWithError("no decode");
    }
  }
  (void)client.CloseStream();  // the timed loop is over; nothing rests on the close
}
BENCHMARK(BM_StreamFrameAndDecode)->Unit(benchmark::kMillisecond);

void BM_StreamUntilTheFirstFlaggedFrame(benchmark::State& state) {
  auto bus = std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  auto host = std::make_shared<platform::hid::SimulatedHidHost>(bus);
  // A scanner of its own noise each run: one painting the frames of an earlier run again would
  // have them withheld as handed out, and count frames no live sensor sends.
  static uint64_t runs = 0;
  auto device = std::make_shared<sim::type32::NetScannerDevice>(
      sim::type32::NetScannerConfig{.ip = {127, 0, 0, 1}, .noise_seed = ++runs});
  bus->Plug(device);
  device->PlaceFinger(Print());
  sim::type32::NetScannerHttpServer server(device);
  const int port = server.Start();
  sensor::type32::CVelmoraNetSensor model(
      0, sensor::type32::NetSensorOptions{host, nullptr, static_cast<uint16_t>(port)});
  if (port <= 0 || !model.http_available()) {
    state.SkipWithError("no image server");
    return;
  }
  (void)model.SetTimeout(0);
  int64_t frames = 0;
  for (auto _ : state) {
    if (model.StartStreaming() != 1) state.SkipWithError("no stream");
    int finger = 0, stop = 0;
    // Bounded: a stream that never flags the finger shows as an error, not a hang.
    for (int ask = 0; ask < 1000 && finger == 0 && stop == 0; ++ask) {
      uint8_t* image = nullptr;
      int width = 0, height = 0, flag = 0;
      frames += model.StreamFrameToHandOut(&image, nullptr, &width, &height, &finger, &flag, &stop);
    }
    if (finger == 0) state.SkipWithError("the finger was never flagged");
    (void)model.StopStreaming(1);
    model.ReleaseStreamBuffers();
  }
  state.counters["frames_to_flag"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StreamUntilTheFirstFlaggedFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SingleCaptureOverHttp(benchmark::State& state) {
  auto bus = std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  auto host = std::make_shared<platform::hid::SimulatedHidHost>(bus);
  // Noise of its own, as above: every capture of the resting finger is new bytes.
  static uint64_t runs = 100;
  auto device = std::make_shared<sim::type32::NetScannerDevice>(
      sim::type32::NetScannerConfig{.ip = {127, 0, 0, 1}, .noise_seed = ++runs});
  bus->Plug(device);
  device->PlaceFinger(Print());
  sim::type32::NetScannerHttpServer server(device);
  const int port = server.Start();
  sensor::type32::CVelmoraNetSensor model(
      0, sensor::type32::NetSensorOptions{host, nullptr, static_cast<uint16_t>(port)});
  if (port <= 0 || !model.http_available()) {
    state.SkipWithError("no image server");
    return;
  }
  (void)model.SetTimeout(10'000);
  for (auto _ : state) {
    uint8_t* image = nullptr;
    int width = 0, height = 0;
    if (model.CaptureImage(&image, &width, &height) != 1) state.SkipWithError("no capture");
  }
}
BENCHMARK(BM_SingleCaptureOverHttp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Fuzzes what the network scanner model makes of its device's reply fields over the HID link:
// the device texts and serial, the capture timeout, the ready answer, the image size, format and
// block of a capture over the link, and a template's length and quality, from a device whose
// every report comes from the input (StreamHidHost). Nothing may read or write past a buffer,
// an image handed out must be as large as its reported size, and every call ends.
//
// The device's network address is always answered "0.0.0.0", so the model stays on the HID link:
// a fuzzed address must never send a connection anywhere.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "sensor/type32/fuzz/net_sensor_fuzzing.h"
#include "sensor/type32/velmora_net_sensor.h"
#include "transport/hid/testing/stream_hid_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 262144) return 0;
  platform::FakeClock clock;
  sensor::type32::NetSensorOptions options;
  options.host = std::make_shared<transport::hid::testing::StreamHidHost>(
      std::span<const uint8_t>(data, size), sensor::type32::fuzz::PinAddress);
  options.clock = &clock;
  sensor::type32::CVelmoraNetSensor sensor(0, options);
  if (!sensor.DeviceOpened()) return 0;
  // The address pin must have held: no image client may have a server.
  if (sensor.http_available()) __builtin_trap();
  std::vector<uint8_t> info(256);
  (void)sensor.ReadDeviceInfo(info.data(), static_cast<int>(info.size()));
  char serial[64] = {};
  (void)sensor.ReadSerial(serial, sizeof(serial));
  (void)sensor.SetTimeout(2000);
  sensor::type32::fuzz::CaptureAndTouch(sensor);
  std::vector<uint8_t> tmpl(2048);
  int length = 0, quality = 0;
  (void)sensor.ExtractTemplate(static_cast<int>(tmpl.size()), tmpl.data(), &length, &quality);
  return 0;
}

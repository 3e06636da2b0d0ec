// Fuzzes what the network scanner model makes of its device's reply fields over the HID link:
// the device texts and serial, the capture timeout, the ready answer, the image size, format and
// block of a capture over the link, and a template's length and quality, from a device whose
// every report comes from the input (StreamHidHost). Nothing may read or write past a buffer,
// an image handed out must be as large as its reported size, and every call ends.
//
// The device's network address is always answered "0.0.0.0", so the model stays on the HID link:
// a fuzzed address must never send a connection anywhere.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "sensor/type32/velmora_net_sensor.h"
#include "transport/hid/testing/stream_hid_host.h"
#include "transport/hid/velmora_hid_commands.h"
#include "transport/hid/velmora_hid_parser.h"

namespace {

using transport::hid::kHidReportSize;

constexpr int kAddressCommand = 238;

// The request the link sends for the address command, to know its replies.
std::array<uint8_t, kHidReportSize> AddressRequest() {
  std::array<uint8_t, kHidReportSize> request{};
  const transport::hid::HidCommand* command =
      transport::hid::FindCommand(transport::hid::DeviceCommands(), kAddressCommand);
  if (command == nullptr) return request;
  const auto built = transport::hid::BuildCommandRequest(*command, nullptr, 0);
  if (built) std::copy_n(built->begin(), std::min(built->size(), request.size()), request.begin());
  return request;
}

void PinAddress(const std::array<uint8_t, kHidReportSize>& last, std::span<uint8_t> report) {
  static const std::array<uint8_t, kHidReportSize> address = AddressRequest();
  for (size_t i : {transport::hid::kRequestClass, transport::hid::kRequestObject,
                   transport::hid::kRequestParameter, transport::hid::kRequestParameter + 1}) {
    if (last[i] != address[i]) return;
  }
  // Every byte the address is read from, and the ones around them.
  for (size_t i = transport::hid::kReplyStatus; i < transport::hid::kReplyPayload + 8; ++i) {
    if (i < report.size()) report[i] = 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 262144) return 0;
  platform::FakeClock clock;
  sensor::type32::NetSensorOptions options;
  options.host = std::make_shared<transport::hid::testing::StreamHidHost>(
      std::span<const uint8_t>(data, size), PinAddress);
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
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  if (sensor.CaptureImage(&image, &width, &height) == 1 && image != nullptr && width > 0 &&
      height > 0) {
    volatile uint8_t last = image[static_cast<size_t>(width) * height - 1];
    (void)last;
  }
  std::vector<uint8_t> tmpl(2048);
  int length = 0, quality = 0;
  (void)sensor.ExtractTemplate(static_cast<int>(tmpl.size()), tmpl.data(), &length, &quality);
  return 0;
}

// What the network scanner model's fuzz targets share: the device's address answer pinned to
// "0.0.0.0" (a StreamHidHost reply filter: the model stays on the HID link, and a fuzzed
// address never sends a connection anywhere), and a capture whose image is read to its end.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sensor/type32/velmora_net_sensor.h"
#include "transport/hid/velmora_hid_commands.h"
#include "transport/hid/velmora_hid_parser.h"

namespace sensor::type32::fuzz {

inline constexpr int kAddressCommand = 238;

// The request the link sends for the address command, to know its replies.
inline std::array<uint8_t, transport::hid::kHidReportSize> AddressRequest() {
  std::array<uint8_t, transport::hid::kHidReportSize> request{};
  const transport::hid::HidCommand* command =
      transport::hid::FindCommand(transport::hid::DeviceCommands(), kAddressCommand);
  if (command == nullptr) return request;
  const auto built = transport::hid::BuildCommandRequest(*command, nullptr, 0);
  if (built) std::copy_n(built->begin(), std::min(built->size(), request.size()), request.begin());
  return request;
}

inline void PinAddress(const std::array<uint8_t, transport::hid::kHidReportSize>& last,
                       std::span<uint8_t> report) {
  static const std::array<uint8_t, transport::hid::kHidReportSize> address = AddressRequest();
  for (size_t i : {transport::hid::kRequestClass, transport::hid::kRequestObject,
                   transport::hid::kRequestParameter, transport::hid::kRequestParameter + 1}) {
    if (last[i] != address[i]) return;
  }
  // Every byte the address is read from, and the ones around them.
  for (size_t i = transport::hid::kReplyStatus; i < transport::hid::kReplyPayload + 8; ++i) {
    if (i < report.size()) report[i] = 0;
  }
}

// A capture; an image handed out must be as large as its reported size.
inline void CaptureAndTouch(CVelmoraNetSensor& sensor) {
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  if (sensor.CaptureImage(&image, &width, &height) == 1 && image != nullptr && width > 0 &&
      height > 0) {
    volatile uint8_t last = image[static_cast<size_t>(width) * height - 1];
    (void)last;
  }
}

}  // namespace sensor::type32::fuzz

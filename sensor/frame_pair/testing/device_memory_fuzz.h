// The device-memory fuzz entry of the frame-pair models: a model opens a device whose every
// answer (status, EEPROM blocks, settings words, a single frame with its header) comes from the
// fuzz input, short or stalled, and takes one finger test. Nothing may read or write past a
// buffer. Each model's fuzzer passes its product id and its factory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/kit_usb_ids.h"
#include "platform/usb/simulated_bus.h"
#include "platform/usb/testing/byte_stream_device.h"

namespace sensor::frame_pair {

// `create(index, window, manager, transport_clock, model_clock)` makes the model object.
template <typename Create>
int FuzzModelDeviceMemory(const uint8_t* data, size_t size, uint16_t product_id, Create create) {
  platform::usb::DeviceDescriptor d;
  d.vendor_id = platform::usb::kKitVendorId;
  d.product_id = product_id;
  d.serial = "FUZZ";
  d.product = "fuzz";
  d.endpoints = {{0x81, platform::usb::EndpointType::kBulk, 512}};
  d.binding = platform::usb::DriverBinding::kWinUsb;
  platform::FakeClock clock;
  auto bus = std::make_shared<platform::usb::SimulatedBus>(clock);
  bus->Plug(std::make_shared<platform::usb::ByteStreamDevice>(
      std::move(d), std::span<const uint8_t>(data, size)));
  auto sensor = create(0, nullptr, platform::usb::DeviceManager::Create(bus), clock, clock);
  if (sensor == nullptr || sensor->open_index() == -1) return 0;
  (void)sensor->IsFingerOn();
  return 0;
}

}  // namespace sensor::frame_pair

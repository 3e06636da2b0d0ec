/*
 * Simulates a USB device whose replies follow from what it was sent and how often it was read. The
 * constructor routes every control transfer to Control, which keeps payloads per request; BulkOut
 * fills a queue that BulkIn drains before it falls back to numbered packets. Tests steer it
 * through Hold and read the counters through Inspect, while the handlers change the same state.
 */
#include "sim/usb_loopback/loopback_device.h"

#include <algorithm>
#include <utility>

namespace sim::usb_loopback {

using platform::Clock;
using platform::Millis;
using platform::usb::DeviceDescriptor;
using platform::usb::DriverBinding;
using platform::usb::EndpointType;
using vendor_device::Length;
using vendor_device::Request;
using vendor_device::RequestTable;
using vendor_device::SetupConvention;

// The order of the endpoints matters: FirstInEndpoint picks the first IN entry, so 0x81 carries
// the echo and 0x82 does not.
DeviceDescriptor LoopbackDevice::DefaultDescriptor(uint16_t vendor_id, uint16_t product_id) {
  DeviceDescriptor d;
  d.vendor_id = vendor_id;
  d.product_id = product_id;
  d.serial = "LB0001";
  d.product = "Loopback";
  d.endpoints = {{0x81, EndpointType::kBulk, 512},
                 {0x82, EndpointType::kBulk, 512},
                 {0x02, EndpointType::kBulk, 512}};
  d.binding = DriverBinding::kWinUsb;
  return d;
}

// The limit 0xFFFF covers every length the 16-bit field of a setup packet can ask for.
LoopbackDevice::LoopbackDevice(DeviceDescriptor descriptor)
    : VendorDevice(std::move(descriptor), SetupConvention::Any()) {
  // Every setup packet is accepted: transport tests send whatever they test.
  requests().Add(RequestTable::Entry{std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                     Length::UpTo(0xFFFF),
                                     [this](Request& r) { return Control(r); }});
}

LoopbackDevice::LoopbackDevice(DeviceDescriptor descriptor, Clock&)
    : LoopbackDevice(std::move(descriptor)) {}

// Payloads are keyed by the request byte alone, so value and index do not separate them. An empty
// write also creates an entry, and later reads then return zeros instead of the setup echo.
LoopbackDevice::Reply LoopbackDevice::Control(const Request& r) {
  ++controls_;
  if (!r.setup.IsIn()) {
    registers_[r.setup.request].assign(r.data.begin(), r.data.end());
    return Reply::Done(r.data.size());
  }
  std::vector<uint8_t> reply;
  if (auto it = registers_.find(r.setup.request); it != registers_.end()) {
    reply = it->second;
  } else {
    // Request 0xFC with value 0x1234 gives FC 34 12 00 00; a two-byte read gets FC 34.
    reply = {r.setup.request, static_cast<uint8_t>(r.setup.value),
             static_cast<uint8_t>(r.setup.value >> 8), static_cast<uint8_t>(r.setup.index),
             static_cast<uint8_t>(r.setup.index >> 8)};
  }
  reply.resize(r.data.size(), 0);
  return r.Answer(reply);
}

// Bytes are queued without write boundaries, so two writes of 3 bytes can come back in one read of
// 6.
LoopbackDevice::Reply LoopbackDevice::BulkOut(uint8_t, std::span<const uint8_t> data, Millis) {
  echo_.insert(echo_.end(), data.begin(), data.end());
  return Reply::Done(data.size());
}

uint8_t LoopbackDevice::FirstInEndpoint() const {
  for (const auto& ep : Descriptor().endpoints) {
    if (ep.IsIn()) return ep.address;
  }
  return 0;
}

LoopbackDevice::Reply LoopbackDevice::BulkIn(uint8_t endpoint, std::span<uint8_t> buffer, Millis) {
  // Checked before anything is taken, so a held read uses up neither echo bytes nor a packet
  // number.
  if (held_[endpoint]) return Reply::Later();
  if (endpoint == FirstInEndpoint() && !echo_.empty()) {
    const size_t n = std::min(buffer.size(), echo_.size());
    std::copy_n(echo_.begin(), n, buffer.begin());
    echo_.erase(echo_.begin(), echo_.begin() + static_cast<std::ptrdiff_t>(n));
    return Reply::Done(n);
  }
  // The post-increment numbers the first packet 0 and leaves the count of packets in the map. Echo
  // reads return earlier and are not counted.
  const uint32_t number = static_cast<uint32_t>(packets_[endpoint]++);
  std::fill(buffer.begin(), buffer.end(), endpoint);
  for (size_t i = 0; i < 4 && i < buffer.size(); ++i) {
    // Packet 258 starts 00 00 01 02. A buffer under four bytes gets only the high bytes, so
    // two-byte reads show 00 00 up to packet 65,535.
    buffer[i] = static_cast<uint8_t>(number >> (24 - 8 * i));
  }
  return Reply::Done(buffer.size());
}

// Only counts: queued echo bytes, packet numbers and holds survive a reset.
void LoopbackDevice::PipeReset(uint8_t endpoint) { ++resets_[endpoint]; }

void LoopbackDevice::Hold(uint8_t endpoint, bool held) {
  Update([&] { held_[endpoint] = held; });
}

int LoopbackDevice::ControlCount() const {
  return Inspect([&] { return controls_; });
}

int LoopbackDevice::PacketsSent(uint8_t endpoint) const {
  return Inspect([&] {
    // Uses find because operator[] would insert an entry and cannot be called on a const map; an
    // endpoint not yet read reports 0.
    auto it = packets_.find(endpoint);
    return it == packets_.end() ? 0 : it->second;
  });
}

int LoopbackDevice::ResetCount(uint8_t endpoint) const {
  return Inspect([&] {
    auto it = resets_.find(endpoint);
    return it == resets_.end() ? 0 : it->second;
  });
}

}  // namespace sim::usb_loopback

/*
 * Simulates a device that gives back what it was sent. Control writes are stored per request code
 * and returned by later control reads of that code; bulk OUT data queues up for the first IN
 * endpoint. An IN read with no echo to deliver gets a numbered packet instead. Hold makes reads of
 * an endpoint wait until it is released or the wait fails, and the counters let a caller observe
 * progress from another thread.
 */
#include "platform/usb/testing/loopback_device.h"

#include <algorithm>

namespace platform::usb {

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

TransferResult LoopbackDevice::OnControl(const SetupPacket& setup, std::span<uint8_t> data,
                                         const TransferContext&) {
  std::lock_guard lock(mutex_);
  ++controls_;
  if (!setup.IsIn()) {
    registers_[setup.request].assign(data.begin(), data.end());
    return TransferResult::Ok(data.size());
  }
  std::vector<uint8_t> reply;
  if (auto it = registers_.find(setup.request); it != registers_.end()) {
    reply = it->second;
  } else {
    // A request never written to answers with its own setup fields, low byte first: value 0x1234
    // gives 0x34, 0x12.
    reply = {setup.request, static_cast<uint8_t>(setup.value),
             static_cast<uint8_t>(setup.value >> 8), static_cast<uint8_t>(setup.index),
             static_cast<uint8_t>(setup.index >> 8)};
  }
  // Pads with zeros or cuts to the asked size: 2 stored bytes read as 4 end in two zeros.
  reply.resize(data.size(), 0);
  std::copy(reply.begin(), reply.end(), data.begin());
  return TransferResult::Ok(data.size());
}

TransferResult LoopbackDevice::OnBulkOut(uint8_t, std::span<const uint8_t> data,
                                         const TransferContext&) {
  {
    std::lock_guard lock(mutex_);
    echo_.insert(echo_.end(), data.begin(), data.end());
  }
  WakeWaiters();
  return TransferResult::Ok(data.size());
}

// With the default descriptor this is 0x81, so reads of 0x82 never take echo data.
uint8_t LoopbackDevice::FirstInEndpoint() const {
  for (const auto& ep : descriptor_.endpoints) {
    if (ep.IsIn()) return ep.address;
  }
  return 0;
}

TransferResult LoopbackDevice::OnBulkIn(uint8_t endpoint, std::span<uint8_t> buffer,
                                        const TransferContext& context) {
  {
    std::lock_guard lock(mutex_);
    ++waiting_;
  }
  // The condition locks mutex_ itself, so the lock taken for the count must be released before
  // waiting; holding it would also block Hold.
  const TransferStatus waited = context.WaitUntil([&] {
    std::lock_guard lock(mutex_);
    return !held_[endpoint];
  });
  std::lock_guard lock(mutex_);
  --waiting_;
  // A failed wait has already left the waiting count, and uses up neither echo bytes nor a packet
  // number.
  if (waited != TransferStatus::kOk) return TransferResult::Fail(waited);
  if (endpoint == FirstInEndpoint() && !echo_.empty()) {
    const size_t n = std::min(buffer.size(), echo_.size());
    std::copy_n(echo_.begin(), n, buffer.begin());
    echo_.erase(echo_.begin(), echo_.begin() + static_cast<std::ptrdiff_t>(n));
    return TransferResult::Ok(n);
  }
  // The number goes out big-endian over the first four bytes, the endpoint address fills the rest:
  // packet 258 starts 0, 0, 1, 2.
  const uint32_t number = static_cast<uint32_t>(packets_[endpoint]++);
  std::fill(buffer.begin(), buffer.end(), endpoint);
  for (size_t i = 0; i < 4 && i < buffer.size(); ++i) {
    buffer[i] = static_cast<uint8_t>(number >> (24 - 8 * i));
  }
  return TransferResult::Ok(buffer.size());
}

void LoopbackDevice::OnResetPipe(uint8_t endpoint) {
  std::lock_guard lock(mutex_);
  ++resets_[endpoint];
}

void LoopbackDevice::Hold(uint8_t endpoint, bool held) {
  {
    std::lock_guard lock(mutex_);
    held_[endpoint] = held;
  }
  // The flag changes before the wake-up, so a woken read tests the new value.
  WakeWaiters();
}

int LoopbackDevice::ControlCount() const {
  std::lock_guard lock(mutex_);
  return controls_;
}

// Counts numbered packets; reads answered from the echo are left out.
int LoopbackDevice::PacketsSent(uint8_t endpoint) const {
  std::lock_guard lock(mutex_);
  auto it = packets_.find(endpoint);
  return it == packets_.end() ? 0 : it->second;
}

int LoopbackDevice::ResetCount(uint8_t endpoint) const {
  std::lock_guard lock(mutex_);
  auto it = resets_.find(endpoint);
  return it == resets_.end() ? 0 : it->second;
}

int LoopbackDevice::WaitingReads() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

}  // namespace platform::usb

/*
 * Plays the device side for transport tests: the test scripts the answers and reads back what the
 * transport sent. Setup packets go through one catch-all entry to Control, and bulk traffic goes
 * through the overrides, which work on maps keyed by endpoint. Tests change that state inside
 * Update and copy it out inside Inspect, so a result stays valid after later traffic.
 */
#include "diag/common/testing/scripted_device.h"

#include <algorithm>
#include <utility>

namespace diag::testing {

using sim::vendor_device::Length;
using sim::vendor_device::Request;
using sim::vendor_device::RequestTable;
using sim::vendor_device::SetupConvention;

// The handler captures this, so the entry is tied to this object's address.
ScriptedDevice::ScriptedDevice(platform::usb::DeviceDescriptor descriptor)
    : VendorDevice(std::move(descriptor), SetupConvention::Any()) {
  // Every setup packet reaches the script; the test decides what answers.
  requests().Add(RequestTable::Entry{std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                     Length::UpTo(0xFFFF),
                                     [this](Request& r) { return Control(r); }});
}

ScriptedDevice::Reply ScriptedDevice::Control(const Request& r) {
  if (!r.setup.IsIn()) {
    // A repeated request replaces the bytes kept before, unlike bulk writes, which accumulate.
    written_[r.setup.request].assign(r.data.begin(), r.data.end());
    return Reply::Done(r.data.size());
  }
  auto it = replies_.find(r.setup.request);
  if (it == replies_.end()) return Reply::Stall();
  return r.Answer(it->second);
}

ScriptedDevice::Reply ScriptedDevice::BulkIn(uint8_t endpoint, std::span<uint8_t> buffer,
                                             platform::Millis) {
  std::deque<Bytes>& chunks = queued_[endpoint];
  if (chunks.empty()) return Reply::Later();
  Bytes chunk = std::move(chunks.front());
  chunks.pop_front();
  // The chunk has already left the queue, so what does not fit is dropped: 64 bytes read into a
  // buffer of 16 give 16, and the next read starts with the next chunk.
  const size_t n = std::min(buffer.size(), chunk.size());
  std::copy_n(chunk.begin(), n, buffer.begin());
  return Reply::Done(n);
}

ScriptedDevice::Reply ScriptedDevice::BulkOut(uint8_t endpoint, std::span<const uint8_t> data,
                                              platform::Millis) {
  // Checked before anything is kept, so a write that has to wait leaves no bytes in received_.
  if (held_out_.contains(endpoint)) return Reply::Later();
  Bytes& kept = received_[endpoint];
  kept.insert(kept.end(), data.begin(), data.end());
  return Reply::Done(data.size());
}

void ScriptedDevice::PipeReset(uint8_t endpoint) {
  ++resets_[endpoint];
  // Chunks still queued are lost; received bytes and a hold on the endpoint survive the reset.
  queued_[endpoint].clear();
}

void ScriptedDevice::SetReply(uint8_t request, Bytes reply) {
  Update([&] { replies_[request] = std::move(reply); });
}

void ScriptedDevice::QueueIn(uint8_t endpoint, Bytes chunk) {
  Update([&] { queued_[endpoint].push_back(std::move(chunk)); });
}

void ScriptedDevice::HoldOut(uint8_t endpoint, bool held) {
  Update([&] {
    if (held) {
      held_out_.insert(endpoint);
    } else {
      held_out_.erase(endpoint);
    }
  });
}

ScriptedDevice::Bytes ScriptedDevice::Written(uint8_t request) const {
  return Inspect([&] {
    auto it = written_.find(request);
    return it == written_.end() ? Bytes{} : it->second;
  });
}

ScriptedDevice::Bytes ScriptedDevice::Received(uint8_t endpoint) const {
  return Inspect([&] {
    auto it = received_.find(endpoint);
    return it == received_.end() ? Bytes{} : it->second;
  });
}

int ScriptedDevice::Resets(uint8_t endpoint) const {
  return Inspect([&] {
    auto it = resets_.find(endpoint);
    return it == resets_.end() ? 0 : it->second;
  });
}

}  // namespace diag::testing

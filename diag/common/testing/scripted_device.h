// A virtual device for the diagnosis transports' tests: it answers what the
// test scripts and remembers what it was sent. The simulated bus it is
// plugged into records every request (setup packets, lengths, results).
//
//   Control IN (request r): the reply scripted for r, cut to the asked
//     length; a reply shorter than asked arrives short, as a device that
//     answers with fewer bytes. Unscripted requests stall.
//   Control OUT (request r): accepted with any data stage (its bytes kept
//     as Written(r)).
//   Bulk IN: the chunks queued on the endpoint, one per read at most (a
//     read never crosses a chunk, as a device ends a transfer with a short
//     packet); with nothing queued a read waits until a chunk comes, its
//     time-out, an abort or an unplug.
//   Bulk OUT: the bytes are kept per endpoint (Received); an endpoint may
//     be held, so writes to it wait.
//
// Thread-safety: all members may be called from any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "sim/vendor_device/vendor_device.h"

namespace diag::testing {

class ScriptedDevice : public sim::vendor_device::VendorDevice {
 public:
  using Bytes = std::vector<uint8_t>;

  explicit ScriptedDevice(platform::usb::DeviceDescriptor descriptor);

  void SetReply(uint8_t request, Bytes reply);
  void QueueIn(uint8_t endpoint, Bytes chunk);
  void HoldOut(uint8_t endpoint, bool held);

  Bytes Written(uint8_t request) const;
  Bytes Received(uint8_t endpoint) const;
  int Resets(uint8_t endpoint) const;

 private:
  using Reply = sim::vendor_device::Reply;
  Reply Control(const sim::vendor_device::Request& request);
  Reply BulkIn(uint8_t endpoint, std::span<uint8_t> buffer, platform::Millis now) override;
  Reply BulkOut(uint8_t endpoint, std::span<const uint8_t> data, platform::Millis now) override;
  void PipeReset(uint8_t endpoint) override;

  // All guarded by the device lock.
  std::map<uint8_t, Bytes> replies_;
  std::map<uint8_t, Bytes> written_;
  std::map<uint8_t, std::deque<Bytes>> queued_;
  std::map<uint8_t, Bytes> received_;
  std::set<uint8_t> held_out_;
  std::map<uint8_t, int> resets_;
};

}  // namespace diag::testing

// A virtual device for transport and host tests: it echoes what it is sent
// and counts what it is asked. Built on the vendor-device base like every
// virtual scanner, with one catch-all request entry.
//
//   Control write (request r): stores the payload under r.
//   Control read (request r): the payload last stored under r, else the
//     setup echo {r, value lo, value hi, index lo, index hi}; cut or padded
//     with zeros to the asked length.
//   Bulk OUT: queued and read back on the first IN endpoint.
//   Bulk IN: queued echo bytes first (a short read when fewer are queued);
//     otherwise a packet of the asked length whose first four bytes are the
//     endpoint's packet number (big-endian, from 0) and whose other bytes are
//     the endpoint address, so a reader can tell which pipe it read.
//     While an endpoint is held (Hold), reads of it wait.
//
// Thread-safety: all members may be called from any thread.
#pragma once

#include <deque>
#include <map>
#include <vector>

#include "sim/vendor_device/vendor_device.h"

namespace sim::usb_loopback {

class LoopbackDevice : public vendor_device::VendorDevice {
 public:
  // Endpoints 0x81 and 0x82 (bulk IN) and 0x02 (bulk OUT), bound to the
  // generic driver.
  static platform::usb::DeviceDescriptor DefaultDescriptor(uint16_t vendor_id, uint16_t product_id);

  // The device's time is the bus clock it is plugged into.
  explicit LoopbackDevice(platform::usb::DeviceDescriptor descriptor);
  // Older form: `clock` is not used.
  LoopbackDevice(platform::usb::DeviceDescriptor descriptor, platform::Clock& clock);

  // Reads of `endpoint` wait while it is held.
  void Hold(uint8_t endpoint, bool held);
  int ControlCount() const;
  int PacketsSent(uint8_t endpoint) const;
  int ResetCount(uint8_t endpoint) const;
  // Number of reads waiting on a held endpoint now.
  int WaitingReads() const { return waiting_transfers(); }

 private:
  using Reply = vendor_device::Reply;
  Reply Control(const vendor_device::Request& request);
  Reply BulkIn(uint8_t endpoint, std::span<uint8_t> buffer, platform::Millis now) override;
  Reply BulkOut(uint8_t endpoint, std::span<const uint8_t> data, platform::Millis now) override;
  void PipeReset(uint8_t endpoint) override;
  uint8_t FirstInEndpoint() const;

  // All guarded by the device lock (handlers and hooks run under it).
  std::map<uint8_t, std::vector<uint8_t>> registers_;
  std::deque<uint8_t> echo_;
  std::map<uint8_t, int> packets_;
  std::map<uint8_t, int> resets_;
  std::map<uint8_t, bool> held_;
  int controls_ = 0;
};

}  // namespace sim::usb_loopback

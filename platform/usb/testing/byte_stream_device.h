// A virtual device for fuzz targets: every answer it gives comes from one stream of bytes, so a
// fuzzer's input becomes a device that replies anything at all to a transport or a model.
//
// Each device-to-host transfer (control read or bulk IN) takes one mode byte from the stream:
//   mode % 4 == 0 or 3: a full answer of the asked length;
//   mode % 4 == 1: a short answer, of (next byte) % asked bytes;
//   mode % 4 == 2: a stall.
// The answer's bytes follow in the stream (zeros once it runs out). When the stream is
// exhausted every such transfer stalls, so that no retry loop outlives the input. Host-to-device
// transfers are taken whole and change nothing. The device never waits.
//
// Thread-safety: all members may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "platform/usb/virtual_device.h"

namespace platform::usb {

class ByteStreamDevice : public VirtualDevice {
 public:
  ByteStreamDevice(DeviceDescriptor descriptor, std::span<const uint8_t> stream);

  DeviceDescriptor Descriptor() const override { return descriptor_; }
  TransferResult OnControl(const SetupPacket& setup, std::span<uint8_t> data,
                           const TransferContext& context) override;
  TransferResult OnBulkOut(uint8_t endpoint, std::span<const uint8_t> data,
                           const TransferContext& context) override;
  TransferResult OnBulkIn(uint8_t endpoint, std::span<uint8_t> buffer,
                          const TransferContext& context) override;

  // Device-to-host transfers answered so far (stalls included).
  size_t answers() const;

 private:
  TransferResult Answer(std::span<uint8_t> buffer);

  const DeviceDescriptor descriptor_;
  mutable std::mutex mutex_;
  std::vector<uint8_t> stream_;  // guarded by mutex_
  size_t position_ = 0;          // guarded by mutex_
  size_t answers_ = 0;           // guarded by mutex_
};

}  // namespace platform::usb

// An in-process USB bus for tests and demos: virtual devices are plugged in
// and pulled out by code, every request is recorded, and faults are injected
// per request.
//
// Faults (FaultRule): a rule matches requests of one kind (and optionally one
// endpoint or control request code), lets `skip` matching requests through
// and then fires `times` times (-1: for ever):
//   kStall           the device is not asked; the request stalls.
//   kTimeout         the device is not asked; the request waits out its
//                    timeout on the bus's Clock and times out.
//   kShortTransfer   the device answers, but only `short_length` bytes of
//                    its answer arrive.
//   kDisconnect      the device sees the request, then is unplugged before
//                    the transfer completes (removal event, kNoDevice).
//
// Arrival and removal events are delivered on the thread that plugs or
// unplugs (for kDisconnect: the transferring thread).
//
// Thread-safety: all members may be called from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/usb/usb_host.h"
#include "platform/usb/virtual_device.h"

namespace platform::usb {

enum class RequestKind { kControl, kBulkIn, kBulkOut, kAbortPipe, kResetPipe };
enum class FaultKind { kStall, kTimeout, kShortTransfer, kDisconnect };

struct FaultRule {
  RequestKind kind = RequestKind::kBulkIn;
  std::optional<uint8_t> endpoint;  // bulk and pipe requests
  std::optional<uint8_t> request;   // control requests (bRequest)
  FaultKind fault = FaultKind::kStall;
  int skip = 0;
  int times = 1;
  size_t short_length = 0;
};

struct RecordedRequest {
  DeviceId device = 0;
  RequestKind kind = RequestKind::kControl;
  uint8_t endpoint = 0;
  SetupPacket setup;  // control requests only
  size_t length = 0;  // bytes asked for or offered
  // Bytes that went to the device (host to device) or arrived (device to host).
  std::vector<uint8_t> data;
  TransferResult result;
  std::optional<FaultKind> fault;
};

class SimulatedBus final : public UsbHost {
 public:
  explicit SimulatedBus(Clock& clock = SystemClock());
  ~SimulatedBus() override;

  DeviceId Plug(std::shared_ptr<VirtualDevice> device);
  // False when no such device is attached.
  bool Unplug(DeviceId id);
  void InjectFault(DeviceId id, FaultRule rule);
  void ClearFaults();
  std::vector<RecordedRequest> Requests() const;
  void ClearRequests();
  bool IsClaimed(DeviceId id) const;
  Clock& clock() const { return clock_; }

  std::vector<DeviceInfo> Enumerate() override;
  std::unique_ptr<UsbDeviceHandle> Open(DeviceId id) override;
  Subscription Subscribe(BusListener listener) override;

  struct Slot;  // one attached device (internal)

 private:
  class Handle;
  struct ArmedFault {
    DeviceId device;
    FaultRule rule;
  };

  std::optional<FaultKind> TakeFault(DeviceId id, RequestKind kind, uint8_t endpoint,
                                     uint8_t request, size_t* short_length);
  void Record(RecordedRequest request);

  Clock& clock_;
  mutable std::mutex mutex_;
  std::map<DeviceId, std::shared_ptr<Slot>> slots_;
  std::vector<ArmedFault> faults_;
  std::vector<RecordedRequest> requests_;
  DeviceId next_id_ = 1;
  std::shared_ptr<ListenerList> listeners_;
};

}  // namespace platform::usb

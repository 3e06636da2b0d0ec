// An in-process USB bus for tests and demos: virtual devices are plugged in
// and pulled out by code, requests are recorded (request_log.h), and faults
// are injected per request (fault_rule.h).
//
// Faithful transfers: an IN transfer lets the device answer into the bus's
// scratch buffer and copies to the caller only the bytes that moved, so a
// short transfer leaves the rest of the caller's buffer as it was, as on the
// wire. Every wait (a device with nothing to send, an injected timeout or
// delay) runs on the transfer's context, on the bus's Clock: an abort of the
// pipe or an unplug ends it at once.
//
// Paths: each attachment gets an instance part of its own (see
// attachment_table.h), so two devices with one serial are two paths.
//
// Arrival and removal events are delivered on the thread that plugs or
// unplugs (for kDisconnect: the transferring thread). Other layers that keep
// simulated devices of their own (HID) follow the bus's plug and unplug by
// subscribing; Device() hands them the device object of an attachment.
//
// Thread-safety: all members may be called from any thread. A device must
// not call Plug or Unplug while it holds its own state lock.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/usb/attachment_table.h"
#include "platform/usb/fault_rule.h"
#include "platform/usb/request_log.h"
#include "platform/usb/usb_host.h"
#include "platform/usb/virtual_device.h"

namespace platform::usb {

class SimulatedBus final : public UsbHost {
 public:
  explicit SimulatedBus(Clock& clock = SystemClock());
  ~SimulatedBus() override;

  DeviceId Plug(std::shared_ptr<VirtualDevice> device);
  // False when no such device is attached.
  bool Unplug(DeviceId id);
  // The device object of a present attachment; null when absent.
  std::shared_ptr<VirtualDevice> Device(DeviceId id) const;

  // `id` may be kAnyDevice: the rule then matches requests of every device.
  void InjectFault(DeviceId id, FaultRule rule);
  void ClearFaults();
  // True while a kHalt fault holds the endpoint (until ResetPipe).
  bool IsHalted(DeviceId id, uint8_t endpoint) const;

  void SetRecording(const RecordingPolicy& policy);
  RecordingPolicy recording() const;
  // A snapshot of the kept requests, oldest first (cheap: shares them).
  RequestList Requests() const;
  // Requests carried since the last ClearRequests, kept or not.
  uint64_t TotalRequests() const;
  void ClearRequests();

  bool IsClaimed(DeviceId id) const;
  // Transfers of the device under way now (the device answering, or a
  // wait); an abort of their pipe reaches every one of them. Lets a test act
  // once a transfer is under way.
  int PendingTransfers(DeviceId id) const;
  Clock& clock() const override { return clock_; }

  std::vector<DeviceInfo> Enumerate() override;
  std::unique_ptr<UsbDeviceHandle> Open(DeviceId id) override;
  std::unique_ptr<UsbDeviceHandle> OpenShared(DeviceId id) override;
  Subscription Subscribe(BusListener listener) override;
  bool AcceptNotificationRegistration(DeviceId device) override;
  // What the device declares (VirtualDevice::CompatibleDrivers); nullopt for
  // an absent device or under a kDriverListFailure rule.
  std::optional<std::vector<CompatibleDriver>> CompatibleDrivers(DeviceId device) override;

  struct Slot;  // one attached device (internal)

 private:
  class Handle;
  struct ArmedFault {
    DeviceId device;
    FaultRule rule;
  };

  // The rule that fires for this request, if any (its counts updated).
  std::optional<FaultRule> TakeFault(DeviceId id, RequestKind kind, uint8_t endpoint,
                                     uint8_t request);
  std::shared_ptr<Slot> FindSlot(DeviceId id) const;

  Clock& clock_;
  mutable std::mutex mutex_;
  std::map<DeviceId, std::shared_ptr<Slot>> slots_;
  std::vector<ArmedFault> faults_;
  AttachmentTable attachments_;
  RequestLog log_;
  DeviceId next_id_ = 1;
  std::shared_ptr<ListenerList> listeners_;
  // Transfers corrupted so far (kGarbage): each gets nonsense of its own.
  std::atomic<uint64_t> garbage_transfers_{0};
};

}  // namespace platform::usb

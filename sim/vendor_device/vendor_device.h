// VendorDevice: the base every virtual scanner is built on. A model's
// simulator derives from it, fills its request table in the constructor and
// composes the parts it needs (RegisterFile, EepromImage, DeviceIdentity,
// BulkStream, FramePairSource, PrintRenderer, PresenceScript); the base plays
// the USB side: setup-packet checks, stalls, waiting, pipe resets.
//
// Locking: the one device lock is VirtualDevice's Lock(); it guards all of a
// model's state. Request handlers, the bulk hooks and Update/Inspect run
// under it, so a model never takes a lock of its own and never waits inside
// a handler: a handler that has nothing to send yet returns Reply::Later(),
// and the base waits on the transfer's context with that lock (released
// while it sleeps) until the state changes (any Update or completed request)
// or the time given has come, then asks again.
//
// Time: the device's one time source is the bus clock it is plugged into
// (VirtualDevice::Now(), clock()); handlers get its time, and
// Reply::Later(t) is one timed wait until t on it (with FakeClock it answers
// exactly at t), ending at once on abort or unplug. Before the device is
// plugged in that clock is the system clock, so a model stamps times in its
// handlers (Request::now), not in its constructor.
//
// Thread-safety: transfers may run concurrently on different endpoints;
// Update and Inspect may be called from any thread, but not from inside a
// handler or hook (the lock is held there already).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>

#include "platform/clock.h"
#include "platform/usb/virtual_device.h"
#include "sim/vendor_device/bulk_stream.h"
#include "sim/vendor_device/request_table.h"

namespace sim::vendor_device {

using platform::usb::DeviceDescriptor;
using platform::usb::TransferContext;

class VendorDevice : public platform::usb::VirtualDevice {
 public:
  DeviceDescriptor Descriptor() const override { return descriptor_; }
  TransferResult OnControl(const SetupPacket& setup, std::span<uint8_t> data,
                           const TransferContext& context) override;
  TransferResult OnBulkIn(uint8_t endpoint, std::span<uint8_t> buffer,
                          const TransferContext& context) override;
  TransferResult OnBulkOut(uint8_t endpoint, std::span<const uint8_t> data,
                           const TransferContext& context) override;
  void OnResetPipe(uint8_t endpoint) override;

  // Now() and clock() are VirtualDevice's: the bus clock once plugged in.

  // Runs `change` under the device lock and lets waiting transfers look
  // again before the lock is released. For scripts: present a finger, queue
  // a frame, change a status.
  template <typename F>
  decltype(auto) Update(F&& change) {
    std::lock_guard lock(Lock());
    struct Wake {
      VendorDevice& d;
      ~Wake() { d.Changed(); }
    } wake{*this};
    return change();
  }
  // Runs `read` under the device lock.
  template <typename F>
  decltype(auto) Inspect(F&& read) const {
    std::lock_guard lock(Lock());
    return read();
  }

  // A frozen sensor (true) keeps sending the last image the host read while
  // the finger comes and goes; false lets it see again. Works on every
  // model: by default every stream replays its last frame (BulkStream's
  // freeze); a model whose stream is not sent frame by frame overrides
  // FreezeImages.
  void FreezeSensor(bool frozen) {
    Update([&] {
      sensor_frozen_ = frozen;
      FreezeImages(frozen);
    });
  }
  bool sensor_frozen() const {
    return Inspect([&] { return sensor_frozen_; });
  }

  // Transfers waiting for the device's state to change right now.
  int waiting_transfers() const { return waiting_.load(); }
  // Setup packets refused by the request table so far, and the last one
  // with the reason (for a model author's failing test).
  size_t refused_requests() const { return refused_.load(); }
  struct Refused {
    SetupPacket setup;
    Refusal reason = Refusal::kNone;
  };
  std::optional<Refused> last_refused() const {
    return Inspect([&] { return last_refused_; });
  }

 protected:
  explicit VendorDevice(DeviceDescriptor descriptor,
                        SetupConvention convention = SetupConvention::SmartUsb());
  // Older form: the clock is not used; the device runs on the clock of the
  // bus it is plugged into.
  VendorDevice(DeviceDescriptor descriptor, platform::Clock& clock,
               SetupConvention convention = SetupConvention::SmartUsb());

  // Fill in the derived constructor; not changed afterwards.
  RequestTable& requests() { return table_; }
  // Serves `endpoint` from a BulkStream: reads take queued frames; when the
  // stream is empty, ProduceFrame is asked, then the read waits.
  BulkStream& AddStream(uint8_t endpoint, size_t max_frames = 4);
  // Stream of an endpoint added with AddStream (lock held); null otherwise.
  BulkStream* stream(uint8_t endpoint);

  // Hooks, called with the device lock held; they must not block.
  // Bulk IN: the default serves the endpoint's stream and stalls without one.
  virtual Reply BulkIn(uint8_t endpoint, std::span<uint8_t> buffer, platform::Millis now);
  // Asked when a read finds the stream of `endpoint` empty: queue a frame
  // into it, or leave it empty to make the read wait.
  virtual void ProduceFrame(uint8_t endpoint, BulkStream& stream, platform::Millis now);
  virtual Reply BulkOut(uint8_t endpoint, std::span<const uint8_t> data, platform::Millis now);
  // The default drops what the endpoint's stream holds.
  virtual void PipeReset(uint8_t endpoint);
  // Freezes (or thaws) what the sensor sends; the default freezes every
  // stream.
  virtual void FreezeImages(bool frozen);
  // Whether the sensor is frozen (lock held).
  bool frozen() const { return sensor_frozen_; }

 private:
  // Runs `attempt` under the lock until it gives an answer, waiting between
  // tries as its Reply::Later asks.
  template <typename Attempt>
  TransferResult Serve(const TransferContext& context, Attempt&& attempt);
  // Marks a change of state and wakes waiting transfers; Lock() held.
  void Changed();

  const DeviceDescriptor descriptor_;
  RequestTable table_;
  // All below guarded by Lock().
  std::map<uint8_t, BulkStream> streams_;
  std::optional<Refused> last_refused_;
  bool sensor_frozen_ = false;
  // Bumped on every change of state, so a waiting transfer tells a change
  // since its last try from a wake-up meant for someone else.
  uint64_t changes_ = 0;
  // Atomic: tests read them without the lock.
  std::atomic<int> waiting_{0};
  std::atomic<size_t> refused_{0};
};

}  // namespace sim::vendor_device

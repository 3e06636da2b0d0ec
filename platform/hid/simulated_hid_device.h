// A HID device that lives on the simulated USB bus: the base a model's
// virtual HID scanner derives from.
//
// It speaks HID over USB (usb_hid_class.h) to SimulatedHidHost: the report
// descriptor, output reports on the interrupt OUT pipe, input reports on the
// interrupt IN pipe, feature reports on the default pipe. A model only plays
// its reports: override OnOutputReport (and the feature hooks if the
// protocol has feature reports), and answer with SendInputReport.
//
//   class NetScannerDevice : public platform::hid::SimulatedHidDevice {
//    public:
//     NetScannerDevice() : SimulatedHidDevice({kVendor, 0x0420, "N-0001",
//                                              "Velmora Net Scanner", {0xFF00, 0x01}}) {}
//    protected:
//     bool OnOutputReport(uint8_t id, std::span<const uint8_t> data) override {
//       if (id != 2) return false;                  // refused: the write fails
//       SendInputReport(1, ReplyTo(data));           // the host reads it next
//       return true;
//     }
//   };
//   bus->Plug(std::make_shared<NetScannerDevice>());
//
// Plug and unplug it on the bus like any virtual device; the bus's arrival
// and removal events, its recording and its fault rules all apply (see
// HidFaults below for the rules that play HID faults).
//
// Thread-safety: the hooks run on the host's threads, reads and writes at
// the same time; guard the model's state with its own lock. SendInputReport
// and the queue members may be called from any thread, hooks included.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/hid/report_descriptor.h"
#include "platform/usb/simulated_bus.h"
#include "platform/usb/virtual_device.h"

namespace platform::hid {

struct SimulatedHidIdentity {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  std::string serial;
  std::string product;
  HidUsage usage{0xFF00, 0x01};  // vendor-defined page by default
  // Numbered reports carry their id as first byte on the wire; a device
  // without ids sends and takes bare data (report id 0).
  bool report_ids = true;
  uint16_t max_packet_size = 64;
};

class SimulatedHidDevice : public usb::VirtualDevice {
 public:
  explicit SimulatedHidDevice(SimulatedHidIdentity identity);

  const SimulatedHidIdentity& identity() const { return identity_; }

  // Queues an input report; a waiting read takes it at once. A device
  // without report ids ignores `report_id`. Safe to call with the model's
  // own lock held: waiting reads never take that lock.
  void SendInputReport(uint8_t report_id, std::span<const uint8_t> data);
  size_t PendingInputReports() const;
  void ClearInputReports();
  // Reads waiting for an input report now (lets a test act while one waits).
  int WaitingReads() const { return waiting_reads_.load(); }

  usb::DeviceDescriptor Descriptor() const final;
  usb::TransferResult OnControl(const usb::SetupPacket& setup, std::span<uint8_t> data,
                                const usb::TransferContext& context) final;
  usb::TransferResult OnBulkOut(uint8_t endpoint, std::span<const uint8_t> data,
                                const usb::TransferContext& context) final;
  usb::TransferResult OnBulkIn(uint8_t endpoint, std::span<uint8_t> buffer,
                               const usb::TransferContext& context) final;

 protected:
  // An output report arrived; false refuses it (the host's write fails).
  // The base accepts and drops every report.
  virtual bool OnOutputReport(uint8_t report_id, std::span<const uint8_t> data);
  // Fill `data` (the report after its id) and return how many bytes;
  // nothing refuses the request. The base refuses.
  virtual std::optional<size_t> OnGetFeatureReport(uint8_t report_id, std::span<uint8_t> data);
  // False refuses the report. The base refuses.
  virtual bool OnSetFeatureReport(uint8_t report_id, std::span<const uint8_t> data);
  // The report descriptor the host reads at binding time; the base declares
  // the identity's usage with one vendor field.
  virtual std::vector<uint8_t> ReportDescriptor() const;

 private:
  usb::TransferResult SetReport(const usb::SetupPacket& setup, std::span<const uint8_t> data);
  usb::TransferResult GetReport(const usb::SetupPacket& setup, std::span<uint8_t> data);
  // Splits a wire report into id and data by the identity's numbering.
  bool SplitReport(std::span<const uint8_t> wire, uint8_t* id,
                   std::span<const uint8_t>* data) const;

  const SimulatedHidIdentity identity_;
  mutable std::mutex queue_mutex_;
  std::deque<std::vector<uint8_t>> input_reports_;  // as they go on the wire
  std::atomic<int> waiting_reads_{0};
};

// Bus fault rules that play HID faults on a simulated HID device (inject them
// with SimulatedBus::InjectFault for the device's id). A read that waits
// when the device is unplugged needs no rule: it ends at once with kNoDevice.
struct HidFaults {
  // The next `times` reads (after `skip`) get no report and time out.
  static usb::FaultRule ReadTimeout(int times = 1, int skip = 0);
  // The next `times` output reports fail to go out.
  static usb::FaultRule WriteFailure(int times = 1, int skip = 0);
  // The next `times` feature reports fail to be fetched or to go out.
  static usb::FaultRule GetFeatureFailure(int times = 1, int skip = 0);
  static usb::FaultRule SendFeatureFailure(int times = 1, int skip = 0);
};

}  // namespace platform::hid

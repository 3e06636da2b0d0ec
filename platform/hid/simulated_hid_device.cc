/*
 * Plays the device side of HID over USB. Transfers from the bus arrive in OnControl, OnBulkOut and
 * OnBulkIn; reports from the host are split into id and data and handed to the model's virtual
 * hooks, whose refusal becomes a stall. Input reports go the other way: SendInputReport queues
 * them in wire form and wakes the waiting reads, and OnBulkIn takes them from the front. The queue
 * lock is not held while a hook runs, so a hook may answer with SendInputReport.
 */
#include "platform/hid/simulated_hid_device.h"

#include <algorithm>
#include <cstring>

#include "platform/hid/usb_hid_class.h"

namespace platform::hid {

using usb::TransferResult;
using usb::TransferStatus;

// The identity is const from here on, so transfers on several threads read it without a lock.
SimulatedHidDevice::SimulatedHidDevice(SimulatedHidIdentity identity)
    : identity_(std::move(identity)) {}

void SimulatedHidDevice::SendInputReport(uint8_t report_id, std::span<const uint8_t> data) {
  std::vector<uint8_t> wire;
  wire.reserve(data.size() + 1);
  // With ids, report 1 with data AA BB is queued as 01 AA BB; without ids, as AA BB.
  if (identity_.report_ids) wire.push_back(report_id);
  wire.insert(wire.end(), data.begin(), data.end());
  {
    std::lock_guard lock(queue_mutex_);
    input_reports_.push_back(std::move(wire));
  }
  // Wake only after the queue lock is released: a waiting read tests the
  // queue under the wait lock.
  WakeWaiters();
}

size_t SimulatedHidDevice::PendingInputReports() const {
  std::lock_guard lock(queue_mutex_);
  return input_reports_.size();
}

// Wakes nobody, since an empty queue gives a waiting read nothing to take.
void SimulatedHidDevice::ClearInputReports() {
  std::lock_guard lock(queue_mutex_);
  input_reports_.clear();
}

usb::DeviceDescriptor SimulatedHidDevice::Descriptor() const {
  usb::DeviceDescriptor d;
  d.vendor_id = identity_.vendor_id;
  d.product_id = identity_.product_id;
  d.serial = identity_.serial;
  d.product = identity_.product;
  // These are interrupt endpoints, yet their transfers arrive through OnBulkIn and OnBulkOut.
  d.endpoints = {
      {usb_hid::kInterruptIn, usb::EndpointType::kInterrupt, identity_.max_packet_size},
      {usb_hid::kInterruptOut, usb::EndpointType::kInterrupt, identity_.max_packet_size}};
  d.binding = usb::DriverBinding::kHid;
  return d;
}

// The data handed out is a view into the wire buffer, not a copy, so a hook that wants to keep it
// must copy it. With ids, 02 10 20 gives id 2 and data 10 20.
bool SimulatedHidDevice::SplitReport(std::span<const uint8_t> wire, uint8_t* id,
                                     std::span<const uint8_t>* data) const {
  if (!identity_.report_ids) {
    *id = 0;
    *data = wire;
    return true;
  }
  // A numbered report needs at least its id byte; the id alone is valid and gives empty data.
  // Callers answer false with a stall.
  if (wire.empty()) return false;
  *id = wire[0];
  *data = wire.subspan(1);
  return true;
}

TransferResult SimulatedHidDevice::OnControl(const usb::SetupPacket& setup, std::span<uint8_t> data,
                                             const usb::TransferContext&) {
  if (setup.request_type == usb_hid::kStandardInterfaceIn &&
      setup.request == usb_hid::kGetDescriptor && setup.value == usb_hid::kReportDescriptorValue) {
    const std::vector<uint8_t> descriptor = ReportDescriptor();
    // A host that asks for fewer bytes than the descriptor has gets its beginning, and the result
    // tells how many were copied.
    const size_t n = std::min(descriptor.size(), data.size());
    std::memcpy(data.data(), descriptor.data(), n);
    return TransferResult::Ok(n);
  }
  if (setup.request_type == usb_hid::kClassInterfaceOut && setup.request == usb_hid::kSetReport) {
    return SetReport(setup, data);
  }
  if (setup.request_type == usb_hid::kClassInterfaceIn && setup.request == usb_hid::kGetReport) {
    return GetReport(setup, data);
  }
  // A stall is how a USB device refuses a control request it does not support.
  return TransferResult::Fail(TransferStatus::kStall);
}

TransferResult SimulatedHidDevice::SetReport(const usb::SetupPacket& setup,
                                             std::span<const uint8_t> wire) {
  // The high byte of the setup value is the report type. The id is taken from the data instead, so
  // the low byte is not looked at here.
  const uint8_t type = static_cast<uint8_t>(setup.value >> 8);
  uint8_t id = 0;
  std::span<const uint8_t> report;
  if (!SplitReport(wire, &id, &report)) return TransferResult::Fail(TransferStatus::kStall);
  // Stays false for a type that is neither feature nor output, which then stalls like a report the
  // hook refused.
  bool accepted = false;
  if (type == usb_hid::kReportTypeFeature) accepted = OnSetFeatureReport(id, report);
  if (type == usb_hid::kReportTypeOutput) accepted = OnOutputReport(id, report);
  return accepted ? TransferResult::Ok(wire.size()) : TransferResult::Fail(TransferStatus::kStall);
}

TransferResult SimulatedHidDevice::GetReport(const usb::SetupPacket& setup,
                                             std::span<uint8_t> wire) {
  const uint8_t type = static_cast<uint8_t>(setup.value >> 8);
  const uint8_t id = static_cast<uint8_t>(setup.value & 0xFF);
  // Only feature reports can be fetched this way; input reports leave through OnBulkIn.
  if (type != usb_hid::kReportTypeFeature) return TransferResult::Fail(TransferStatus::kStall);
  const size_t prefix = identity_.report_ids ? 1 : 0;
  // Leaves room for the id byte; without this check, writing wire[0] and taking the subspan would
  // go past an empty buffer.
  if (wire.size() < prefix) return TransferResult::Fail(TransferStatus::kStall);
  if (prefix != 0) wire[0] = id;
  const std::optional<size_t> n = OnGetFeatureReport(id, wire.subspan(prefix));
  if (!n) return TransferResult::Fail(TransferStatus::kStall);
  // The hook's count is held to the space it was given. With ids, an 8-byte buffer and a returned
  // count of 20 give 1 + 7 = 8.
  return TransferResult::Ok(prefix + std::min(*n, wire.size() - prefix));
}

TransferResult SimulatedHidDevice::OnBulkOut(uint8_t, std::span<const uint8_t> wire,
                                             const usb::TransferContext&) {
  uint8_t id = 0;
  std::span<const uint8_t> report;
  // The split has to come first: the hook runs only once id and data are filled in.
  if (!SplitReport(wire, &id, &report) || !OnOutputReport(id, report)) {
    return TransferResult::Fail(TransferStatus::kStall);
  }
  return TransferResult::Ok(wire.size());
}

TransferResult SimulatedHidDevice::OnBulkIn(uint8_t, std::span<uint8_t> buffer,
                                            const usb::TransferContext& context) {
  // Counted before the wait starts, so a test that sees WaitingReads() rise knows that a read has
  // got this far.
  ++waiting_reads_;
  // The predicate gives up the queue lock when it returns, so a true result can be out of date by
  // the time the lock is taken again below.
  const TransferStatus waited = context.WaitUntil([&] {
    std::lock_guard lock(queue_mutex_);
    return !input_reports_.empty();
  });
  // Lowered before the status is checked, so that a failed wait is uncounted too.
  --waiting_reads_;
  if (waited != TransferStatus::kOk) return TransferResult::Fail(waited);
  std::lock_guard lock(queue_mutex_);
  // Another reader may have taken the report between the wait and here.
  if (input_reports_.empty()) return TransferResult::Fail(TransferStatus::kTimeout);
  // Moved out first, because pop_front destroys the element. The whole report leaves the queue: if
  // a 64-byte report meets an 8-byte buffer, the other 56 bytes are lost to the next read as well.
  const std::vector<uint8_t> report = std::move(input_reports_.front());
  input_reports_.pop_front();
  // A report longer than the reader's buffer is cut, as a HID driver does.
  const size_t n = std::min(report.size(), buffer.size());
  std::memcpy(buffer.data(), report.data(), n);
  return TransferResult::Ok(n);
}

bool SimulatedHidDevice::OnOutputReport(uint8_t, std::span<const uint8_t>) { return true; }

std::optional<size_t> SimulatedHidDevice::OnGetFeatureReport(uint8_t, std::span<uint8_t>) {
  return std::nullopt;
}

bool SimulatedHidDevice::OnSetFeatureReport(uint8_t, std::span<const uint8_t>) { return false; }

// With numbering on, this declares report id 1 only. SendInputReport does not check ids against
// it, so a model whose other ids must be declared overrides this.
std::vector<uint8_t> SimulatedHidDevice::ReportDescriptor() const {
  return MinimalReportDescriptor(identity_.usage, identity_.report_ids ? 1 : 0);
}

// ReadTimeout(2, 1) lets one read through and makes the next two time out.
usb::FaultRule HidFaults::ReadTimeout(int times, int skip) {
  usb::FaultRule rule;
  rule.kind = usb::RequestKind::kBulkIn;
  rule.endpoint = usb_hid::kInterruptIn;
  rule.fault = usb::FaultKind::kTimeout;
  rule.skip = skip;
  rule.times = times;
  return rule;
}

usb::FaultRule HidFaults::WriteFailure(int times, int skip) {
  usb::FaultRule rule;
  rule.kind = usb::RequestKind::kBulkOut;
  rule.endpoint = usb_hid::kInterruptOut;
  // A stall is also what OnBulkOut returns when the model refuses a report, so the host sees both
  // alike.
  rule.fault = usb::FaultKind::kStall;
  rule.skip = skip;
  rule.times = times;
  return rule;
}

namespace {

// The rule picks out its transfers by request code and carries neither report type nor report id.
usb::FaultRule ControlStall(uint8_t request, int times, int skip) {
  usb::FaultRule rule;
  rule.kind = usb::RequestKind::kControl;
  rule.request = request;
  rule.fault = usb::FaultKind::kStall;
  rule.skip = skip;
  rule.times = times;
  return rule;
}

}  // namespace

usb::FaultRule HidFaults::GetFeatureFailure(int times, int skip) {
  return ControlStall(usb_hid::kGetReport, times, skip);
}

usb::FaultRule HidFaults::SendFeatureFailure(int times, int skip) {
  // SetReport takes feature and output reports under this same request code, and the rule does not
  // tell them apart.
  return ControlStall(usb_hid::kSetReport, times, skip);
}

}  // namespace platform::hid

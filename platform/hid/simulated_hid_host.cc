#include "platform/hid/simulated_hid_host.h"

#include <algorithm>
#include <set>

#include "platform/hid/report_descriptor.h"
#include "platform/hid/usb_hid_class.h"
#include "platform/usb/device_manager.h"

namespace platform::hid {
namespace {

// Control requests and output reports end within the limit USB stacks give
// control transfers.
constexpr uint32_t kTransferTimeoutMs = 5000;
// A zero timeout means "no limit" on the bus; a read that only looks at
// what has arrived waits the shortest time the bus knows instead.
constexpr uint32_t kPollTimeoutMs = 1;

HidStatus StatusOf(usb::TransferStatus status) {
  switch (status) {
    case usb::TransferStatus::kOk:
      return HidStatus::kOk;
    case usb::TransferStatus::kTimeout:
      return HidStatus::kTimeout;
    case usb::TransferStatus::kNoDevice:
      return HidStatus::kNoDevice;
    case usb::TransferStatus::kInvalid:
      return HidStatus::kInvalid;
    case usb::TransferStatus::kStall:
    case usb::TransferStatus::kCancelled:
    case usb::TransferStatus::kIoError:
      break;
  }
  return HidStatus::kIoError;
}

uint32_t BusReadTimeout(uint32_t timeout_ms) {
  if (timeout_ms == 0) return kPollTimeoutMs;
  if (timeout_ms == kInfinite) return 0;
  return timeout_ms;
}

}  // namespace

struct SimulatedHidHost::Binding {
  std::shared_ptr<usb::UsbHost> bus;  // outlives the claim below
  std::unique_ptr<usb::UsbDeviceHandle> usb;
  HidDeviceInfo info;
};

class SimulatedHidHost::Handle final : public HidDeviceHandle {
 public:
  explicit Handle(std::shared_ptr<Binding> binding) : binding_(std::move(binding)) {}
  const HidDeviceInfo& Info() const override { return binding_->info; }

  HidResult Write(std::span<const uint8_t> report) override {
    if (report.empty()) return HidResult::Fail(HidStatus::kInvalid);
    // Report id 0 is not sent: the device has no numbered reports.
    std::vector<uint8_t> wire(report.begin() + (report[0] == 0 ? 1 : 0), report.end());
    const usb::TransferResult r =
        binding_->usb->Bulk(usb_hid::kInterruptOut, wire, kTransferTimeoutMs);
    return r.ok() ? HidResult::Ok(report.size()) : HidResult::Fail(StatusOf(r.status));
  }

  HidResult Read(std::span<uint8_t> buffer, uint32_t timeout_ms) override {
    if (buffer.empty()) return HidResult::Fail(HidStatus::kInvalid);
    usb::TransferResult r = ReadInterrupt(buffer, timeout_ms);
    if (r.status == usb::TransferStatus::kStall) {
      // A system HID driver clears a halted input endpoint and reads on; the
      // reader never sees the halt. One that comes straight back fails this
      // read (cleared again), so a device that halts for ever cannot keep a
      // reader spinning here.
      ClearInputHalt();
      r = ReadInterrupt(buffer, timeout_ms);
      if (r.status == usb::TransferStatus::kStall) ClearInputHalt();
    }
    return r.ok() ? HidResult::Ok(r.transferred) : HidResult::Fail(StatusOf(r.status));
  }

  HidResult SendFeatureReport(std::span<const uint8_t> report) override {
    if (report.empty() || report.size() > 0xFFFF) return HidResult::Fail(HidStatus::kInvalid);
    const uint8_t id = report[0];
    std::vector<uint8_t> wire(report.begin() + (id == 0 ? 1 : 0), report.end());
    const usb::SetupPacket setup{usb_hid::kClassInterfaceOut, usb_hid::kSetReport,
                                 usb_hid::ReportValue(usb_hid::kReportTypeFeature, id),
                                 usb_hid::kInterface, static_cast<uint16_t>(wire.size())};
    const usb::TransferResult r = binding_->usb->Control(setup, wire, kTransferTimeoutMs);
    return r.ok() ? HidResult::Ok(report.size()) : HidResult::Fail(StatusOf(r.status));
  }

  HidResult GetFeatureReport(std::span<uint8_t> buffer) override {
    if (buffer.empty()) return HidResult::Fail(HidStatus::kInvalid);
    const uint8_t id = buffer[0];
    // Without report ids the data comes bare; keep the id byte in front.
    const size_t skip = id == 0 ? 1 : 0;
    std::span<uint8_t> wire = buffer.subspan(skip);
    if (wire.size() > 0xFFFF) wire = wire.first(0xFFFF);
    const usb::SetupPacket setup{usb_hid::kClassInterfaceIn, usb_hid::kGetReport,
                                 usb_hid::ReportValue(usb_hid::kReportTypeFeature, id),
                                 usb_hid::kInterface, static_cast<uint16_t>(wire.size())};
    const usb::TransferResult r = binding_->usb->Control(setup, wire, kTransferTimeoutMs);
    return r.ok() ? HidResult::Ok(skip + r.transferred) : HidResult::Fail(StatusOf(r.status));
  }

 private:
  usb::TransferResult ReadInterrupt(std::span<uint8_t> buffer, uint32_t timeout_ms) {
    return binding_->usb->Bulk(usb_hid::kInterruptIn, buffer, BusReadTimeout(timeout_ms));
  }
  void ClearInputHalt() { (void)binding_->usb->ResetPipe(usb_hid::kInterruptIn); }

  const std::shared_ptr<Binding> binding_;
};

SimulatedHidHost::SimulatedHidHost(std::shared_ptr<usb::UsbHost> bus) : bus_(std::move(bus)) {}

SimulatedHidHost::~SimulatedHidHost() = default;

std::shared_ptr<SimulatedHidHost::Binding> SimulatedHidHost::Bind(const usb::DeviceInfo& device) {
  auto binding = std::make_shared<Binding>();
  binding->bus = bus_;
  binding->usb = bus_->Open(device.id);
  if (!binding->usb) return nullptr;  // claimed by someone else on the bus
  std::vector<uint8_t> descriptor(usb_hid::kMaxReportDescriptor);
  const usb::SetupPacket setup{usb_hid::kStandardInterfaceIn, usb_hid::kGetDescriptor,
                               usb_hid::kReportDescriptorValue, usb_hid::kInterface,
                               usb_hid::kMaxReportDescriptor};
  const usb::TransferResult r = binding->usb->Control(setup, descriptor, kTransferTimeoutMs);
  if (!r.ok()) return nullptr;  // releases the claim; tried again later
  descriptor.resize(std::min(r.transferred, descriptor.size()));
  const HidUsage usage = ReadTopLevelUsage(descriptor).value_or(HidUsage{});
  const usb::DeviceDescriptor& d = device.descriptor;
  binding->info = {usb::DeviceManager::DevicePathOf(device),
                   d.vendor_id,
                   d.product_id,
                   d.serial,
                   d.product,
                   usage.page,
                   usage.usage};
  return binding;
}

std::vector<std::shared_ptr<SimulatedHidHost::Binding>> SimulatedHidHost::Refresh() {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Binding>> present;
  std::set<usb::DeviceId> seen;
  for (const usb::DeviceInfo& device : bus_->Enumerate()) {
    if (device.descriptor.binding != usb::DriverBinding::kHid) continue;
    seen.insert(device.id);
    auto it = bindings_.find(device.id);
    if (it == bindings_.end()) {
      std::shared_ptr<Binding> binding = Bind(device);
      if (!binding) continue;
      it = bindings_.emplace(device.id, std::move(binding)).first;
    }
    present.push_back(it->second);
  }
  // Open handles keep a departed device's binding until they close; their
  // transfers report kNoDevice meanwhile.
  std::erase_if(bindings_, [&](const auto& entry) { return !seen.contains(entry.first); });
  return present;
}

std::vector<HidDeviceInfo> SimulatedHidHost::Enumerate(const HidMatch& match) {
  std::vector<HidDeviceInfo> out;
  for (const auto& binding : Refresh()) {
    if (match.Matches(binding->info)) out.push_back(binding->info);
  }
  return out;
}

std::unique_ptr<HidDeviceHandle> SimulatedHidHost::Open(const std::string& path) {
  for (auto& binding : Refresh()) {
    if (binding->info.path == path) return std::make_unique<Handle>(std::move(binding));
  }
  return nullptr;
}

}  // namespace platform::hid

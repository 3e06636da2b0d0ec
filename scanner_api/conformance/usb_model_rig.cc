/*
 * Builds a simulated scanner from the profile's simulator entry, plugs it into a private bus and
 * opens the profile's model against it. The constructor plugs in the first scanner; Unplug and
 * Replug then exchange the device while the bus, the chosen print and the finger state stay. Open
 * replaces the model held by the base class, and fault calls put rules on the bus for the current
 * device id. An image server exists only for a network scanner and ends when that scanner is
 * unplugged.
 */
#include "scanner_api/conformance/usb_model_rig.h"

#include <utility>

#include "platform/usb/device_manager.h"
#include "sensor/testing/last_captures_access.h"
#include "sim/frame_pair/generated_print.h"
#include "sim/registry/built_in_simulators.h"
#include "sim/type32/net_scanner_device.h"
#include "sim/vendor_device/vendor_device.h"

namespace scanner_api::conformance {

// Replug comes last because it creates the scanner from entry_ and may show print_ on it. An
// unknown simulator name leaves entry_ null, and then no device is plugged in.
UsbModelRig::UsbModelRig(const ModelProfile& profile)
    : profile_(profile),
      bus_(std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock())),
      process_host_(bus_) {
  sim::registry::RegisterBuiltInSimulators(registry_);
  entry_ = registry_.Find(std::string(profile_.simulator));
  print_ = sim::frame_pair::GeneratedPrint(profile_.print_width, profile_.print_height, kRigSeed);
  Replug();
}

// The model must close here: this class's members, the bus among them, are destroyed before the
// base class that was given the model through Keep.
UsbModelRig::~UsbModelRig() { Close(); }

std::unique_ptr<sensor::CFingerprintSensor> UsbModelRig::CreateModel() {
  if (profile_.model == nullptr || !profile_.model->factory) return nullptr;
  // The rig's bus is the process's USB host too, so a model that opens
  // through the process's hosts (the network scanner's HID host: like a
  // system's HID driver, the one host of the bus) finds the same scanner.
  return Create(
      *profile_.model,
      {.index = 0, .window = nullptr, .manager = platform::usb::DeviceManager::Create(bus_)});
}

bool UsbModelRig::Open() {
  Close();
  if (!device_) return false;
  std::unique_ptr<sensor::CFingerprintSensor> model = CreateModel();
  // A model that was created but has not opened its device counts as a failure, so Keep receives
  // null.
  if (model && !model->DeviceOpened()) model.reset();
  // Read before the move below, which leaves the local pointer null.
  const bool opened = model != nullptr;
  Keep(std::move(model));
  return opened;
}

void UsbModelRig::ShowPrint(const sim::fingerprint::Impression& print) {
  print_ = print;
  PlaceFinger(true);
}

void UsbModelRig::PlaceFinger(bool on) {
  // Remembered even with no scanner plugged in: after Unplug, PlaceFinger(true) and Replug, the
  // new scanner starts with the finger on it.
  finger_on_ = on;
  if (!device_ || !entry_ || !entry_->place_finger) return;
  (void)entry_->place_finger(*device_, on ? print_ : std::nullopt);
}

bool UsbModelRig::FreezeSensor(bool frozen) {
  if (auto* scanner = dynamic_cast<sim::vendor_device::VendorDevice*>(device_.get())) {
    scanner->FreezeSensor(frozen);
    return true;
  }
  if (auto* scanner = dynamic_cast<sim::type32::NetScannerDevice*>(device_.get())) {
    scanner->FreezeSensor(frozen);
    return true;
  }
  return false;
}

bool UsbModelRig::InjectImageFault(platform::usb::FaultKind fault, int skip, int times) {
  platform::usb::FaultRule rule = platform::usb::FaultRule::OnBulk(profile_.image_endpoint, fault);
  rule.skip = skip;
  rule.times = times;
  // A few bytes of every transfer: short of a frame and of a HID report.
  rule.short_length = 8;
  return InjectFault(rule);
}

bool UsbModelRig::InjectFault(const platform::usb::FaultRule& rule) {
  bus_->InjectFault(device_id_, rule);
  return true;
}

bool UsbModelRig::InjectGarbageAnswers() {
  platform::usb::FaultRule bulk;
  bulk.kind = platform::usb::RequestKind::kBulkIn;
  bulk.fault = platform::usb::FaultKind::kGarbage;
  bulk.times = -1;
  // Copied after the fault and count are set, so the two rules differ only in the kind of request
  // they hit.
  platform::usb::FaultRule control = bulk;
  control.kind = platform::usb::RequestKind::kControl;
  bus_->InjectFault(device_id_, bulk);
  bus_->InjectFault(device_id_, control);
  return true;
}

bool UsbModelRig::InjectControlHang() {
  platform::usb::FaultRule rule;
  rule.kind = platform::usb::RequestKind::kControl;
  rule.fault = platform::usb::FaultKind::kTimeout;
  rule.times = -1;
  bus_->InjectFault(device_id_, rule);
  return true;
}

bool UsbModelRig::InjectLateAnswers(uint32_t per_mille) {
  for (const platform::usb::RequestKind kind :
       {platform::usb::RequestKind::kControl, platform::usb::RequestKind::kBulkIn,
        platform::usb::RequestKind::kBulkOut}) {
    platform::usb::FaultRule rule;
    rule.kind = kind;
    rule = platform::usb::FaultRule::Late(rule, per_mille);
    // Set after Late, whose returned rule replaces the one built so far.
    rule.times = -1;
    bus_->InjectFault(device_id_, rule);
  }
  return true;
}

void UsbModelRig::ClearFaults() { bus_->ClearFaults(); }

bool UsbModelRig::Unplug() {
  if (!device_) return false;
  // The server was started for this scanner, so it ends before the scanner is pulled and released.
  http_server_.reset();
  const bool pulled = bus_->Unplug(device_id_);
  // A null device_ is what lets Replug create a new scanner and makes Open fail until then.
  device_.reset();
  return pulled;
}

uint16_t UsbModelRig::ServeImagesOverHttp() {
  const auto scanner = std::dynamic_pointer_cast<sim::type32::NetScannerDevice>(device_);
  if (!scanner) return 0;
  if (!http_server_) {
    auto server = std::make_unique<sim::type32::NetScannerHttpServer>(scanner);
    server->ReadFramesAhead(read_frames_ahead_);
    // A server that does not start is dropped with the local pointer, so a later call tries again
    // with a new one.
    if (server->Start() <= 0) return 0;
    http_server_ = std::move(server);
    // Set only once the server runs; further calls for the same scanner just return its port.
    scanner->SetIpAddress({127, 0, 0, 1});
  }
  return static_cast<uint16_t>(http_server_->port());
}

bool UsbModelRig::LimitStreamFrames(int frames) {
  if (!http_server_) return false;
  http_server_->SetStreamFrames(frames);
  return true;
}

bool UsbModelRig::ReadFramesAhead(bool on) {
  // Only the network scanner streams its images over the network.
  if (!std::dynamic_pointer_cast<sim::type32::NetScannerDevice>(device_)) return false;
  // Kept apart from the server, so the choice may be made before one exists; ServeImagesOverHttp
  // applies it at the start.
  read_frames_ahead_ = on;
  if (http_server_) http_server_->ReadFramesAhead(on);
  return true;
}

void UsbModelRig::Replug() {
  if (device_ || !entry_) return;
  device_ = registry_.Create(std::string(profile_.simulator),
                             {.clock = nullptr, .serial = {}, .seed = kRigSeed});
  if (!device_) return;
  // A fresh scanner painting the frames of the last one again: no capture of the scanners before
  // it (another rig's run in this process, or the pulled one) is its.
  sensor::testing::LastCapturesAccess::ForgetEverything();
  // Later faults and Unplug address the scanner by this id, so it is renewed with each plug.
  device_id_ = bus_->Plug(device_);
  PlaceFinger(finger_on_);
}

uint64_t UsbModelRig::DeviceRequests() const { return bus_->TotalRequests(); }

}  // namespace scanner_api::conformance

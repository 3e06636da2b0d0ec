#include "scanner_api/conformance/usb_model_rig.h"

#include <utility>

#include "platform/usb/device_manager.h"
#include "sensor/type1/velmora_sensor.h"
#include "sensor/type2/velmora_sensor2.h"
#include "sensor/type3/velmora_sensor3.h"
#include "sensor/type32/velmora_net_sensor.h"
#include "sensor/type4/velmora_sensor4.h"
#include "sensor/type5/dk_u600_transport.h"
#include "sensor/type6/velmora_sensor6.h"
#include "sensor/type7/velmora_sensor7.h"
#include "sim/frame_pair/generated_print.h"
#include "sim/registry/built_in_simulators.h"

namespace scanner_api::conformance {
namespace {

// Fixed, so every run of a row sees the same print and noise.

// Whether the object of `type` opened its device (each class has its own mark).
bool Opened(int type, sensor::CFingerprintSensor& s) {
  switch (type) {
    case 1:
      return static_cast<sensor::type1::CVelmoraSensor&>(s).open_marker() != 0;
    case 2:
      return static_cast<sensor::type2::CVelmoraSensor2&>(s).device_index() != -1;
    case 3:
      return static_cast<sensor::type3::CVelmoraSensor3&>(s).open_index() != -1;
    case 4:
      return static_cast<sensor::type4::CVelmoraSensor4&>(s).device_index() != -1;
    case 5:
      return static_cast<sensor::type5::CVelmoraSensor5&>(s).open_index() != -1;
    case 6:
      return static_cast<sensor::type6::CVelmoraSensor6&>(s).opened_index() != -1;
    case 7:
      return static_cast<sensor::type7::CVelmoraSensor7&>(s).open_index() != -1;
    case 32:
      return static_cast<sensor::type32::CVelmoraNetSensor&>(s).device_index() != -1;
    default:
      return false;
  }
}

}  // namespace

UsbModelRig::UsbModelRig(const ModelProfile& profile)
    : profile_(profile),
      bus_(std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock())),
      process_host_(bus_) {
  sim::registry::RegisterBuiltInSimulators(registry_);
  entry_ = registry_.Find(profile_.simulator);
  print_ = sim::frame_pair::GeneratedPrint(profile_.print_width, profile_.print_height, kRigSeed);
  Replug();
}

UsbModelRig::~UsbModelRig() { Close(); }

std::unique_ptr<sensor::CFingerprintSensor> UsbModelRig::CreateModel() {
  auto manager = platform::usb::DeviceManager::Create(bus_);
  switch (profile_.type) {
    case 1:
      return std::make_unique<sensor::type1::CVelmoraSensor>(0);
    case 2:
      return sensor::type2::CreateVelmoraSensor2(0, nullptr, manager);
    case 3:
      return sensor::type3::CreateVelmoraSensor3(0, nullptr, manager);
    case 4:
      return sensor::type4::CreateVelmoraSensor4(0, nullptr, manager);
    case 5:
      return sensor::type5::CreateVelmoraSensor5(0, nullptr, manager);
    case 6:
      return std::make_unique<sensor::type6::CVelmoraSensor6>(0, nullptr, manager);
    case 7:
      return sensor::type7::CreateVelmoraSensor7(0, nullptr, manager);
    case 32:
      // The process's HID host, which serves this bus: like a system's HID
      // driver it is the one host of the bus, shared with the scanner API's
      // own opens. A second host would find the scanner claimed by the first.
      return std::make_unique<sensor::type32::CVelmoraNetSensor>(0);
    default:
      return nullptr;
  }
}

bool UsbModelRig::Open() {
  Close();
  if (!device_) return false;
  sensor_ = CreateModel();
  if (sensor_ && !Opened(profile_.type, *sensor_)) sensor_.reset();
  return sensor_ != nullptr;
}

void UsbModelRig::Close() { sensor_.reset(); }

void UsbModelRig::PlaceFinger(bool on) {
  finger_on_ = on;
  if (!device_ || !entry_ || !entry_->place_finger) return;
  (void)entry_->place_finger(*device_, on ? print_ : std::nullopt);
}

bool UsbModelRig::InjectImageFault(platform::usb::FaultKind fault, int skip, int times) {
  platform::usb::FaultRule rule = platform::usb::FaultRule::OnBulk(profile_.image_endpoint, fault);
  rule.skip = skip;
  rule.times = times;
  // A few bytes of every transfer: short of a frame and of a HID report.
  rule.short_length = 8;
  bus_->InjectFault(device_id_, rule);
  return true;
}

bool UsbModelRig::InjectGarbageAnswers() {
  platform::usb::FaultRule bulk;
  bulk.kind = platform::usb::RequestKind::kBulkIn;
  bulk.fault = platform::usb::FaultKind::kGarbage;
  bulk.times = -1;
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

void UsbModelRig::ClearFaults() { bus_->ClearFaults(); }

bool UsbModelRig::Unplug() {
  if (!device_) return false;
  const bool pulled = bus_->Unplug(device_id_);
  device_.reset();
  return pulled;
}

void UsbModelRig::Replug() {
  if (device_ || !entry_) return;
  device_ =
      registry_.Create(profile_.simulator, {.clock = nullptr, .serial = {}, .seed = kRigSeed});
  if (!device_) return;
  device_id_ = bus_->Plug(device_);
  PlaceFinger(finger_on_);
}

uint64_t UsbModelRig::DeviceRequests() const { return bus_->TotalRequests(); }

}  // namespace scanner_api::conformance

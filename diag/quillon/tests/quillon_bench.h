// A Quillon device on the simulated bus in front of the virtual camera
// module's diagnosis view, with its diagnosis files going to a private
// temporary folder and its console lines kept.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diag/common/tests/temp_folder.h"
#include "diag/quillon/trailer_model_device.h"
#include "platform/clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "sim/camera_module/camera_module_device.h"
#include "sim/camera_module/camera_module_geometry.h"
#include "sim/camera_module/test_print.h"

namespace diag::quillon {

inline constexpr const char* kTestSystemText = "  system text of the test\r\n";

class QuillonBench {
 public:
  explicit QuillonBench(platform::Clock& clock)
      : bus_(std::make_shared<platform::usb::SimulatedBus>(clock)),
        manager_(platform::usb::DeviceManager::Create(bus_)) {}

  // Plugs a module (the striped print unless prints are given).
  std::shared_ptr<sim::camera_module::CameraModuleDevice> Plug(
      sim::camera_module::CameraModuleOptions options,
      std::vector<sim::fingerprint::Impression> prints = {}) {
    if (prints.empty()) {
      const bool type3 = options.type == sim::camera_module::ModuleType::kType3;
      prints.push_back(
          sim::camera_module::StripedPrint(type3 ? 260 : sim::camera_module::kOutputWidth,
                                           type3 ? 340 : sim::camera_module::kOutputHeight));
    }
    auto module = std::make_shared<sim::camera_module::CameraModuleDevice>(std::move(prints),
                                                                           std::move(options));
    ids_.push_back(bus_->Plug(module));
    return module;
  }

  // A device of `Model` at `index`, set up to collect into the folder;
  // opened unless told otherwise.
  template <typename Model>
  std::unique_ptr<Model> Make(int index = 0, bool open = true) {
    auto device = std::make_unique<Model>(manager_);
    device->SetDeviceIndex(index);
    QuillonCollectionSettings settings;
    settings.folder = folder_.Path();
    settings.console = [this](std::string_view text) { console_ += text; };
    settings.system_text = [] { return std::string(kTestSystemText); };
    if (drivers_) settings.drivers = [this] { return *drivers_; };
    device->SetCollectionSettings(std::move(settings));
    if (open && device->Open() == nullptr) return nullptr;
    return device;
  }

  std::string Path(const std::string& name) const { return folder_.Path() + "/" + name; }

  platform::usb::SimulatedBus& bus() { return *bus_; }
  const std::shared_ptr<platform::usb::DeviceManager>& manager() const { return manager_; }
  const std::vector<platform::usb::DeviceId>& ids() const { return ids_; }
  const std::string& folder() const { return folder_.Path(); }
  std::string& console() { return console_; }
  // Unset: the drivers the bus's devices declare.
  std::optional<std::vector<DriverEntry>>& drivers() { return drivers_; }

 private:
  std::shared_ptr<platform::usb::SimulatedBus> bus_;
  std::shared_ptr<platform::usb::DeviceManager> manager_;
  std::vector<platform::usb::DeviceId> ids_;
  diag::testing::TempFolder folder_;
  std::string console_;
  std::optional<std::vector<DriverEntry>> drivers_;
};

}  // namespace diag::quillon

// The camera-module scanners in the simulator registry.
#include "platform/usb/kit_usb_ids.h"
#include "sim/camera_module/camera_module_device.h"
#include "sim/camera_module/camera_module_geometry.h"
#include "sim/frame_pair/generated_print.h"
#include "sim/registry/simulator_registry.h"

namespace sim::camera_module {
namespace {

// Captures a model's defaults function and print size by value, so the returned factory can
// outlive this call. The defaults are fetched anew for each device, so one device's serial or seed
// does not carry over to the next.
sim::registry::SimulatorFactory FactoryOf(CameraModuleOptions (*defaults)(), int width,
                                          int height) {
  return [defaults, width, height](const sim::registry::SimulatorOptions& o)
             -> std::shared_ptr<platform::usb::VirtualDevice> {
    auto print = sim::frame_pair::GeneratedPrint(width, height, o.seed);
    // A failed print generation gives a null device, which the caller has to check for.
    if (!print) return nullptr;
    CameraModuleOptions options = defaults();
    // A serial from the caller is used unchanged; the device number plays a part only when none
    // was given.
    options.serial =
        o.serial.empty() ? sim::registry::Numbered(options.serial, o.number) : o.serial;
    options.seed = o.seed;
    std::vector<sim::fingerprint::Impression> prints;
    prints.push_back(std::move(*print));
    return std::make_shared<CameraModuleDevice>(std::move(prints), std::move(options));
  };
}

}  // namespace

// The names are the keys that registry.Find takes, so renaming one breaks lookups.
void RegisterCameraModuleSimulators(sim::registry::SimulatorRegistry& registry) {
  registry.Add({"type2", 1003, platform::usb::kKitProductType2,
                "Velmora Tq2: camera module, keystone prism, 640 x 480 frames",
                FactoryOf(&Type2Options, kOutputWidth, kOutputHeight), PlaceCameraModuleFinger});
  // Type 3 prints must be 260 x 340 to match the output of Type3Geometry; the other two use 288 x
  // 320.
  registry.Add({"type3", 1004, platform::usb::kKitProductType3,
                "Quillon Oxel: camera module, 784-byte raw rows, poll pipe",
                FactoryOf(&Type3Options, 260, 340), PlaceCameraModuleFinger});
  registry.Add({"type4", 1006, platform::usb::kKitProductType4,
                "Velmora Tq4: camera module, half-resolution picture, 656-byte raw rows",
                FactoryOf(&Type4Options, kOutputWidth, kOutputHeight), PlaceCameraModuleFinger});
}

}  // namespace sim::camera_module

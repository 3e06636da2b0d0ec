// The network scanner in the simulator registry.
#include "sim/type32/type32_simulator.h"

#include <optional>

#include "sim/registry/simulator_registry.h"
#include "sim/type32/net_scanner_device.h"

namespace sim::type32 {
namespace {

bool PlaceNetFinger(platform::usb::VirtualDevice& device,
                    std::optional<sim::fingerprint::Impression> print) {
  auto* scanner = dynamic_cast<NetScannerDevice*>(&device);
  if (scanner == nullptr) return false;
  if (!print) {
    scanner->LiftFinger();
    return true;
  }
  if (print->image.width() != kImageWidth || print->image.height() != kImageHeight) return false;
  scanner->PlaceFinger(std::move(print->image));
  return true;
}

}  // namespace

void RegisterType32Simulator(sim::registry::SimulatorRegistry& registry) {
  registry.Add({"type32", 1010, kProductId,
                "Quillon network scanner: HID commands, 320 x 480 images",
                [](const sim::registry::SimulatorOptions& o)
                    -> std::shared_ptr<platform::usb::VirtualDevice> {
                  NetScannerConfig config;
                  if (!o.serial.empty()) config.serial = o.serial;
                  return std::make_shared<NetScannerDevice>(std::move(config));
                },
                PlaceNetFinger});
}

}  // namespace sim::type32

// The network scanner in the simulator registry.
#include "sim/type32/type32_simulator.h"

#include <optional>

#include "sim/registry/simulator_registry.h"
#include "sim/type32/net_scanner_device.h"

namespace sim::type32 {
namespace {

// Makes the scanner available by name: the registered entry pairs a factory, which builds a
// configured NetScannerDevice, with this function, which puts a print on such a device or lifts
// it. The function answers false for a device of another type, and treats an absent print as a
// lifted finger.
bool PlaceNetFinger(platform::usb::VirtualDevice& device,
                    std::optional<sim::fingerprint::Impression> print) {
  auto* scanner = dynamic_cast<NetScannerDevice*>(&device);
  if (scanner == nullptr) return false;
  if (!print) {
    scanner->LiftFinger();
    return true;
  }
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
                  // The ID the kit reads is device text A followed by text B.
                  config.serial = sim::registry::Numbered(config.serial, o.number);
                  config.text_b = sim::registry::Numbered(config.text_b, o.number);
                  // An explicit serial replaces the numbered one, so this must come after the
                  // numbering; text B keeps its number either way.
                  if (!o.serial.empty()) config.serial = o.serial;
                  config.noise_seed = o.seed;
                  return std::make_shared<NetScannerDevice>(std::move(config));
                },
                PlaceNetFinger});
}

}  // namespace sim::type32

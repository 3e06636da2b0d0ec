// The first-generation scanner in the simulator registry.
#include "sim/fingerprint/pressed_print.h"
#include "sim/frame_pair/generated_print.h"
#include "sim/registry/simulator_registry.h"
#include "sim/type1/type1_device.h"

namespace sim::type1 {

namespace {

bool PlaceType1Finger(platform::usb::VirtualDevice& device,
                      std::optional<sim::fingerprint::Impression> print) {
  auto* type1 = dynamic_cast<Type1Device*>(&device);
  if (type1 == nullptr) return false;
  // A print from outside comes in its scanner's gray range; this sensor
  // shows a pressed finger's ridges at its own contrast.
  if (print) *print = sim::fingerprint::PressedOnPlaten(std::move(*print));
  type1->SetPrint(print ? std::optional(std::move(print->image)) : std::nullopt);
  return true;
}

}  // namespace

void RegisterType1Simulator(sim::registry::SimulatorRegistry& registry) {
  registry.Add({"type1", 1002, kProductId,
                "Velmora Sensor: first-generation EZ-USB scanner, 280 x 320 images",
                [](const sim::registry::SimulatorOptions& o)
                    -> std::shared_ptr<platform::usb::VirtualDevice> {
                  auto print = sim::frame_pair::GeneratedPrint(280, 320, o.seed);
                  if (!print) return nullptr;
                  Type1Options options;
                  options.serial = o.serial.empty()
                                       ? sim::registry::Numbered(options.serial, o.number)
                                       : o.serial;
                  options.seed = o.seed;
                  return std::make_shared<Type1Device>(std::move(print->image), std::move(options));
                },
                PlaceType1Finger});
}

}  // namespace sim::type1

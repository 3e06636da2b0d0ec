// The type-7 scanner in the simulator registry.
#include "sim/frame_pair/generated_print.h"
#include "sim/registry/simulator_registry.h"
#include "sim/type7/type7_device.h"

namespace sim::type7 {

void RegisterType7Simulator(sim::registry::SimulatorRegistry& registry) {
  registry.Add({"type7", 1008, kProductId, "Quillon Treff 2: frame-pair scanner, 1240 x 422 frames",
                [](const sim::registry::SimulatorOptions& o)
                    -> std::shared_ptr<platform::usb::VirtualDevice> {
                  auto print = sim::frame_pair::GeneratedPrint(kViewWidth, kViewHeight, o.seed);
                  if (!print) return nullptr;
                  FramePairConfig config = Type7Config();
                  if (!o.serial.empty()) config.serial = o.serial;
                  config.seed = o.seed;
                  return std::make_shared<Type7Device>(
                      std::move(*print), std::move(config),
                      o.clock ? *o.clock : platform::SystemClock());
                },
                sim::frame_pair::PlaceFramePairFinger});
}

}  // namespace sim::type7

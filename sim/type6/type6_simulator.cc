// The type-6 scanner in the simulator registry.
#include "sim/frame_pair/generated_print.h"
#include "sim/registry/simulator_registry.h"
#include "sim/type6/type6_device.h"

namespace sim::type6 {

// Registers a factory that turns the common simulator options into a new type-6 device, with a
// print generated from the seed at the host's output size and the default options adjusted by
// number, serial and seed.
void RegisterType6Simulator(sim::registry::SimulatorRegistry& registry) {
  registry.Add(
      {"type6", 1007, kProductId, "Quillon Oxel2: frame-pair scanner, 640 x 480 negatives",
       [](const sim::registry::SimulatorOptions& o)
           -> std::shared_ptr<platform::usb::VirtualDevice> {
         auto print = sim::frame_pair::GeneratedPrint(kOutputWidth, kOutputHeight, o.seed);
         // Without a generated print there is nothing to show, so the caller gets a null device.
         if (!print) return nullptr;
         Type6Options options = Type6DefaultOptions();
         if (o.number > 1) {
           options.config.serial = sim::registry::Numbered(options.config.serial, o.number);
           options.config.id_block =
               Type6IdBlock(sim::registry::Numbered(kIdAfterChange, o.number));
         }
         // Applied after the numbering, so an explicit serial replaces the numbered one while the
         // ID block keeps its number.
         if (!o.serial.empty()) options.config.serial = o.serial;
         options.config.seed = o.seed;
         return std::make_shared<Type6Device>(std::move(*print), std::move(options),
                                              o.clock ? *o.clock : platform::SystemClock());
       },
       sim::frame_pair::PlaceFramePairFinger});
}

}  // namespace sim::type6

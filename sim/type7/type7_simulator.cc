// The type-7 scanner in the simulator registry.
#include "sim/frame_pair/generated_print.h"
#include "sim/registry/simulator_registry.h"
#include "sim/type7/type7_device.h"
#include "sim/vendor_device/device_identity.h"

namespace sim::type7 {

// Registers a factory that builds a separate device on each call, with a print sized to the whole
// view. It returns null when no print could be generated.
void RegisterType7Simulator(sim::registry::SimulatorRegistry& registry) {
  registry.Add(
      {"type7", 1008, kProductId, "Quillon Treff 2: frame-pair scanner, 1240 x 422 frames",
       [](const sim::registry::SimulatorOptions& o)
           -> std::shared_ptr<platform::usb::VirtualDevice> {
         auto print = sim::frame_pair::GeneratedPrint(kViewWidth, kViewHeight, o.seed);
         if (!print) return nullptr;
         FramePairConfig config = Type7Config();
         if (o.number > 1) {
           // The ID the kit reads is the ID block's text, the serial.
           config.serial = sim::registry::Numbered(config.serial, o.number);
           config.id_block = sim::vendor_device::DeviceIdentity::MakeIdBlock({{0, config.serial}});
         }
         // Applied after the numbering, so an explicit serial replaces the numbered one in
         // config.serial.
         if (!o.serial.empty()) config.serial = o.serial;
         // Must be set before the device is constructed, because MakeScene copies the seed into
         // the scene there. Print and scene thus share one seed.
         config.seed = o.seed;
         return std::make_shared<Type7Device>(std::move(*print), std::move(config),
                                              o.clock ? *o.clock : platform::SystemClock());
       },
       sim::frame_pair::PlaceFramePairFinger});
}

}  // namespace sim::type7

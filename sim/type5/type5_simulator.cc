// The type-5 scanner in the simulator registry.
#include "sim/frame_pair/frame_pair_device.h"
#include "sim/frame_pair/generated_print.h"
#include "sim/registry/simulator_registry.h"
#include "sim/type5/type5_device.h"
#include "sim/vendor_device/device_identity.h"

namespace sim::type5 {

void RegisterType5Simulator(sim::registry::SimulatorRegistry& registry) {
  // The factory captures nothing: each call builds its own print and options from o, so two
  // scanners share neither.
  registry.Add(
      {"type5", 1005, kProductId, "Quillon Treff: frame-pair scanner, 896 x 432 frames",
       [](const sim::registry::SimulatorOptions& o)
           -> std::shared_ptr<platform::usb::VirtualDevice> {
         // The print is made at the output image's size, and the same seed goes into the device's
         // config below. Without a print there is no device.
         auto print = sim::frame_pair::GeneratedPrint(kOutputWidth, kOutputHeight, o.seed);
         if (!print) return nullptr;
         Type5Options options;
         if (o.number > 1) {
           // The ID the kit reads is the ID block's text, the serial.
           options.config.serial = sim::registry::Numbered(options.config.serial, o.number);
           // This must follow the numbering, because the block is made from the new serial.
           // Scanner number 1 keeps the default serial and block.
           options.config.id_block =
               sim::vendor_device::DeviceIdentity::MakeIdBlock({{0, options.config.serial}});
         }
         if (!o.serial.empty()) options.config.serial = o.serial;
         options.config.seed = o.seed;
         return std::make_shared<Type5Device>(std::move(*print), std::move(options),
                                              o.clock ? *o.clock : platform::SystemClock());
       },
       sim::frame_pair::PlaceFramePairFinger});
}

}  // namespace sim::type5

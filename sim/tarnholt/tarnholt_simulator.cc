// Registration of the Tarnholt models with the simulator registry.
#include "sim/registry/simulator_registry.h"
#include "sim/tarnholt/tarnholt_device.h"
#include "sim/tarnholt/tarnholt_personality.h"

namespace sim::tarnholt {

// The loop variable is copied into product_id because the factory runs later, when the registry
// creates a device, and captures that id by value.
void RegisterTarnholtSimulators(sim::registry::SimulatorRegistry& registry) {
  for (const TarnholtModel& model : kTarnholtModels) {
    const uint16_t product_id = model.product_id;
    registry.Add({model.name, 0, product_id,
                  std::string("virtual second-family scanner (") + model.class_name + ")",
                  [product_id](const sim::registry::SimulatorOptions& o) {
                    // Each model as it leaves the factory (page, name, gains).
                    TarnholtOptions options = PersonalityOptions(product_id);
                    // The USB serial and the identity's serial are numbered alike, so the two
                    // places a host can read them stay consistent. An explicit serial replaces
                    // both afterwards and gets no number: "TH-9" with number 1 stays "TH-9".
                    options.serial = sim::registry::Numbered(options.serial, o.number);
                    options.identity.serial =
                        sim::registry::Numbered(options.identity.serial, o.number);
                    if (!o.serial.empty()) {
                      options.serial = o.serial;
                      options.identity.serial = o.serial;
                    }
                    return std::make_shared<TarnholtDevice>(std::move(options));
                  },
                  nullptr});
  }
}

}  // namespace sim::tarnholt

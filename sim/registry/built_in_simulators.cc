#include "sim/registry/built_in_simulators.h"

namespace sim::registry {

int RegisterBuiltInSimulators(SimulatorRegistry& registry) {
  const size_t before = registry.Entries().size();
  // Each model's simulator adds one line here, in the order of the public
  // type codes, e.g.:
  //   RegisterType5Simulator(registry);
  (void)registry;
  return static_cast<int>(registry.Entries().size() - before);
}

}  // namespace sim::registry

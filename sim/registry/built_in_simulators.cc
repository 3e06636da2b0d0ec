#include "sim/registry/built_in_simulators.h"

#include "sim/camera_module/camera_module_device.h"
#include "sim/tarnholt/tarnholt_device.h"
#include "sim/type1/type1_device.h"
#include "sim/type32/type32_simulator.h"
#include "sim/type5/type5_device.h"
#include "sim/type6/type6_device.h"
#include "sim/type7/type7_device.h"

namespace sim::registry {

int RegisterBuiltInSimulators(SimulatorRegistry& registry) {
  const size_t before = registry.Entries().size();
  // Each model's simulator adds one line here, in the order of the public
  // type codes, e.g.:
  //   RegisterType5Simulator(registry);
  sim::type1::RegisterType1Simulator(registry);
  sim::camera_module::RegisterCameraModuleSimulators(registry);
  sim::type5::RegisterType5Simulator(registry);
  sim::type6::RegisterType6Simulator(registry);
  sim::type7::RegisterType7Simulator(registry);
  sim::type32::RegisterType32Simulator(registry);
  // The second family is driven only by the diagnosis program: type code 0.
  sim::tarnholt::RegisterTarnholtSimulators(registry);
  return static_cast<int>(registry.Entries().size() - before);
}

}  // namespace sim::registry

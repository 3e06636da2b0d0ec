// The one list of the virtual scanners this build contains.
//
// A model's simulator joins by adding its register call to
// built_in_simulators.cc and its library to this folder's CMakeLists.txt:
//
//   void RegisterType5Simulator(SimulatorRegistry& registry);  // in sim/type5
//   ...
//   RegisterType5Simulator(registry);                          // in the list
#pragma once

#include "sim/registry/simulator_registry.h"

namespace sim::registry {

// Adds every built-in simulator to `registry`; returns how many were added
// (a name already present is skipped).
int RegisterBuiltInSimulators(SimulatorRegistry& registry);

}  // namespace sim::registry

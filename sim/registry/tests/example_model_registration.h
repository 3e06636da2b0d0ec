// The register function a model's simulator library offers, shown with the
// walkthrough's scanner.
#pragma once

#include "sim/registry/simulator_registry.h"

namespace sim::registry::testing {

void RegisterTinyScannerSimulator(SimulatorRegistry& registry);

}  // namespace sim::registry::testing

// Registers the virtual network scanner ("type32") in a simulator registry.
#pragma once

namespace sim::registry {
class SimulatorRegistry;
}

namespace sim::type32 {

void RegisterType32Simulator(sim::registry::SimulatorRegistry& registry);

}  // namespace sim::type32

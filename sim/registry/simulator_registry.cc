#include "sim/registry/simulator_registry.h"

namespace sim::registry {

bool SimulatorRegistry::Add(SimulatorEntry entry) {
  if (entry.name.empty() || !entry.factory || Find(entry.name) != nullptr) return false;
  entries_.push_back(std::move(entry));
  return true;
}

const SimulatorEntry* SimulatorRegistry::Find(const std::string& name) const {
  for (const SimulatorEntry& e : entries_) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

std::vector<const SimulatorEntry*> SimulatorRegistry::FindByType(int type_code) const {
  std::vector<const SimulatorEntry*> found;
  for (const SimulatorEntry& e : entries_) {
    if (e.type_code == type_code) found.push_back(&e);
  }
  return found;
}

std::shared_ptr<platform::usb::VirtualDevice> SimulatorRegistry::Create(
    const std::string& name, const SimulatorOptions& options) const {
  const SimulatorEntry* entry = Find(name);
  return entry ? entry->factory(options) : nullptr;
}

}  // namespace sim::registry

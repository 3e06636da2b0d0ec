/*
 * Keeps the virtual scanner entries in one vector, in the order added, and finds them by linear
 * search. Add turns away a name Find already knows, so Create can pick a factory by name alone.
 */
#include "sim/registry/simulator_registry.h"

namespace sim::registry {

std::string Numbered(std::string_view text, int number) {
  std::string result(text);
  if (number <= 1) return result;
  // For "VLM1-000001x" and 2, end stops after the 1 and begin after the dash: the width is 6, and
  // only that run becomes 000002.
  size_t end = result.size();
  while (end > 0 && (result[end - 1] < '0' || result[end - 1] > '9')) --end;
  size_t begin = end;
  while (begin > 0 && result[begin - 1] >= '0' && result[begin - 1] <= '9') --begin;
  std::string digits = std::to_string(number);
  if (begin == end) return result + "-" + digits;
  const size_t width = end - begin;
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return result.replace(begin, width, digits);
}

bool SimulatorRegistry::Add(SimulatorEntry entry) {
  if (entry.name.empty() || !entry.factory || Find(entry.name) != nullptr) return false;
  entries_.push_back(std::move(entry));
  return true;
}

// The pointer leads into entries_, so a later Add that grows the vector leaves it dangling.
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

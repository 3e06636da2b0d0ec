// SimulatorRegistry: the virtual scanners this build contains, by name and
// type code, each with a factory that makes one device for a simulated bus.
// Tests, the Java demo's simulated scanners and the diagnosis program's
// simulate mode list and create devices through it, so they show exactly
// what is built.
//
// Registration is explicit: each model's simulator library offers a
// `Register...Simulator(SimulatorRegistry&)` function and
// `RegisterBuiltInSimulators` (built_in_simulators.h) calls them all. No
// static initialisers: a linker drops unreferenced objects of a static
// library, and with them any self-registration.
//
//   SimulatorRegistry registry;
//   RegisterBuiltInSimulators(registry);
//   for (const SimulatorEntry& e : registry.Entries()) ...;
//   auto device = registry.Create("type5", {.clock = &clock, .seed = 7});
//
// Thread-safety: fill the registry on one thread; afterwards the const
// members may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/usb/virtual_device.h"
#include "sim/fingerprint/impression.h"

namespace sim::registry {

// What a factory may be told about the device it makes.
struct SimulatorOptions {
  platform::Clock* clock = nullptr;  // the bus's clock; null: the system clock
  std::string serial;                // empty: the simulator's default
  uint64_t seed = 1;                 // prints, noise and scripts
  // Which device of its model this is, from 1. A later one carries its
  // number in its serial and ID (KXT-0001, KXT-0002, ...), so that several
  // devices of one model on a bus are told apart, as real scanners are; a
  // serial given above wins over the numbered one.
  int number = 1;
};

// `text` with its last run of digits replaced by `number`, zero-padded to the
// run's width ("KXT-0001", 2 gives "KXT-0002"); without digits, "-<number>"
// is appended. Number 1 or below gives `text` unchanged.
std::string Numbered(std::string_view text, int number);

using SimulatorFactory =
    std::function<std::shared_ptr<platform::usb::VirtualDevice>(const SimulatorOptions&)>;

// Puts a finger showing `print` on a device the entry's factory made, or
// takes the finger off (no print); false when the device cannot.
using FingerPlacer = std::function<bool(platform::usb::VirtualDevice& device,
                                        std::optional<sim::fingerprint::Impression> print)>;

struct SimulatorEntry {
  std::string name;  // short and unique, e.g. "type5"
  // The public scanner type code the model reports; 0 for a model only the
  // diagnosis program drives.
  int type_code = 0;
  uint16_t product_id = 0;
  std::string description;
  SimulatorFactory factory;
  // Empty for a model whose device takes no finger from outside.
  FingerPlacer place_finger = nullptr;
};

class SimulatorRegistry {
 public:
  // False (and nothing is added) when the name is taken, empty, or the
  // factory is missing.
  bool Add(SimulatorEntry entry);

  const std::vector<SimulatorEntry>& Entries() const { return entries_; }
  const SimulatorEntry* Find(const std::string& name) const;
  // Every simulator of one type code (a model may have variants).
  std::vector<const SimulatorEntry*> FindByType(int type_code) const;
  // A new device, or null for an unknown name.
  std::shared_ptr<platform::usb::VirtualDevice> Create(const std::string& name,
                                                       const SimulatorOptions& options) const;

 private:
  std::vector<SimulatorEntry> entries_;
};

}  // namespace sim::registry

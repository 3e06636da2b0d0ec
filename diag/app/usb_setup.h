// The USB host the program runs on: real scanners through libusb, bound as
// the diagnosis program's installation binds them, or a simulated bus with
// named virtual scanners plugged in (--simulate).
//
// Thread-safety: call once at start-up, before any device list is built.
#pragma once

#include <string>
#include <vector>

#include "platform/usb/binding_table.h"
#include "platform/usb/simulated_bus.h"

namespace diag::app {

// The kit's bindings with the Quillon models' ids under the CyUSB class,
// the only class that family reads, and every product of the Tarnholt
// vendor under the generic driver, the only class the Tarnholt family
// reads; the other rules stay.
platform::usb::BindingTable VestrelBindingTable();

// Makes libusb the process's host with VestrelBindingTable.
void UseRealScanners();

// Plugs one virtual scanner per name into `bus`: "dkr400", "dkr410" and
// "dkr500" (the Quillon models' diagnosis view) or a name of sim/registry
// ("tarnholt10", ...), each with its own serial number (1001, 1002, ... in
// the order given), so that no two leave diagnosis files of one name.
// Empty on success, else the reason (an unknown name plugs nothing).
std::string PlugSimulatedScanners(platform::usb::SimulatedBus& bus,
                                  const std::vector<std::string>& names);

// Makes a new simulated bus the process's host and plugs the named
// scanners into it.
std::string UseSimulatedScanners(const std::vector<std::string>& names);

}  // namespace diag::app

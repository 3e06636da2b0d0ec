// The USB host the program runs on: real scanners through libusb, bound as
// the diagnosis program's installation binds them, or a simulated bus with
// named virtual scanners plugged in (--simulate).
//
// Thread-safety: call once at start-up, before any device list is built.
#pragma once

#include <string>
#include <vector>

#include "platform/usb/binding_table.h"

namespace diag::app {

// The kit's bindings with the Quillon models' ids under the CyUSB class,
// the only class that family reads; the other rules stay.
platform::usb::BindingTable VestrelBindingTable();

// Makes libusb the process's host with VestrelBindingTable.
void UseRealScanners();

// Makes a simulated bus the process's host and plugs one virtual scanner
// per name (registry names of sim/registry). Empty on success, else the
// reason (an unknown name plugs nothing).
std::string UseSimulatedScanners(const std::vector<std::string>& names);

}  // namespace diag::app

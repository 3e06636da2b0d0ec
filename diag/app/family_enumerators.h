// The process-wide table of device-family enumerators that every device
// list runs. Each family adds its enumerator once (adding one that the table
// already holds changes nothing), so the table grows only the first time a
// device list is built and keeps the order in which the families came:
// Quillon, then Tarnholt. It is never emptied.
//
// This table lives apart from the device list so that a family's
// registration function can reach it without the family depending on the
// program's side.
//
// Thread-safety: a lock guards the table; any thread may add or read.
#pragma once

#include <memory>
#include <vector>

#include "diag/common/is_device_control.h"

namespace diag {

using ISDeviceVector = std::vector<std::unique_ptr<ISDeviceControl>>;

// Appends the device objects of one family to `devices`; 0 on success.
using ISFamilyEnumerator = int (*)(ISDeviceVector& devices);

// Adds `enumerator` at the end of the table unless it is held already (or
// null); true when it was added.
bool AddFamilyEnumerator(ISFamilyEnumerator enumerator);

// A copy of the table, in order.
std::vector<ISFamilyEnumerator> FamilyEnumerators();

}  // namespace diag

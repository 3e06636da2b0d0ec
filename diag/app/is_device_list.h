// ISDeviceList: the diagnosis program's one way to the scanners of both
// families. It runs the family enumerators of the process-wide table
// (family_enumerators.h), owns the device objects they make, and carries the
// table that turns command names into command codes.
//
// The program makes one list per "Create Log" run: built, enumerated once,
// its devices used one after the other, then destroyed with every device.
//
//   ISDeviceList list;
//   for (int i = 0; i < list.Enumerate(); ++i) Use(*list.Devices()[i]);
//
// The list's address is the owner word its user acquires devices with
// (OwnerWord), a full pointer-wide value.
//
// Thread-safety: one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "diag/app/family_enumerators.h"
#include "diag/common/is_command.h"

namespace diag {

class ISDeviceList {
 public:
  // Registers the families' enumerators (once per process) and fills the
  // name table.
  ISDeviceList();
  ~ISDeviceList();
  ISDeviceList(const ISDeviceList&) = delete;
  ISDeviceList& operator=(const ISDeviceList&) = delete;

  // Releases the devices of an earlier run, then runs every enumerator of
  // the table in order; the number of device objects now in the list.
  int Enumerate();
  // Deletes every device object and empties the list.
  void ReleaseDevices();

  const ISDeviceVector& Devices() const { return devices_; }
  // The owner word for Acquire and Release: this list's address.
  uintptr_t OwnerWord() const { return reinterpret_cast<uintptr_t>(this); }

  // The code a command name stands for; nullopt for an unknown name.
  std::optional<kISDCommand> CommandCode(const std::string& name) const;
  const std::map<std::string, kISDCommand>& CommandNames() const { return command_names_; }

 private:
  ISDeviceVector devices_;
  std::map<std::string, kISDCommand> command_names_;
};

}  // namespace diag

#include "diag/app/is_device_list.h"

#include "diag/app/family_registration.h"
#include "diag/common/is_exception.h"

namespace diag {

ISDeviceList::ISDeviceList() {
  RegisterQuillonEnumerator();
  RegisterTarnholtFamily();
  for (const ISDCommandName& entry : ISDCommandNames())
    command_names_.emplace(std::string(entry.name), entry.code);
}

ISDeviceList::~ISDeviceList() { ReleaseDevices(); }

int ISDeviceList::Enumerate() {
  ReleaseDevices();
  for (ISFamilyEnumerator enumerator : FamilyEnumerators()) {
    // A family that fails part-way keeps what it found; the next family
    // still runs.
    try {
      enumerator(devices_);
    } catch (const CISException&) {
    }
  }
  return static_cast<int>(devices_.size());
}

void ISDeviceList::ReleaseDevices() {
  // Deleted one by one in list order, before the vector forgets them, so a
  // device's destructor never sees a half-emptied list.
  for (std::unique_ptr<ISDeviceControl>& device : devices_) device.reset();
  devices_.clear();
}

std::optional<kISDCommand> ISDeviceList::CommandCode(const std::string& name) const {
  auto found = command_names_.find(name);
  if (found == command_names_.end()) return std::nullopt;
  return found->second;
}

}  // namespace diag

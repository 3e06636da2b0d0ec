// The second family's enumerator: one device object per attached Tarnholt
// scanner, found among the present interfaces of the generic driver's class
// (kGuidWinUsbScanners) by product id; the vendor id is not examined.
//
//   product id  model class          product id  model class
//   0x1010      CDeviceTarnholt10    0x1024      CDeviceTarnholtF
//   0x1013      CDeviceTarnholt10F   0x1026      CDeviceTarnholtG10
//   0x1014      CDeviceTarnholtD     0x1027      CDeviceTarnholtG1
//   0x1017      CDeviceTarnholtDF    0x1029      CDeviceTarnholtG10F
//
// A device's index is its interface's position among all present members
// of the class, the skipped ones (the kit's own scanners, unknown ids)
// included, so that the transport's Open(index) finds the same interface.
//
// Not re-entrant: it walks the transport's process-wide enumeration; the
// device list runs it on one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "diag/tarnholt/is_device_tarnholt.h"

namespace diag::tarnholt {

// The vendor id Tarnholt scanners carry. The enumerator never compares it
// (a scanner is known by its product id alone); a host binds the family's
// driver by it, so that the scanners appear among that driver's interfaces.
inline constexpr uint16_t kTarnholtVendorId = 0x2E8C;

struct TarnholtProduct {
  uint16_t product_id;
  const char* class_name;
};
inline constexpr TarnholtProduct kTarnholtProducts[] = {
    {0x1010, "CDeviceTarnholt10"}, {0x1013, "CDeviceTarnholt10F"},  {0x1014, "CDeviceTarnholtD"},
    {0x1017, "CDeviceTarnholtDF"}, {0x1024, "CDeviceTarnholtF"},    {0x1026, "CDeviceTarnholtG10"},
    {0x1027, "CDeviceTarnholtG1"}, {0x1029, "CDeviceTarnholtG10F"},
};

// Makes the model object of a known product id (null: skipped). The model
// classes plug in here; until then every known id gets the family base.
using TarnholtModelFactory = std::function<std::unique_ptr<ISDeviceTarnholt>(
    uint16_t product_id, std::shared_ptr<platform::usb::DeviceManager> manager)>;
std::unique_ptr<ISDeviceTarnholt> MakeTarnholtBase(
    uint16_t product_id, std::shared_ptr<platform::usb::DeviceManager> manager);

bool IsTarnholtProduct(int product_id);

// Appends one device per attached scanner (path and index set, not opened)
// and returns 0; the vector is unchanged when none is attached or the
// enumeration cannot start.
int EnumerateTarnholtDevices(
    std::vector<std::unique_ptr<ISDeviceControl>>& devices,
    std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::ProcessDeviceManager(),
    const TarnholtModelFactory& factory = MakeTarnholtBase);

}  // namespace diag::tarnholt

/*
 * Opens the enumeration, walks the interface indices upward and builds one device through the
 * factory for each product id found in the table, closing the enumeration on both ways out.
 */
#include "diag/tarnholt/tarnholt_enumerator.h"

#include <string>

#include "diag/common/result_codes.h"

namespace diag::tarnholt {

bool IsTarnholtProduct(int product_id) {
  for (const TarnholtProduct& p : kTarnholtProducts) {
    if (p.product_id == product_id) return true;
  }
  return false;
}

std::unique_ptr<ISDeviceTarnholt> MakeTarnholtBase(
    uint16_t /*product_id*/, std::shared_ptr<platform::usb::DeviceManager> manager) {
  return std::make_unique<ISDeviceTarnholt>(std::move(manager));
}

int EnumerateTarnholtDevices(std::vector<std::unique_ptr<ISDeviceControl>>& devices,
                             std::shared_ptr<platform::usb::DeviceManager> manager,
                             const TarnholtModelFactory& factory) {
  if (OpenWdmEnumerator(platform::usb::kGuidWinUsbScanners, manager) != kISOk) {
    CloseWdmEnumerator();
    return kISOk;
  }
  for (int index = 0;; ++index) {
    // Declared inside the loop so that each index starts from product id 0, which matches no table
    // entry; nothing carries over from the interface before.
    int vendor_id = 0;
    int product_id = 0;
    std::string path;
    const int found = GetUsbDeviceIds(index, &vendor_id, &product_id, &path);
    if (found == kISErrNoMoreItems || found == -1) break;
    if (!IsTarnholtProduct(product_id)) continue;  // the index still counts
    std::unique_ptr<ISDeviceTarnholt> device =
        factory ? factory(static_cast<uint16_t>(product_id), manager) : nullptr;
    // An empty factory and a factory that returns null both end here: the interface is skipped and
    // the walk goes on.
    if (device == nullptr) continue;
    device->SetDeviceUID(path);
    device->SetDeviceIndex(index);
    devices.push_back(std::move(device));
  }
  CloseWdmEnumerator();
  return kISOk;
}

}  // namespace diag::tarnholt

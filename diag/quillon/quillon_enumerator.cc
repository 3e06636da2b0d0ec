/*
 * Turns the devices of the CyUSB class into model objects. The walk maps a product id to a class,
 * the factory builds that class's object, and the object gets its path and index before the list
 * takes ownership. Open, the queries by index and close work on one shared enumeration, so their
 * order matters.
 */
#include "diag/quillon/quillon_enumerator.h"

#include "diag/quillon/frame_pair_model_device.h"
#include "diag/quillon/trailer_model_device.h"

namespace diag {

std::unique_ptr<ISDeviceQuillon> MakeQuillonDevice(
    quillon::QuillonClass cls, std::shared_ptr<platform::usb::DeviceManager> manager) {
  switch (cls) {
    case quillon::QuillonClass::kDkR400:
      return std::make_unique<CDeviceDkR400>(std::move(manager));
    case quillon::QuillonClass::kDkR410:
      return std::make_unique<CDeviceDkR410>(std::move(manager));
    case quillon::QuillonClass::kDkR500:
      return std::make_unique<CDeviceDkR500>(std::move(manager));
    case quillon::QuillonClass::kDkR550:
      return std::make_unique<CDeviceDkR550>(std::move(manager));
    case quillon::QuillonClass::kDkR600:
      return std::make_unique<CDeviceDkR600>(std::move(manager));
    case quillon::QuillonClass::kDkR700:
      return std::make_unique<CDeviceDkR700>(std::move(manager));
  }
  return nullptr;
}

int EnumerateQuillonDevices(QuillonDeviceList& list,
                            std::shared_ptr<platform::usb::DeviceManager> manager,
                            const QuillonFactory& factory) {
  if (OpenCyUsbEnumerator(manager) == kISOk) {
    // `i` also counts skipped entries: with a foreign product at 0 and a supported one at 1, the
    // first object appended gets index 1, not its position in `list`.
    for (int i = 0;; ++i) {
      int vendor_id = 0, product_id = 0;
      const int r = GetCyUsbDeviceInfo(i, &vendor_id, &product_id);
      // These two codes are the loop's sole exit; another failure skips just that index.
      if (r == kISErrNoMoreItems || r == -1) break;
      if (r != kISOk) continue;
      const auto cls = quillon::ClassOfProduct(static_cast<uint16_t>(product_id));
      if (!cls) continue;
      std::unique_ptr<ISDeviceQuillon> device = factory(*cls, manager);
      if (device == nullptr) continue;
      if (auto path = GetCyUsbDevicePath(i)) device->SetDeviceUID(*path);
      device->SetDeviceIndex(i);
      list.push_back(std::move(device));
    }
  }
  CloseCyUsbEnumerator();
  return kISOk;
}

}  // namespace diag

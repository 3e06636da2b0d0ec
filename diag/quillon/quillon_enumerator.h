// The Quillon family's enumerator: walks the devices of the CyUSB driver
// class and makes one model object per supported product id (the vendor id
// is not compared), with its device path and its index in the class's list.
// Indices whose ids cannot be read, and other products, get no object and do
// not end the walk; the shared enumeration object is released afterwards.
//
// Thread-safety: the enumeration object is process-wide; one enumerator
// walks at a time (the device list runs it).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "diag/quillon/is_device_quillon.h"
#include "diag/quillon/quillon_models.h"

namespace diag {

using QuillonDeviceList = std::vector<std::unique_ptr<ISDeviceControl>>;
// Makes the model object of a class; null for a class without one.
using QuillonFactory = std::function<std::unique_ptr<ISDeviceQuillon>(
    quillon::QuillonClass, std::shared_ptr<platform::usb::DeviceManager>)>;

// The models built so far: the DkR400, DkR410 and DkR500.
std::unique_ptr<ISDeviceQuillon> MakeQuillonDevice(
    quillon::QuillonClass cls, std::shared_ptr<platform::usb::DeviceManager> manager);

// Appends the devices found to `list`; 0 always (no enumeration object: no
// devices).
int EnumerateQuillonDevices(
    QuillonDeviceList& list,
    std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::ProcessDeviceManager(),
    const QuillonFactory& factory = MakeQuillonDevice);

}  // namespace diag

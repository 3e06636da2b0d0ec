// The sensor factory: which device class serves each internal scanner kind,
// and how the scanner API counts the devices it probes.
//
// BuiltInSensorFactory() has a row for every model of the model registry
// (sensor/registry); a kind without a row yields no sensor, so probing simply
// finds nothing of that kind. Tests swap the whole table
// (scanner_api/testing).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "sensor/fingerprint_sensor.h"

namespace scanner_api {

// The hot-plug module's hidden window, with which the USB models register
// their device handles for removal notifications; null while none runs.
using HotPlugWindow = void*;

struct SensorFactoryRow {
  int kind;
  // Constructs the kind's device class for device `index` among the present
  // devices of the kind.
  std::function<std::unique_ptr<sensor::CFingerprintSensor>(int index, HotPlugWindow window)>
      create;
};

using SensorFactoryTable = std::vector<SensorFactoryRow>;

// How many devices each probe tries.
struct DeviceCounts {
  // Present interfaces of both USB driver classes together.
  std::function<int()> scanner_usb;
  // Present HID devices with the vendor and product id.
  std::function<int(int vendor_id, int product_id)> hid;
};

// What probing works from: the factory table and the device counts.
struct ProbeSources {
  SensorFactoryTable factory;
  DeviceCounts counts;
};

// One row for each model of the built-in model registry.
SensorFactoryTable BuiltInSensorFactory();

// Device counts read from the process's device manager.
DeviceCounts SystemDeviceCounts();

// The object for device `index` of `kind`, when the kind has a row and the
// object reports its device opened; otherwise none (a constructed object is
// destroyed).
std::unique_ptr<sensor::CFingerprintSensor> CreateSensor(const SensorFactoryTable& factory,
                                                         int index, int kind, HotPlugWindow window);

}  // namespace scanner_api

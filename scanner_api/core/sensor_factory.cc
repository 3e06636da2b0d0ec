#include "scanner_api/core/sensor_factory.h"

#include "transport/device_enumeration.h"

namespace scanner_api {

SensorFactoryTable BuiltInSensorFactory() {
  // One row per model of the kit, added here as each model is built:
  //   {5,
  //    [](int index, HotPlugWindow window) {
  //      return std::make_unique<sensor::type5::CVelmoraSensor5>(index, window);
  //    },
  //    [](sensor::CFingerprintSensor& s) {
  //      return static_cast<sensor::type5::CVelmoraSensor5&>(s).DeviceOpened();
  //    }},
  // A kind without a row yields no sensor.
  return {};
}

DeviceCounts SystemDeviceCounts() {
  return DeviceCounts{
      .scanner_usb = [] { return transport::CountScannerUsbDevices(); },
      .hid = [](int vendor_id,
                int product_id) { return transport::CountHidDevices(vendor_id, product_id); },
  };
}

std::unique_ptr<sensor::CFingerprintSensor> CreateSensor(const SensorFactoryTable& factory,
                                                         int index, int kind,
                                                         HotPlugWindow window) {
  for (const SensorFactoryRow& row : factory) {
    if (row.kind != kind || !row.create) continue;
    std::unique_ptr<sensor::CFingerprintSensor> created = row.create(index, window);
    if (!created) return nullptr;
    if (row.device_opened && !row.device_opened(*created)) return nullptr;
    return created;
  }
  return nullptr;
}

}  // namespace scanner_api

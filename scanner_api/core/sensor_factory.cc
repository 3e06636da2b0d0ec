#include "scanner_api/core/sensor_factory.h"

#include "sensor/type32/velmora_net_sensor.h"
#include "sensor/type5/dk_u600_transport.h"
#include "transport/device_enumeration.h"
#include "transport/hid/velmora_hid_control.h"

namespace scanner_api {

SensorFactoryTable BuiltInSensorFactory() {
  // One row per model of the kit. A kind without a row yields no sensor.
  return {
      {5,
       [](int index, HotPlugWindow window) -> std::unique_ptr<sensor::CFingerprintSensor> {
         return sensor::type5::CreateVelmoraSensor5(
             index, static_cast<platform::usb::WindowHandle>(window));
       },
       [](sensor::CFingerprintSensor& s) {
         return static_cast<sensor::type5::CVelmoraSensor5&>(s).open_index() != -1;
       }},
      {32,
       [](int index, HotPlugWindow) -> std::unique_ptr<sensor::CFingerprintSensor> {
         return std::make_unique<sensor::type32::CVelmoraNetSensor>(index);
       },
       [](sensor::CFingerprintSensor& s) {
         return static_cast<sensor::type32::CVelmoraNetSensor&>(s).device_index() != -1;
       }},
  };
}

DeviceCounts SystemDeviceCounts() {
  return DeviceCounts{
      .scanner_usb = [] { return transport::CountScannerUsbDevices(); },
      .hid =
          [](int vendor_id, int product_id) {
            return transport::hid::CountHidDevices(static_cast<uint16_t>(vendor_id),
                                                   static_cast<uint16_t>(product_id));
          },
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

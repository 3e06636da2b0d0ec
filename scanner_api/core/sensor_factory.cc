#include "scanner_api/core/sensor_factory.h"

#include "sensor/type0/digent_sensor.h"
#include "sensor/type1/velmora_sensor.h"
#include "sensor/type2/velmora_sensor2.h"
#include "sensor/type3/velmora_sensor3.h"
#include "sensor/type4/velmora_sensor4.h"
#include "sensor/type32/velmora_net_sensor.h"
#include "sensor/type5/dk_u600_transport.h"
#include "sensor/type6/velmora_sensor6.h"
#include "sensor/type7/velmora_sensor7.h"
#include "transport/device_enumeration.h"
#include "transport/hid/velmora_hid_control.h"

namespace scanner_api {

SensorFactoryTable BuiltInSensorFactory() {
  // One row per model of the kit. A kind without a row yields no sensor.
  return {
      {0,
       [](int index, HotPlugWindow) -> std::unique_ptr<sensor::CFingerprintSensor> {
         return std::make_unique<sensor::type0::CDigentSensor>(index);
       },
       [](sensor::CFingerprintSensor& s) {
         return static_cast<sensor::type0::CDigentSensor&>(s).open_marker() != 0;
       }},
      {1,
       [](int index, HotPlugWindow) -> std::unique_ptr<sensor::CFingerprintSensor> {
         return std::make_unique<sensor::type1::CVelmoraSensor>(index);
       },
       [](sensor::CFingerprintSensor& s) {
         return static_cast<sensor::type1::CVelmoraSensor&>(s).open_marker() != 0;
       }},
      {2,
       [](int index, HotPlugWindow window) -> std::unique_ptr<sensor::CFingerprintSensor> {
         return sensor::type2::CreateVelmoraSensor2(
             index, static_cast<platform::usb::WindowHandle>(window));
       },
       [](sensor::CFingerprintSensor& s) {
         return static_cast<sensor::type2::CVelmoraSensor2&>(s).device_index() != -1;
       }},
      {3,
       [](int index, HotPlugWindow window) -> std::unique_ptr<sensor::CFingerprintSensor> {
         return sensor::type3::CreateVelmoraSensor3(
             index, static_cast<platform::usb::WindowHandle>(window));
       },
       [](sensor::CFingerprintSensor& s) {
         return static_cast<sensor::type3::CVelmoraSensor3&>(s).open_index() != -1;
       }},
      {4,
       [](int index, HotPlugWindow window) -> std::unique_ptr<sensor::CFingerprintSensor> {
         return sensor::type4::CreateVelmoraSensor4(
             index, static_cast<platform::usb::WindowHandle>(window));
       },
       [](sensor::CFingerprintSensor& s) {
         return static_cast<sensor::type4::CVelmoraSensor4&>(s).device_index() != -1;
       }},
      {5,
       [](int index, HotPlugWindow window) -> std::unique_ptr<sensor::CFingerprintSensor> {
         return sensor::type5::CreateVelmoraSensor5(
             index, static_cast<platform::usb::WindowHandle>(window));
       },
       [](sensor::CFingerprintSensor& s) {
         return static_cast<sensor::type5::CVelmoraSensor5&>(s).open_index() != -1;
       }},
      {6,
       [](int index, HotPlugWindow window) -> std::unique_ptr<sensor::CFingerprintSensor> {
         return std::make_unique<sensor::type6::CVelmoraSensor6>(
             index, static_cast<platform::usb::WindowHandle>(window));
       },
       [](sensor::CFingerprintSensor& s) {
         return static_cast<sensor::type6::CVelmoraSensor6&>(s).opened_index() != -1;
       }},
      {7,
       [](int index, HotPlugWindow window) -> std::unique_ptr<sensor::CFingerprintSensor> {
         return sensor::type7::CreateVelmoraSensor7(
             index, static_cast<platform::usb::WindowHandle>(window));
       },
       [](sensor::CFingerprintSensor& s) {
         return static_cast<sensor::type7::CVelmoraSensor7&>(s).open_index() != -1;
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

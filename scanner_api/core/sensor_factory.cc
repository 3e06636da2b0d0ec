/*
 * Turns the model registry into a table of per-kind constructors, supplies the device counts for
 * probing, and builds a single opened sensor from such a table.
 */
#include "scanner_api/core/sensor_factory.h"

#include "sensor/registry/built_in_models.h"
#include "transport/device_enumeration.h"
#include "transport/hid/velmora_hid_control.h"

namespace scanner_api {

SensorFactoryTable BuiltInSensorFactory() {
  SensorFactoryTable table;
  for (const sensor::registry::ModelDescriptor& model :
       sensor::registry::BuiltInModels().Entries()) {
    // The lambda below captures this copy by value, so a table row does not refer back to the
    // registry entry.
    sensor::registry::ModelFactory factory = model.factory;
    table.push_back({model.kind, [factory](int index, HotPlugWindow window) {
                       return factory({.index = index,
                                       .window = static_cast<platform::usb::WindowHandle>(window),
                                       .manager = nullptr});
                     }});
  }
  return table;
}

DeviceCounts SystemDeviceCounts() {
  return DeviceCounts{
      .scanner_usb = [] { return transport::CountScannerUsbDevices(); },
      .hid =
          [](int vendor_id, int product_id) {
            // Ids are narrowed to 16 bits, so higher bits are dropped: 0x12345 would be counted as
            // 0x2345.
            return transport::hid::CountHidDevices(static_cast<uint16_t>(vendor_id),
                                                   static_cast<uint16_t>(product_id));
          },
  };
}

std::unique_ptr<sensor::CFingerprintSensor> CreateSensor(const SensorFactoryTable& factory,
                                                         int index, int kind,
                                                         HotPlugWindow window) {
  for (const SensorFactoryRow& row : factory) {
    // Calling an empty std::function throws, so a row without `create` is passed over and a later
    // row of the same kind can still serve.
    if (row.kind != kind || !row.create) continue;
    std::unique_ptr<sensor::CFingerprintSensor> created = row.create(index, window);
    // The first usable row decides: if its device did not open, later rows of that kind are not
    // tried.
    if (!created || !created->DeviceOpened()) return nullptr;
    return created;
  }
  return nullptr;
}

}  // namespace scanner_api

#include "sensor/type1/first_gen_driver_table.h"

#include <mutex>

#include "transport/ezusb/first_gen_capture.h"

namespace sensor::type1 {

const FirstGenDriverTable& FillFirstGenDriverTable() {
  // One table per process, as the driver is one per process. Sensors built
  // on several threads at once would otherwise write it together.
  static FirstGenDriverTable table;
  static std::once_flag filled;
  std::call_once(filled, [] {
    namespace ez = transport::ezusb;
    table.open_by_index = ez::OpenEzusbDevice;
    table.open_first = ez::OpenFirstEzusbDevice;
    table.close = ez::CloseEzusbDevice;
    table.set_capture = ez::EzusbSetCapture;
    table.write_register = ez::EzusbWriteRegister;
    table.read_device_info = ez::EzusbReadDeviceInfo;
    table.read_id_block = ez::EzusbReadIdBlock;
    table.capture_image = ez::EzusbCaptureImage;
  });
  return table;
}

}  // namespace sensor::type1

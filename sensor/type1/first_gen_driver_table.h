// The process-wide table of driver functions of the first-generation
// scanner. The type-1 model calls its device only through this table, which
// its constructor fills with the EZ-USB access functions.
//
// The table is filled once per process, however many sensors are built on
// however many threads at once; after that it is only read.
//
// Thread-safety: FillFirstGenDriverTable may race with itself; the table it
// returns is immutable.
#pragma once

#include <cstdint>
#include <span>

#include "transport/ezusb/ezusb_device_access.h"
#include "transport/ezusb/first_gen_capture.h"

namespace sensor::type1 {

using transport::ezusb::DeviceHandle;

struct FirstGenDriverTable {
  DeviceHandle (*open_by_index)(int index) = nullptr;
  DeviceHandle (*open_first)() = nullptr;
  bool (*close)(DeviceHandle handle) = nullptr;
  bool (*set_capture)(DeviceHandle handle, uint16_t value) = nullptr;
  bool (*write_register)(DeviceHandle handle, uint8_t reg, uint8_t value) = nullptr;
  bool (*read_device_info)(DeviceHandle handle,
                           std::span<uint8_t, transport::ezusb::kDeviceInfoSize> buffer) = nullptr;
  bool (*read_id_block)(DeviceHandle handle,
                        std::span<uint8_t, transport::ezusb::kIdBlockSize> buffer) = nullptr;
  // `stop` is asked between the capture's requests (empty: never); `clock`
  // times the device's answers.
  int (*capture_image)(DeviceHandle handle, std::span<uint8_t> image,
                       const transport::ezusb::CaptureStop& stop, platform::Clock& clock) = nullptr;
};

// Fills the table with the EZ-USB access functions (once) and returns it.
const FirstGenDriverTable& FillFirstGenDriverTable();

}  // namespace sensor::type1

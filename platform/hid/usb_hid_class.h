// HID over USB as the simulated HID host and device speak it on the
// simulated bus: the endpoints and the class and standard requests of the
// HID class, so both sides share one definition of the wire.
//
//   input reports    interrupt IN 0x81; report id first when the device
//                    numbers its reports
//   output reports   interrupt OUT 0x01, the same layout
//   feature reports  GET_REPORT / SET_REPORT on the default pipe,
//                    wValue = (report type << 8) | report id
//   report descriptor GET_DESCRIPTOR (interface), wValue = 0x2200
#pragma once

#include <cstdint>

namespace platform::hid::usb_hid {

inline constexpr uint8_t kInterruptIn = 0x81;
inline constexpr uint8_t kInterruptOut = 0x01;
inline constexpr uint16_t kInterface = 0;

// bmRequestType values.
inline constexpr uint8_t kClassInterfaceIn = 0xA1;
inline constexpr uint8_t kClassInterfaceOut = 0x21;
inline constexpr uint8_t kStandardInterfaceIn = 0x81;

// bRequest values.
inline constexpr uint8_t kGetReport = 0x01;
inline constexpr uint8_t kSetReport = 0x09;
inline constexpr uint8_t kGetDescriptor = 0x06;

inline constexpr uint8_t kReportTypeInput = 1;
inline constexpr uint8_t kReportTypeOutput = 2;
inline constexpr uint8_t kReportTypeFeature = 3;

inline constexpr uint16_t kReportDescriptorValue = 0x2200;
// The longest report descriptor a host asks for.
inline constexpr uint16_t kMaxReportDescriptor = 4096;

inline constexpr uint16_t ReportValue(uint8_t type, uint8_t id) {
  return static_cast<uint16_t>((type << 8) | id);
}

}  // namespace platform::hid::usb_hid

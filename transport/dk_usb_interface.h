// CDkUSBInterface: the USB transport through which the sensor models of the
// newer scanners reach their device. Open a scanner by index, control
// requests on the default pipe, bulk reads from two pipes, pipe resets and
// the identity of the open device.
//
// Operations return 1 for success and 0 for failure. A back end that does
// not offer an operation keeps the base default below (-1, 0, a null text
// or the invalid handle), so callers can tell "not offered" from "failed".
//
// Thread-safety: see the implementations; the base holds no state.
#pragma once

#include <cstdint>

#include "platform/usb/win_types.h"

namespace transport {

using platform::usb::DeviceHandle;
using platform::usb::kInvalidDeviceHandle;
using platform::usb::WindowHandle;

class CDkUSBInterface {
 public:
  CDkUSBInterface() = default;
  CDkUSBInterface(const CDkUSBInterface&) = delete;
  CDkUSBInterface& operator=(const CDkUSBInterface&) = delete;

  virtual ~CDkUSBInterface();
  // Number of present devices of the back end's driver.
  [[nodiscard]] virtual int GetDeviceCount();
  [[nodiscard]] virtual int Close();
  // Opens device `index` of the back end's list; product_id 0 accepts any
  // product of the scanner vendor.
  [[nodiscard]] virtual int Open(int index, uint16_t product_id);
  [[nodiscard]] virtual int ControlRead(uint8_t request, uint8_t* buffer, int length);
  [[nodiscard]] virtual int ControlWrite(uint8_t request, const uint8_t* data, int length);
  [[nodiscard]] virtual int BulkRead1(uint8_t* buffer, int length, int timeout_ms);
  [[nodiscard]] virtual int BulkRead2(uint8_t* buffer, int length, int timeout_ms);
  [[nodiscard]] virtual int ResetPipe1();
  [[nodiscard]] virtual int ResetPipe2();
  // Request parameters: A feeds wValue (low four bits) and wIndex (next four
  // bits) of control reads, B those of control writes.
  virtual void SetRequestParams(int a, int b);
  [[nodiscard]] virtual int GetRequestParamA();
  [[nodiscard]] virtual int GetRequestParamB();
  [[nodiscard]] virtual const char* GetDevicePath();
  [[nodiscard]] virtual DeviceHandle GetDeviceHandle();
  [[nodiscard]] virtual uint16_t GetVendorId();
  [[nodiscard]] virtual uint16_t GetProductId();
  [[nodiscard]] virtual const char* GetFriendlyName();
  // Whether the open device has left: a transfer failed because it was no
  // longer there. It stays so until the next Open or Close; a caller that
  // sees it ends its capture instead of asking a device that is gone again.
  // A back end that cannot tell answers false.
  [[nodiscard]] virtual bool DeviceGone();
};

// Setup-packet fields from a request parameter byte.
constexpr uint16_t RequestValueOf(int param) { return static_cast<uint16_t>(param & 0x0F); }
constexpr uint16_t RequestIndexOf(int param) { return static_cast<uint16_t>((param >> 4) & 0x0F); }

// Request parameters both back ends start with: control reads carry wValue 2
// and wIndex 8, control writes wValue 1 and wIndex 0.
inline constexpr int kInitialRequestParamA = 0x82;
inline constexpr int kInitialRequestParamB = 0x01;
inline constexpr uint8_t kVendorRequestOut = 0x40;
inline constexpr uint8_t kVendorRequestIn = 0xC0;

}  // namespace transport

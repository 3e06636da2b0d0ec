// CDkU410Tq: the transport of the type-4 scanner (product 0x0406), an HV7131
// camera module whose raw rows are 656 bytes with the image at bytes 11 to
// 650. On top of the shared camera-module requests: the exposure and gain
// registers, the link-speed mark 0xE1 sent when opening, a byte-wise EEPROM
// (addresses 0 to 255, at most 8 bytes per call), and a dump of every good
// frame through platform::DumpImage ("ei_tq4_%05d.ebm", process-wide counter).
//
// Thread-safety: one thread drives the object; the dump counter is atomic.
#pragma once

#include "transport/camera_module/camera_module_transport.h"

namespace transport {

class CDkU410Tq : public CameraModuleTransport {
 public:
  static constexpr RawFrameLayout kLayout{.row_bytes = 656, .first_pixel = 11};
  static constexpr int kEepromSize = 256;
  static constexpr int kMaxEepromRead = 8;

  explicit CDkU410Tq(
      WindowHandle owner,
      std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::ProcessDeviceManager(),
      platform::Clock& clock = platform::SystemClock());
  ~CDkU410Tq() override;

  [[nodiscard]] int Open(int index);
  [[nodiscard]] int SetSensorOn(int on);
  [[nodiscard]] int SetExposureAndGain(int exposure, int gain);
  // `count` bytes from `address`: 0 without a request when the range leaves
  // the 256 bytes or asks for more than 8; 0 when any request fails.
  [[nodiscard]] int ReadEeprom(int address, uint8_t* buffer, int count);

  // Process start state of the dump counter, for tests that check names.
  static void ResetDumpCounter();

 protected:
  void OnGoodFrame(const uint8_t* image) override;

 private:
  // The module opens with its own product id: the generic open stays inside.
  using CameraModuleTransport::Open;
};

}  // namespace transport

// CDeviceTarnholtG1: the smallest Tarnholt model. It differs from the others
// in almost every transfer: a 144-byte settings page read by command 23 in
// 16-byte blocks, register operations that wait for a reply and try five
// times, images sized from its own page, a sensor it programs register by
// register instead of sending capture windows, and a 32-byte identity.
//
// Untrusted input: the image size comes from page words the device reports
// (a blank page reads 0xFFFF); sizes beyond the 936 x 560 sensor are refused
// before any pixel memory is sized.
//
// Thread-safety: as TarnholtModelDevice; the G1 block is written by Init.
#pragma once

#include <array>
#include <cstdint>

#include "diag/tarnholt/device_info_block.h"
#include "diag/tarnholt/device_texts.h"
#include "diag/tarnholt/tarnholt_models.h"

namespace diag::tarnholt {

class CDeviceTarnholtG1 : public TarnholtModelDevice {
 public:
  // Pipe names of the G1's driver: kind 0 numbers the pipes by position
  // (IN 1, OUT 0: the G1 lists its OUT endpoint first), kind 1 by endpoint
  // address (IN 0x81, OUT 2).
  explicit CDeviceTarnholtG1(ManagerPtr manager = platform::usb::ProcessDeviceManager(),
                             platform::Clock& clock = platform::SystemClock(),
                             int transport_kind = 0);
  ~CDeviceTarnholtG1() override { StopModelWork(); }

  // Reads the 144-byte page, the identity, programs the sensor, derives the
  // image width, builds both warps from the grid pair, writes the files and
  // takes a background. True when the final light-off succeeded.
  bool Init(int at_open) override;

  // Programs the sensor window of the current page (both arguments are
  // ignored; the capture mode stays): 0 or the first failing operation.
  int ApplyCaptureMode(int mode, int sub_mode) override;
  // The G1 computes no windows (-793).
  int GetCaptureArea(int mode, int sub_mode) override;
  // The page by command 23 in 16-byte blocks, no reply header.
  int ReadNvm(unsigned char* buffer, uint32_t length) override;
  // Both with a reply and up to five tries: 0 or -200.
  int WriteRegister(uint32_t address, uint32_t value) override;
  int ReadRegister(uint32_t address, uint32_t* value) override;
  // One image of the current page's capture size, up to five tries
  // whatever `tries` says: 0, -97, or -199 for a size beyond the sensor.
  int ReadImage(CISImage* image, int tries) override;
  // The G1 has no gain registers: nothing is written (0).
  int SetSensorGains(int red, int green1, int green2, int blue);
  // The parameter-group form stays the base's (not supported).
  using ISDeviceTarnholt::SetSensorGains;

  // The 32-byte identity into `identity` (47 bytes) with the unique id's 14
  // hexadecimal digits at byte 32: 0, -800 for no buffer, or the failing
  // exchange's result.
  int ReadG1Identity(uint8_t* identity);

  G1DeviceInfoBlock& G1Block() { return g1_block_; }

 protected:
  TarnholtPacket LightPacket(bool on) const override;
  uint32_t FileSerial() const override;

 private:
  void BuildWarps(int width);

  G1DeviceInfoBlock g1_block_;
};

}  // namespace diag::tarnholt

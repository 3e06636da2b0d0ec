// TinyScanner: a complete small camera-module scanner built on VendorDevice,
// the worked example of the platform/usb README. It is not one of the kit's
// models; it shows each part a model's simulator composes.
//
// Protocol (vendor requests with the generic transports' setup values):
//   0xC2 out 1   sensor on (1) / off (0)
//   0xC3 out 2   register write (register, value); exposure = registers
//                0x25..0x27, big-endian
//   0xC6 out 1   take a frame: 256 x 192 raw pixels and the 64-byte
//                trailer are queued on bulk endpoint 0x81
//   0xC7 in  2   device-information word
//   0xC9 in  32  ID block (serial at offset 0, model text at offset 16)
//   0xD8 out 4+  EEPROM record (0xAE, address high, low, count[, data])
//   0xD9 in  n   EEPROM bytes from the address the last record set
// The finished image is the raw frame's 200 x 160 centre (columns 28..227,
// rows 16..175); a presence script decides what each frame shows.
//
// Thread-safety: as VendorDevice.
#pragma once

#include <memory>

#include "sim/fingerprint/impression.h"
#include "sim/vendor_device/device_identity.h"
#include "sim/vendor_device/eeprom_image.h"
#include "sim/vendor_device/presence_script.h"
#include "sim/vendor_device/print_renderer.h"
#include "sim/vendor_device/register_file.h"
#include "sim/vendor_device/vendor_device.h"

namespace sim::vendor_device::examples {

class TinyScanner final : public VendorDevice {
 public:
  static constexpr int kRawWidth = 256, kRawHeight = 192;
  static constexpr int kImageWidth = 200, kImageHeight = 160;
  static constexpr uint8_t kFrameEndpoint = 0x81;
  static constexpr uint32_t kReferenceExposure = 200000;

  struct Options {
    uint16_t vendor_id = 0x2E8B;
    uint16_t product_id = 0x04F0;
    std::string serial = "TS-0001";
    EepromImage eeprom = EepromImage::Calibrated({{0, {17, 5}}, {8, {0x00, 0xE6}}});
    PresenceScript script = PresenceScript().Empty(2).Press(2).Hold(100);
    uint64_t seed = 1;
  };

  // The scanner's time is the bus clock it is plugged into.
  TinyScanner(sim::fingerprint::Impression print, Options options);
  // Older form: `clock` is not used.
  TinyScanner(sim::fingerprint::Impression print, Options options, platform::Clock& clock);

  // Script for tests and demos.
  void SetScript(PresenceScript script);
  void SetTrailerStatus(uint8_t status);
  uint32_t frames_taken() const;
  uint32_t exposure() const;

 private:
  Reply TakeFrame(platform::Millis now);
  Reply EepromRecord(std::span<const uint8_t> record);

  RegisterFile registers_;
  EepromImage eeprom_;
  DeviceIdentity identity_;
  std::shared_ptr<const PrintRenderer> renderer_;
  PresenceScript script_;
  uint16_t eeprom_address_ = 0;
  bool sensor_on_ = false;
  uint32_t frame_counter_ = 0;
  uint8_t trailer_status_ = 0;
};

}  // namespace sim::vendor_device::examples

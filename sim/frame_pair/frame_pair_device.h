// FramePairDevice: the device side of the frame-pair protocol the type-5
// and type-7 scanners share, on the vendor-device base. Type5Device and
// Type7Device derive from it and add what differs (frame size and cropping,
// the status answer, their own requests).
//
// Shared requests (vendor requests on the default pipe; reads carry wValue 2
// and wIndex 8, writes wValue 1 and wIndex 0; anything else stalls):
//   0xC0 out 15  settings: (reference, byte), (working, byte), three more
//   0xC1 out 4   window origin x, y (big-endian)
//   0xC2 out 1   sensor flags, bits 0-4 (higher bits stall)
//   0xC9 out 1   1 opens, 0 closes the guard around 0xD8 and 0xDA
//   0xD0 in 1    link speed
//   0xD6 out 4   EEPROM read set-up: 0xAE, address high, low, count 1..32
//                (the kit sends high byte 0; the diagnosis program does not)
//   0xD7 in n    EEPROM bytes; n must be the count of the last 0xD6
//   0xD8 out 2   device-information word (only inside the guard)
//   0xD9 in 2    device-information word
//   0xDA out 32  ID block (only inside the guard)
//   0xDB in 32   ID block
//   0xE2 in 6    status of the next A frame; queues that frame, rendered at
//                the working exposure of the last 0xC0
//   0xE1 in 6    header of the N frame; queues it at the reference exposure
//   0xEF out 1   must carry byte 0 of the last header answer
// and what only the diagnosis program asks (the direction tells its 0xD1 and
// 0xE1 from the kit's OUT 0xD1 register write and IN 0xE1 header):
//   0xD1 in 1    link speed (as 0xD0)
//   0xE1 out 1   echo of the link speed after an open (logged)
//   0xC6 in 64   firmware description (`DeviceInfoBlock`): build date at 0,
//                build time at 12, device name at 21, version at 29
// Frames come on bulk endpoint 0x81, one per header request (a frame the
// host did not read is dropped by the next header request).
//
// Header answers carry a tag in byte 0 that changes with every header, so
// the 0xEF check catches a host that echoes a stale byte.
//
// Scripting (any thread): SetScript restarts the presence script at pair 0
// (one pair = one A and one N frame; N frames of single captures count as
// pairs of their own); FailRequest makes the firmware refuse a request
// (stall) after `skip` accepted ones, `times` times (-1: for ever);
// SetStuckSensor makes every frame uniform. The
// bus's own faults (stall, timeout, short transfer, unplug mid-transfer)
// come from SimulatedBus::InjectFault.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sim/frame_pair/frame_pair_scene.h"
#include "sim/vendor_device/device_identity.h"
#include "sim/vendor_device/eeprom_image.h"
#include "sim/vendor_device/frame_pair_source.h"
#include "sim/vendor_device/live_noise_slot.h"
#include "sim/vendor_device/presence_script.h"
#include "sim/vendor_device/vendor_device.h"

namespace sim::frame_pair {

using sim::vendor_device::DeviceIdentity;
using sim::vendor_device::EepromImage;
using sim::vendor_device::Length;
using sim::vendor_device::PairFrame;
using sim::vendor_device::PresenceScript;
using sim::vendor_device::Reply;
using sim::vendor_device::Request;
using sim::vendor_device::SensorSettings;
using sim::vendor_device::StatusLevels;

inline constexpr size_t kDeviceInfoBlockSize = 64;
using DeviceInfoBlock = std::array<uint8_t, kDeviceInfoBlockSize>;
// A firmware description with its four texts at their offsets, each cut to
// leave its terminator before the next field (the version keeps 5 characters).
DeviceInfoBlock MakeDeviceInfoBlock(std::string_view date, std::string_view time,
                                    std::string_view name, std::string_view version);

// The module records a factory writes besides the calibration the kit reads,
// which the diagnosis program shows: CID "Q1" at 10, manufacturing date
// (20, 25, 11, 3) at 12, the DkU serial text at 16, the LFD flag (1, 0) at 80,
// LFD references 512 and 498 at 84 and 86, LFD gains 70000 and 69000 at 88
// and 92 (big-endian), the module serial text at 104.
void ProgramModuleRecords(EepromImage& eeprom, std::string_view dku_serial,
                          std::string_view module_serial);

// What both device types are built from.
struct FramePairConfig {
  uint16_t vendor_id = 0x2E8B;
  uint16_t product_id = 0;
  std::string serial;
  std::string product;
  EepromImage eeprom = EepromImage::Blank();
  DeviceIdentity::IdBlock id_block{};
  DeviceIdentity::InfoWord info{};
  uint8_t speed = 2;  // link speed answer of 0xD0 (0: full speed)
  PresenceScript script;
  StatusLevels status;
  uint16_t origin_x = 0;  // window origin the device starts with
  uint16_t origin_y = 0;
  uint64_t seed = 1;
  // The driver class the device is bound to (empty: WinUSB, the kit's own);
  // the diagnosis program lists CyUSB devices only.
  std::optional<platform::usb::DriverBinding> binding;
  DeviceInfoBlock info_block = MakeDeviceInfoBlock("Nov 20 2025", "10:42:07", "DkU", "2.13");
};

// The configuration as the diagnosis program meets the device: on the CyUSB
// class.
FramePairConfig ForDiagnosis(FramePairConfig config);

// The device's state as a test sees it.
struct FramePairState {
  std::optional<SensorSettings> settings;  // of the last 0xC0
  uint8_t flags = 0;                       // of the last 0xC2
  uint16_t origin_x = 0;
  uint16_t origin_y = 0;
  uint64_t pairs = 0;        // pairs started (script position)
  uint64_t frames_sent = 0;  // frames queued by header requests
  uint64_t ef_mismatches = 0;
  bool cropped = false;
  DeviceIdentity::IdBlock id_block{};
  DeviceIdentity::InfoWord info{};
  std::optional<uint8_t> speed_echo;  // of the last OUT 0xE1
};

class FramePairDevice : public sim::vendor_device::VendorDevice {
 public:
  static constexpr uint8_t kFrameEndpoint = 0x81;

  void SetScript(PresenceScript script);
  // Another finger: `print` (laid out as the device's own print is) comes
  // down on the sensor as a user places a finger (PlacementScript with its
  // defaults) and stays; without a print the sensor is empty from now on.
  void PlaceFinger(std::optional<sim::fingerprint::Impression> print);
  void FailRequest(uint8_t request, int skip = 0, int times = 1);
  // A stuck sensor: every frame from now on holds `level` in every pixel
  // (empty: frames show the scene again).
  void SetStuckSensor(std::optional<uint8_t> level);
  FramePairState State() const;
  // `count` EEPROM bytes from `address` (13 bits, wrapping).
  std::vector<uint8_t> EepromBytes(uint16_t address, size_t count) const;
  // The scene now shown; PlaceFinger replaces it, so do not keep the
  // reference across one.
  const FramePairScene& scene() const { return *scene_; }

 protected:
  FramePairDevice(const FramePairConfig& config, std::shared_ptr<const FramePairScene> scene,
                  platform::Clock& clock);

  // Registration helpers: every handler first passes the scripted failures.
  FramePairDevice& AcceptOut(uint8_t request, Length length,
                             std::function<Reply(Request&)> handler);
  FramePairDevice& AcceptIn(uint8_t request, Length length, std::function<Reply(Request&)> handler);

  // Model hooks, called under the device lock.
  // The bytes of one rendered full frame as the device sends them.
  virtual std::vector<uint8_t> FrameBytes(std::vector<uint8_t> full) const = 0;
  // The 0xE2 answer for an A frame.
  virtual std::array<uint8_t, 6> StatusAnswer(const PairFrame& a, uint8_t tag) const {
    return a.Header(tag);
  }
  // Exposure unit of the current mode relative to the full frame's.
  virtual double ExposureUnit() const { return 1; }
  // Whether the 0xEF acknowledgement `byte` after the header tagged `tag` is accepted; the
  // default demands the header's byte 0 (counting a mismatch).
  virtual bool AcknowledgementAccepted(uint8_t byte, uint8_t tag) { return TagMatches(byte, tag); }
  virtual bool Cropped() const { return false; }
  // Whether the sensor lights a frame by its place after the last 0xC0 rather than by its
  // header request: the first frame after the settings at the reference exposure, every later
  // one at the working exposure. Hosts that ask N right after the settings and A before the
  // next settings see no difference; a host that swaps the two requests does.
  virtual bool LightsByOrder() const { return false; }

  // For the derived requests (lock held).
  uint8_t NextTag();
  // `kind`: the frame's role (kAFrame, kNFrame, or a model's own), so a
  // frozen sensor sends each role's last frame again.
  void QueueFrame(std::vector<uint8_t> full, int kind);
  static constexpr int kAFrame = 0;
  static constexpr int kNFrame = 1;
  sim::vendor_device::FramePairSource& source() { return source_; }
  // The live slot the device paints its noise in (FrameConditions::noise_slot).
  uint64_t noise_slot() const { return noise_slot_.slot(); }
  const FramePairScene& scene_ref() const { return *scene_; }
  const std::optional<SensorSettings>& settings() const { return settings_; }
  uint16_t origin_x() const { return origin_x_; }
  uint16_t origin_y() const { return origin_y_; }
  // Accepts an acknowledgement byte against the tag of a header.
  bool TagMatches(uint8_t byte, uint8_t tag);

 private:
  bool FailsNow(uint8_t request);
  Reply Settings(const Request& r);
  Reply EepromSetUp(const Request& r);
  Reply EepromRead(Request& r);
  Reply FrameHeader(Request& r, bool a_frame);
  void ApplyExposures();

  std::shared_ptr<const FramePairScene> scene_;
  // Noise of its own beside a live device of the same scene seed.
  const sim::vendor_device::LiveNoiseSlot noise_slot_;
  sim::vendor_device::FramePairSource source_;
  EepromImage eeprom_;
  DeviceIdentity identity_;
  uint8_t speed_;
  std::optional<SensorSettings> settings_;
  uint8_t flags_ = 0;
  uint16_t origin_x_;
  uint16_t origin_y_;
  DeviceInfoBlock info_block_;
  std::optional<uint8_t> speed_echo_;
  uint16_t eeprom_address_ = 0;
  uint8_t eeprom_count_ = 0;
  bool eeprom_armed_ = false;
  uint8_t tag_ = 0;
  std::optional<uint8_t> last_tag_;
  uint64_t frames_sent_ = 0;
  uint64_t headers_since_settings_ = 0;
  uint64_t ef_mismatches_ = 0;
  struct Failure {
    int skip = 0;
    int times = 0;
  };
  std::map<uint8_t, Failure> failures_;
  std::optional<uint8_t> stuck_level_;
};

// The simulator registry's finger hook for the frame-pair devices: false
// when `device` is not one.
bool PlaceFramePairFinger(platform::usb::VirtualDevice& device,
                          std::optional<sim::fingerprint::Impression> print);

}  // namespace sim::frame_pair

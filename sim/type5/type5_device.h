// Type5Device: the virtual type-5 scanner (product 0x0407) on the simulated
// bus: the frame-pair protocol shared with type 7 (FramePairDevice) plus the
// type-5 requests:
//   0xC4 out 1   0 start, 1 stop (other values stall)
//   0xC5 in 24|64 status: byte 0 bit 7 set while the 0xCC state is off,
//                byte 1 0 when automatic capture is supported (else 1),
//                bytes 5-6 / 7-8 the window origin x / y, big-endian
//   0xCA in 6    two 16-bit little-endian values in bytes 2-3 and 4-5
//   0xCC out 1   1 on, 0 off
//   0xD1 out 2   register, value; registers 22-29 (big-endian pairs, the
//                first and last column and row of the window, relative to
//                the window origin) select the cropped window once all
//                eight are written: frames of 768 x 336 = 258,048 bytes for
//                the host's window, full frames are 896 x 432 = 387,072
//   0xE3/0xE4, 0xE8/0xE9, 0xEA/0xEB, 0xEC/0xEE  multi-exposure frames 1-4:
//                header (in 6) queues frame n, then the acknowledgement
//                (out 1) must carry the header's byte 0
// The 0xE2 status is a steady baseline (about 400 and 420) that rises by
// up to 150 and 140 with the finger's contact.
//
// Brightness: the scene's nominal exposure is 600 (the host's default
// reference); in the cropped window the host scales its exposures by
// 0.666, and so does the device's exposure unit, so a frame keeps its
// brightness when the window changes.
//
// The scene is that of an optical platen: shading, vignetting and noise,
// and a finger of live skin, or a flat fake (Type5Options::finger)
// whose finished image the host's image check judges fake.
//
// Multi-exposure set: the four frames light the finger four ways, each at
// its share of the exposure of the last 0xC0 (the host's multi-exposure
// value). Live skin answers frame 3 darker than frame 2 (kLiveIllumination:
// the host's frame-set check finds a gain ratio of about 0.92 and its other
// measures inside every level's bounds); a fake's uniform material answers
// frame 3 at least as bright (kFakeIllumination: a gain ratio above 1).
//
// Scripting beyond FramePairDevice: SetMultiExposures gives the exposure of
// each of the four multi-exposure frames (empty: the exposure of the last
// 0xC0 times the finger's illumination share).
#pragma once

#include <array>
#include <optional>

#include "sim/fingerprint/impression.h"
#include "sim/frame_pair/frame_pair_device.h"
#include "sim/type5/type5_geometry.h"
#include "sim/vendor_device/register_file.h"

namespace sim::registry {
class SimulatorRegistry;
}

namespace sim::type5 {

using sim::frame_pair::FramePairConfig;
using sim::frame_pair::FramePairState;
using sim::vendor_device::EepromImage;
using sim::vendor_device::PresenceScript;
using sim::vendor_device::SensorSettingsPair;

inline constexpr uint16_t kProductId = 0x0407;
inline constexpr double kNominalExposure = 600;
inline constexpr size_t kFrameBytes = size_t{kRawWidth} * kRawHeight;  // 387,072
inline constexpr size_t kCroppedFrameBytes = size_t{768} * 336;        // 258,048

// The factory calibration the model reads: the six settings pairs at EEPROM
// 48 (value big-endian, byte, one unused byte, from offset 4 on) and the
// crop V, W at EEPROM 80 (bytes 16-17 and 18-19). The image also holds the
// module records the diagnosis program shows (ProgramModuleRecords).
struct Type5Calibration {
  SensorSettingsPair multi{420, 0};
  SensorSettingsPair working{160, 0};
  SensorSettingsPair fifth{1023, 0};
  SensorSettingsPair third{1024, 32};
  SensorSettingsPair fourth{1024, 8};
  SensorSettingsPair reference{600, 0};
  uint16_t v = 355;  // crop 390 x 852
  uint16_t w = 825;
};
// Blank, then the two blocks (and a few bytes at 4) written in.
EepromImage Type5Eeprom(const Type5Calibration& calibration = {});

using MultiExposures = std::array<std::optional<double>, 4>;
using Illumination = std::array<double, 4>;

// Share of the host's multi-exposure value each multi-exposure frame gets,
// frame 1 (the darkest) first.
inline constexpr Illumination kLiveIllumination{0.85, 0.5, 0.38, 1.9};
inline constexpr Illumination kFakeIllumination{0.85, 0.5, 0.55, 1.9};

enum class FingerKind {
  kLive,      // live skin
  kFlatFake,  // a flat, low-contrast fake of uniform material
};

// Product 0x0407, serial "KXT-0001" in the ID block, the calibration above,
// window origin (32, 16), and a finger that settles after 5 empty pairs.
FramePairConfig Type5Config();

struct Type5Options {
  FramePairConfig config = Type5Config();
  bool auto_capture_supported = true;
  bool cc_on = false;
  uint16_t ca_first = 0x0123;
  uint16_t ca_second = 0x0456;
  FingerKind finger = FingerKind::kLive;
  MultiExposures multi_exposures{};
};

class Type5Device final : public sim::frame_pair::FramePairDevice {
 public:
  Type5Device(sim::fingerprint::Impression print, Type5Options options, platform::Clock& clock);

  void SetMultiExposures(const MultiExposures& exposures);

  struct Type5State {
    FramePairState common;
    bool cc_on = false;
    bool c4_started = false;
    uint64_t multi_frames = 0;
    std::vector<sim::vendor_device::RegisterFile::Write> register_writes;
  };
  Type5State State5() const;
  CropSize crop() const { return crop_; }

 private:
  std::vector<uint8_t> FrameBytes(std::vector<uint8_t> full) const override;
  double ExposureUnit() const override { return cropped_ ? 0.666 : 1.0; }
  bool Cropped() const override { return cropped_; }

  sim::vendor_device::Reply Status(sim::vendor_device::Request& r) const;
  sim::vendor_device::Reply WriteRegister(const sim::vendor_device::Request& r);
  sim::vendor_device::Reply MultiHeader(sim::vendor_device::Request& r, int n);
  sim::vendor_device::Reply MultiAck(const sim::vendor_device::Request& r, int n);

  CropSize crop_;
  sim::vendor_device::RegisterFile registers_;
  uint8_t window_written_ = 0;  // bit n: register 22 + n written
  bool cropped_ = false;
  int window_left_ = 0, window_top_ = 0, window_right_ = 0, window_bottom_ = 0;
  bool auto_capture_supported_;
  bool cc_on_;
  bool c4_started_ = false;
  uint16_t ca_first_, ca_second_;
  MultiExposures multi_exposures_;
  Illumination illumination_;
  std::array<std::optional<uint8_t>, 4> multi_tags_{};
  uint64_t multi_frames_ = 0;
  sim::vendor_device::StatusLevels status_;
};

// Adds "type5" (type code 1005) to the registry.
void RegisterType5Simulator(sim::registry::SimulatorRegistry& registry);

}  // namespace sim::type5

// Type6Device: the virtual type-6 scanner ("Quillon Oxel2", product 0x0409) on the simulated
// bus. It speaks the frame-pair requests it shares with types 5 and 7 (FramePairDevice: 0xC0
// settings, 0xC2 flags, 0xC9 guard, 0xD0 speed, 0xD8/0xD9 information word, 0xDA/0xDB ID block,
// 0xE2/0xE1 headers that queue frame A at the working and frame N at the reference exposure of
// the last 0xC0) and its own:
//   0xC3 out 1   stream mode: 1 stream, 0 preview
//   0xDE out 1   memory address 0..255 of the next 0xDF
//   0xDF in n    n bytes of the 174-byte memory from that address (past its end: 0xFF)
//   0xEA out 1   1: frames are the 576 x 448 window (258,048 bytes), 0: full 640 x 480 frames
//   0xEB out 2   the window's left column (0..64) and top row (0..40; rows past the sensor's
//                last row read 0)
//   0xEF out 1   0 after every frame read (the host does not echo the header tag)
//   0xDD out 2   {address, value}: writes one byte of the memory (addresses 0..173)
// The device starts in the cropped mode, as after its firmware's own start-up.
// The 8 KiB I2C memory behind 0xD6 / 0xD7 is the frame-pair EEPROM.
//
// Diagnosis view (Type6Options::diagnosis): the diagnosis program never sends 0xEA, so its
// firmware state is that of a device nobody switched: full 640 x 480 frames until 0xEA (1)
// arrives; and it echoes byte 0 of the header answer in 0xEF, which the device then demands.
// The sensor lights each frame by its place after the last 0xC0, not by its header request:
// the first at the reference, later ones at the working exposure. The kit asks 0xE1 right after
// the settings and 0xE2 before the next, so it sees the same either way; the diagnosis program
// reads its reference frame with 0xE2 and its advanced one with 0xE1 on this model, and its
// exposure loop steers the frame it believes it steers only when the light follows the order.
//
// Frames are negatives: the camera sees a dark, smoothly shaded platen and a bright finger. The
// host inverts them as it corrects them. The finger is a sim/fingerprint impression carried into
// the raw frame through the host's "oxel2" geometry (its remap tables, the window shift from
// memory and both vertical flips written backwards), so it lands on the detection band (rows
// 200-279, columns 116-523) and comes back out where the host's image expects it.
//
// The fake rendering: a gelatine or silicone copy scatters less light from its ridges and more
// from its valleys than skin, so its print is paler and lower in contrast (ridge tone 0.3,
// valley tone 0.8 of the platen's light, against 0.08 and 0.9 for skin); the host still finds
// and captures it.
//
// Scripting beyond FramePairDevice (which gives presence scripts, refused requests and a stuck
// sensor; the bus gives bulk timeouts, short transfers and unplugging): the request log.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "sim/fingerprint/impression.h"
#include "sim/frame_pair/frame_pair_device.h"

namespace sim::registry {
class SimulatorRegistry;
}

namespace sim::type6 {

using sim::frame_pair::FramePairConfig;

inline constexpr uint16_t kProductId = 0x0409;
inline constexpr int kRawWidth = 640;
inline constexpr int kRawHeight = 480;
inline constexpr int kWindowWidth = 576;
inline constexpr int kWindowHeight = 448;
inline constexpr int kMaxWindowLeft = 64;
inline constexpr int kMaxWindowTop = 40;  // the last 8 window rows then lie below the sensor
inline constexpr int kOutputWidth = 315;
inline constexpr int kOutputHeight = 354;
inline constexpr size_t kMemoryBytes = 174;
inline constexpr double kNominalExposure = 230;
inline constexpr double kFakeRidgeTone = 0.3;
inline constexpr double kFakeValleyTone = 0.8;

// The device memory as the host reads it (hardware version at 4-7, reference exposure at
// 96-98, window bytes at 112-115, scales at 160-163).
struct Type6Memory {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kMemoryBytes, 0);

  // A calibrated device: exposure 230 with gain 0, window bytes c = 118, d = 108 (origin 0, 0),
  // scales 312 and 308.
  static Type6Memory Calibrated(int exposure = 230, int window_c = 118, int window_d = 108,
                                int window_e = 0, int window_f = 0, int scale_x = 312,
                                int scale_y = 308);
  static Type6Memory Zeroed();
  static Type6Memory Erased();  // every byte 0xFF

  // The settings the host derives (without any halving from the ID block).
  int WindowX() const;
  int WindowY() const;
  int ScaleX() const;
  int ScaleY() const;
};

// ID blocks: the maker's mark followed by a date code (before 201704 the host halves the
// reference exposure), and the "KXO2ES" engineering sample.
sim::vendor_device::DeviceIdentity::IdBlock Type6IdBlock(const std::string& text);
inline constexpr const char* kIdAfterChange = "QUILLONOXEL2201805 KXO2-0001";
inline constexpr const char* kIdBeforeChange = "QUILLONOXEL2201611 KXO2-0001";
inline constexpr const char* kIdSample = "KXO2ES-0001";

struct Type6Options {
  FramePairConfig config;
  Type6Memory memory = Type6Memory::Calibrated();
  bool fake = false;       // the pale fake rendering instead of skin
  bool diagnosis = false;  // the diagnosis view (see above)
};
// Product 0x0409, serial "KXO2-0001", the calibrated memory, the ID block after the change, and
// a finger that settles after 5 empty pairs.
Type6Options Type6DefaultOptions();
// The defaults as the diagnosis program meets the device: the diagnosis view on the CyUSB class.
Type6Options Type6DiagnosisOptions();

// The scene a device with `options` shows `print` in (the finger carried through the host's
// geometry for the memory's window and scales). Building it inverts that geometry for every raw
// pixel, the costly part of a device; devices of the same print and options may share one.
std::shared_ptr<const sim::frame_pair::FramePairScene> MakeType6Scene(
    sim::fingerprint::Impression print, const Type6Options& options);

class Type6Device final : public sim::frame_pair::FramePairDevice {
 public:
  Type6Device(sim::fingerprint::Impression print, Type6Options options, platform::Clock& clock);
  // With a scene made by MakeType6Scene (only `options.config` and the memory are used).
  Type6Device(std::shared_ptr<const sim::frame_pair::FramePairScene> scene, Type6Options options,
              platform::Clock& clock);

  struct LoggedRequest {
    uint8_t request = 0;
    bool in = false;
    std::vector<uint8_t> data;  // what an out request carried
  };
  // The newest control requests that reached the device (at most kRequestLogCapacity), oldest
  // first. Bounded, as the register file's log is: a stream sends a dozen requests a pair for as
  // long as it runs.
  static constexpr size_t kRequestLogCapacity = 4096;
  std::vector<LoggedRequest> RequestLog() const;
  void ClearRequestLog();
  // Count of logged requests with this code.
  size_t Count(uint8_t request) const;

  struct Type6State {
    bool cropped = true;
    int window_left = 0;
    int window_top = 0;
    int stream_mode = -1;         // last 0xC3, -1 before any
    std::vector<uint8_t> memory;  // the 174-byte memory
  };
  Type6State State6() const;

  platform::usb::TransferResult OnControl(const platform::usb::SetupPacket& setup,
                                          std::span<uint8_t> data,
                                          const platform::usb::TransferContext& context) override;

 private:
  std::vector<uint8_t> FrameBytes(std::vector<uint8_t> full) const override;
  bool Cropped() const override { return cropped_; }
  bool LightsByOrder() const override { return diagnosis_; }
  bool AcknowledgementAccepted(uint8_t byte, uint8_t tag) override {
    return diagnosis_ ? TagMatches(byte, tag) : byte == 0;
  }

  std::vector<uint8_t> memory_;
  uint8_t address_ = 0;
  bool diagnosis_;
  bool cropped_;
  int window_left_ = 0;
  int window_top_ = 0;
  int stream_mode_ = -1;
  std::deque<LoggedRequest> log_;  // guarded by the device lock
};

// Adds "type6" (type code 1007) to the registry.
void RegisterType6Simulator(sim::registry::SimulatorRegistry& registry);

}  // namespace sim::type6

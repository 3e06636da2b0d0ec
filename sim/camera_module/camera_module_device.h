// CameraModuleDevice: the virtual HV7131 camera-module scanner, with one
// personality per model:
//
//   type 2  product 0x0400, vendor-library (CyUSB) binding; endpoint list
//           0x02 out, 0x86 in, 0x88 in. Frames of the window set by 0xD4
//           (640 x 480, or 320 x 240 from (160, 120)): on a high-speed link
//           pixels and trailer on 0x86; on a full-speed link in 64-byte
//           pieces alternating between 0x86 and 0x88, the trailer after
//           0x86's share. 0xC2 1 = sensor on.
//   type 3  product 0x0402, generic (WinUSB) binding; 0x81 in carries the
//           poll byte (the low byte of the frame count), 0x82 in the frames:
//           480 rows of 784 bytes, the picture at bytes 72..711, then the
//           trailer. 0xC2 0 = sensor on. Register reads, 0xCC, 0xDB status.
//   type 4  product 0x0406, generic binding; 0x82 in carries 480 rows of 656
//           bytes, the picture at bytes 11..650, then the trailer.
//           0xC2 0 = sensor on. 0xE1 link mark.
//
// All: a register file (0xC3 register, value; 0xC4 selects and 0xC5 reads a
// register; register 119 reads 2 on an initialised module), the ID block
// (0xC9 / 0xC8), the device-information word (0xC7 / 0xD5), the link-speed
// answer (0xD1: 1 high speed, 0 full speed, any other value as configured),
// the EEPROM behind I2C records (0xD8 record, 0xD9 read), 0xC6 frame
// requests, 0xCB / 0xCD / 0xD3. Frames are produced when a read finds its
// pipe empty, as a module streaming on its own would have one ready.
//
// Scene: an impression painted through the model's output-to-raw geometry
// with inverted light (an empty platen is a dark frame, ridges are bright),
// since each pipeline inverts its output. Brightness follows the module's
// exposure and gain registers (type 2: 0x25-0x27, 48 and 49; type 3: 4, 16
// and 7; type 4: 4 and 219). While a finger presses, each frame is a little
// brighter than the one before (a finger at rest still pushes skin onto the
// platen), so no two frames are the same, yet by so little that a resting
// finger counts as settled. Each time the sensor is switched on a new capture
// session starts: unless a finger rests on the platen (it came down and was
// not lifted) the presence script restarts, and unless the finger is told to
// stay, the print lies a few pixels elsewhere, so a second capture shows a
// new impression.
//
// Faults besides those of the bus (stall, timeout, short transfer, unplug):
// trailers with a wrong text or status bits for the next frames; an erased
// ID block is a serial text starting with 0xFF; on type 3 a failing status
// read (0xDB).
//
// Diagnosis view (`diagnosis`): the diagnosis program talks to the same
// modules over the CyUSB class without the kit's set-up, so frames flow from
// power-up (no register table, no 0xCC, no sensor-on), the light byte of
// 0xC2 is only logged (the program and the kit disagree on its polarity),
// and a few requests only that program sends are answered on every
// personality: 0xE1 (the echo of the link speed), 0xD6 / 0xD7 (a 174-byte
// register memory in packets of at most 8 bytes: 0xD6 {address, n[, n
// bytes]} selects and, with data, writes; 0xD7 reads n bytes). With the
// CyUSB binding the type-4 module lists a second bulk IN endpoint (0x81,
// never carrying data) ahead of its frame pipe, so the frames sit at entry 2
// of the vendor library's endpoint list as on every module of that class.
//
// Thread-safety: as VendorDevice; scripts through the public calls.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/fingerprint/impression.h"
#include "sim/vendor_device/device_identity.h"
#include "sim/vendor_device/eeprom_image.h"
#include "sim/vendor_device/frame_trailer.h"
#include "sim/vendor_device/live_noise_slot.h"
#include "sim/vendor_device/presence_script.h"
#include "sim/vendor_device/print_renderer.h"
#include "sim/vendor_device/register_file.h"
#include "sim/vendor_device/vendor_device.h"

namespace sim::registry {
class SimulatorRegistry;
}

namespace sim::camera_module {

using sim::vendor_device::EepromImage;
using sim::vendor_device::OutputToRaw;
using sim::vendor_device::PresenceScript;

enum class ModuleType { kType2 = 2, kType3 = 3, kType4 = 4 };

inline constexpr uint8_t kPollEndpoint = 0x81;
inline constexpr uint8_t kFrameEndpoint = 0x82;
inline constexpr uint8_t kType2FirstPipe = 0x86;
inline constexpr uint8_t kType2SecondPipe = 0x88;
inline constexpr size_t kRegisterMemoryBytes = 174;
inline constexpr size_t kRegisterPacketBytes = 8;

struct CameraModuleOptions {
  ModuleType type = ModuleType::kType4;
  std::string serial = "CM-0001";
  // Text at offset 2 of the ID block; "VuZ400E" also gives a type-2 module
  // that variant's geometry.
  std::string model_text;
  uint8_t link_speed = 1;
  // Register 119 reads 2: the module was initialised since power-up.
  bool initialised = false;
  // Empty: type 4 calibrated (17, 5; calibration values 230, 319, 0 at
  // 8..13), type 3 as Type3Eeprom(), type 2 blank.
  std::optional<EepromImage> eeprom;
  PresenceScript script = PresenceScript().Empty(2).Press(2).Hold(100000);
  // False: the finger stays where it was from one capture to the next.
  bool new_impression_each_capture = true;
  // Scene light, times the register-set exposure and gain.
  double light = 1.0;
  // Brightening per pressed frame, for at most this many frames: the creep of
  // a resting finger's skin, well below the 1% per frame a settle test takes
  // for a finger still moving.
  double press_brightening = 0.003;
  int press_brightening_frames = 60;
  // Time between frames on the bus clock (0: a frame whenever one is read).
  int frame_period_ms = 0;
  // Times each frame is sent, trailer and all: a module polled faster than
  // its frame rate sends the frame it holds again at once (2: every frame
  // twice). The scene and the frame period move on by frames, not by sends.
  int frame_sends = 1;
  // Geometry override (the type-3 default is a centred 260 x 340 stand-in).
  std::shared_ptr<const OutputToRaw> geometry;
  // Type 2 behind the EZ-USB driver of the Windows 9x family: requests with
  // value and index 0, device files "\\.\Ezusb-n".
  bool ezusb = false;
  // Another driver binding than the personality's (a module on the wrong
  // driver, for tests of the transports' product checks).
  std::optional<platform::usb::DriverBinding> binding;
  std::array<uint16_t, 6> status_values{0x0010, 0x0020, 0x0100, 0, 0, 0x0200};
  // Type 3: what a pressing finger adds to the third and sixth status values
  // (the module's pressure readings). Unset: a live finger adds what fits
  // its contact area (StatusRiseFitting), a fake a light rise of
  // kFakeStatusRise that does not fit it; {0, 0} leaves them fixed.
  std::optional<std::array<uint16_t, 2>> status_press_rise;
  // Type 3: 0xDB stalls (a module whose pressure readings fail).
  bool status_fails = false;
  // Type 3: the finger on the platen is a fake. A generation-1 module
  // answers 0 on its poll pipe (a live finger never gives 0 there); the
  // fake's valleys return the platen's full light (no skin above them
  // shades them), and its pressure readings rise too little for its area.
  bool fake_finger = false;
  uint64_t seed = 1;
  // The diagnosis program's view (see the header comment).
  bool diagnosis = false;
};

// Type 3: what a fake adds to the pressure readings while it presses: enough
// to count as a change (30), far below what a finger of its size would add.
inline constexpr uint16_t kFakeStatusRise = 40;

// Type 3: what a live finger with `contact_pixels` of skin on the platen
// adds to each pressure reading. Pressure spreads over the skin, so a larger
// finger must push harder for the same reading: the module's reference runs
// from 295 (up to 44,000 pixels) to 350 (from 70,000), and a finger resting
// normally reads one and a half times its reference.
uint16_t StatusRiseFitting(int contact_pixels);

// Defaults of each personality.
CameraModuleOptions Type2Options();
CameraModuleOptions Type3Options();
CameraModuleOptions Type4Options();
// A personality as the diagnosis program meets it: the diagnosis view on the
// CyUSB class, which is the only class that program lists.
CameraModuleOptions DiagnosisOptions(ModuleType type);
// The type-4 EEPROM with calibration values v0, v1, v2 (big-endian at 8..13).
// A calibrated type-3 EEPROM: the generation mark at 4, sub-generation 0 at
// 8, the nominal calibration points at 40, the exposure base at 74, unit
// status scales at 80 and references of 420 at 88; address 34 unmarked, so
// the model tunes its exposure on its first captures.
EepromImage Type3Eeprom(int generation = 1, int exposure_base = 90);
EepromImage Type4Eeprom(uint16_t v0 = 230, uint16_t v1 = 319, uint16_t v2 = 0);

class CameraModuleDevice final : public sim::vendor_device::VendorDevice {
 public:
  // `prints`: the impressions the module can show (at least one); the first
  // is shown until SetPrint picks another.
  CameraModuleDevice(std::vector<sim::fingerprint::Impression> prints, CameraModuleOptions options);

  // Scripts.
  void SetScript(PresenceScript script);
  // Shows prints[index] from the next frame on (ignored outside the list).
  void SetPrint(size_t index);
  // Puts a finger showing `print` on the platen, as the options' script
  // brings it down, or (no print) takes the finger off for good. A placed
  // print takes the place of the one placed before it, so a long test
  // placing print after print keeps one extra renderer only.
  void PlaceFinger(std::optional<sim::fingerprint::Impression> print);
  // The next `frames` frames carry this trailer text and status.
  void InjectTrailer(int frames, std::string name, uint8_t status);
  void SetLinkSpeed(uint8_t answer);
  void SetLight(double light);
  // Type 3: whether the finger shown from now on is a fake.
  void SetFakeFinger(bool fake);
  // Type 3: whether 0xDB stalls from now on.
  void SetStatusFailing(bool failing);

  struct State {
    bool sensor_on = false;
    bool capture_enabled = true;
    int window_mode = 1;          // type 2: 1 full, 0 half
    uint64_t frames = 0;          // frames produced
    uint64_t frame_requests = 0;  // 0xC6 requests
    int session = 0;              // sensor-on edges
    uint32_t exposure = 0;        // as the registers hold it
    int gain = 0;
    size_t register_writes = 0;
    std::vector<sim::vendor_device::RegisterFile::Write> register_log;
    std::array<uint8_t, 32> id_block{};
    std::array<uint8_t, 2> info{};
    size_t eeprom_writes = 0;
    std::vector<uint8_t> eeprom;  // first 256 bytes
    // Diagnosis view: every 0xC2 byte in order, the last 0xE1 byte, and the
    // register memory behind 0xD6 / 0xD7.
    std::vector<uint8_t> light_bytes;
    std::optional<uint8_t> speed_echo;
    std::array<uint8_t, kRegisterMemoryBytes> register_memory{};
  };
  State Snapshot() const;
  ModuleType type() const { return options_.type; }
  // The picture of the last frame produced (type 2: of its window), before
  // the module's layout, split and trailer.
  std::vector<uint8_t> LastPixels() const;

  // The raw camera frame (640 x 480) that the scene shows for these
  // conditions, without layout or trailer (for tests of the pipelines).
  std::vector<uint8_t> RenderFrame(bool finger, double light, uint64_t frame_number) const;

 private:
  void ProduceFrame(uint8_t endpoint, sim::vendor_device::BulkStream& stream,
                    platform::Millis now) override;
  sim::vendor_device::Reply BulkIn(uint8_t endpoint, std::span<uint8_t> buffer,
                                   platform::Millis now) override;
  void AddCommonRequests();
  void AddType2Requests();
  void AddType3Requests();
  void AddType4Requests();
  // Requests of the diagnosis view (camera_module_diagnosis.cc).
  void AddDiagnosisRequests();
  sim::vendor_device::Reply RegisterMemoryPacket(std::span<const uint8_t> bytes);
  // A 0xC2 byte: logged; in the kit's view it switches the sensor as the
  // personality reads the byte (`on`).
  void LightByte(uint8_t byte, bool on);
  sim::vendor_device::Reply EepromRecord(std::span<const uint8_t> bytes);
  void SwitchSensor(bool on);
  double RegisterLight() const;
  // The camera frame (640 x 480) of the next frame number.
  std::vector<uint8_t> NextCameraFrame();
  sim::vendor_device::FrameTrailer NextTrailer();

  // Type 3: a renderer of `print` as a fake shows it (unshaded valleys).
  std::shared_ptr<sim::vendor_device::PrintRenderer> MakeFakeRenderer(
      const sim::fingerprint::Impression& print) const;
  // The renderer of the finger shown now: the fake's when a fake presses.
  const sim::vendor_device::PrintRenderer& ShownRenderer() const;
  // Type 3: the rise of the pressure readings while the shown finger presses.
  std::array<uint16_t, 2> StatusRise() const;

  CameraModuleOptions options_;
  // Noise of its own beside a live module of the same type and seed.
  const sim::vendor_device::LiveNoiseSlot noise_slot_;
  std::vector<std::shared_ptr<sim::vendor_device::PrintRenderer>> renderers_;
  // Type 3, per renderer: skin pixels of its print (for the pressure
  // readings), and the unshaded print a fake would show, turned into a
  // renderer the first time a fake presses it.
  std::vector<int> contact_pixels_;
  std::vector<sim::fingerprint::Impression> fake_prints_;
  std::vector<std::shared_ptr<sim::vendor_device::PrintRenderer>> fake_renderers_;
  size_t print_ = 0;
  // The output-to-raw mapping of every renderer, kept for placed prints:
  // the EEPROM may be rewritten later, the platen does not move.
  std::shared_ptr<const OutputToRaw> geometry_;
  // Index in renderers_ of the print PlaceFinger put there, if any.
  std::optional<size_t> placed_;
  sim::vendor_device::RegisterFile registers_;
  EepromImage eeprom_;
  sim::vendor_device::DeviceIdentity identity_;
  PresenceScript script_;
  uint16_t eeprom_address_ = 0;
  uint8_t selected_register_ = 0;
  bool sensor_on_ = false;
  bool capture_enabled_ = true;
  int window_mode_ = 1;
  uint64_t frames_ = 0;
  // The frame still to be sent again (frame_sends), and how often.
  std::vector<uint8_t> held_camera_;
  sim::vendor_device::FrameTrailer held_trailer_;
  int held_sends_left_ = 0;
  platform::Millis next_frame_at_ = 0;
  uint64_t frame_requests_ = 0;
  int64_t frame_in_session_ = 0;
  int pressed_frames_ = 0;
  // The last frame showed the finger: it rests on the platen.
  bool finger_resting_ = false;
  int session_ = 0;
  std::vector<uint8_t> last_pixels_;
  int trailer_fault_frames_ = 0;
  std::string trailer_fault_name_;
  uint8_t trailer_fault_status_ = 0;
  std::vector<uint8_t> light_bytes_;
  std::optional<uint8_t> speed_echo_;
  std::array<uint8_t, kRegisterMemoryBytes> register_memory_{};
  uint8_t register_memory_address_ = 0;
};

// Adds "type2" (1003), "type3" (1004) and "type4" (1006) to the registry.
void RegisterCameraModuleSimulators(sim::registry::SimulatorRegistry& registry);

// The registry's finger hook: PlaceFinger on a camera-module device; false
// for any other device.
bool PlaceCameraModuleFinger(platform::usb::VirtualDevice& device,
                             std::optional<sim::fingerprint::Impression> print);

}  // namespace sim::camera_module

// The virtual first-generation scanner (internal type 1) on the simulated
// bus, bound to the EZ-USB driver. It plays the scanner's request set:
//
//   0xF1 value 0/1    capture off / on; "on" starts a new frame
//   0xF2 value, reg   write one sensor register
//   0xF5 low, high    move the stream phase: the next read starts the
//                     32-bit value's bytes after the start of the last read
//   0xF6 n            queue the next n stream bytes on pipe 0
//   0xFC              queue the 2-byte device information word on pipe 0
//   0xFD              queue the 32-byte identification block on pipe 0
//
// The stream is a cyclic frame of lines numbered 0 to 303, one 4-bit value
// per byte with noise in the high bits; a capture starts it at a phase the
// device picks. Lines 10 to 301 carry the scene (first_gen_scene.h), whose
// brightness follows registers 34 (high) and 35 (low). Every frame carries
// its own pixel noise (Type1Options::noise_sigma), deterministic by seed: a
// live sensor never gives two identical images of a resting finger, and the
// model takes an image repeated byte for byte for a hung sensor's. A frozen
// sensor (FreezeSensor) sends the last capture's frame again, noise and all.
//
// Every accepted request is logged (RequestLog, the latest 1024); faults (stall, timeout,
// short transfer, unplug) come from the bus's fault rules.
//
// Ids: the kit's own (vendor kKitVendorId, product kKitProductType1), as the
// driver finds the device by its interface class.
//
// Thread-safety: as every VendorDevice; the setters take the device lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/usb/kit_usb_ids.h"
#include "sim/fingerprint/grid.h"
#include "sim/vendor_device/device_identity.h"
#include "sim/vendor_device/live_noise_slot.h"
#include "sim/vendor_device/register_file.h"
#include "sim/vendor_device/vendor_device.h"

namespace sim::type1 {

inline constexpr uint16_t kProductId = platform::usb::kKitProductType1;
inline constexpr uint8_t kPipe0Endpoint = 0x82;
inline constexpr uint16_t kBrightnessHighRegister = 34;
inline constexpr uint16_t kBrightnessLowRegister = 35;

struct Type1Script {
  // The first n captures send frames in which no line starts.
  int frames_without_line_start = 0;
  // The first n captures send frames in which line 151 carries a wrong
  // number, so the numbering breaks after line 150.
  int frames_with_broken_numbering = 0;
  // The print lies on the sensor from this capture on (0: at once; -1: never).
  int finger_after_frames = 0;
};

struct Type1Options {
  std::string serial = "VLM1-000001";
  vendor_device::DeviceIdentity::InfoWord info = {0x01, 0x10};
  Type1Script script;
  uint64_t seed = 1;
  // Deviation of the pixel noise in gray steps; 0 paints noise-free frames.
  double noise_sigma = 2;
};

// The request log keeps the latest this many requests.
inline constexpr size_t kRequestLogCapacity = 1024;

struct LoggedRequest {
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  friend bool operator==(const LoggedRequest&, const LoggedRequest&) = default;
};

class Type1Device : public vendor_device::VendorDevice {
 public:
  // No print: the sensor stays empty.
  explicit Type1Device(std::optional<sim::fingerprint::GrayImage> print, Type1Options options = {});

  // Places a finger showing `print` (centred on the 280 x 320 image when of
  // another size), or lifts it (nullopt); the script's finger counter
  // restarts so the finger shows at once.
  void SetPrint(std::optional<sim::fingerprint::GrayImage> print);
  void SetScript(Type1Script script);
  std::vector<LoggedRequest> RequestLog() const;
  void ClearRequestLog();
  int captures() const;
  uint8_t Register(uint16_t address) const;
  const vendor_device::DeviceIdentity& identity() const { return identity_; }

 private:
  void Log(const vendor_device::Request& r);
  vendor_device::Reply StartCapture(bool on);
  void QueueStream(size_t n);
  std::vector<uint8_t> BuildFrame();
  // The stream carries one image in cycles read at any phase, and replies:
  // a frozen sensor keeps the last capture's image instead (StartCapture).
  void FreezeImages(bool) override {}

  // Guarded by the device lock.
  std::optional<sim::fingerprint::GrayImage> print_;
  Type1Script script_;
  vendor_device::RegisterFile registers_;
  const vendor_device::DeviceIdentity identity_;
  std::deque<LoggedRequest> log_;  // the latest kRequestLogCapacity
  std::vector<uint8_t> frame_;     // one cycle of the stream
  size_t position_ = 0;            // where the next read starts in frame_
  size_t last_read_start_ = 0;
  int captures_ = 0;
  // Frames painted so far, never reset (a script restart would repeat the noise).
  uint64_t frames_painted_ = 0;
  bool capturing_ = false;
  uint64_t seed_;
  double noise_sigma_;
  // Noise of its own beside a live scanner of the same seed.
  const vendor_device::LiveNoiseSlot noise_slot_;
};

}  // namespace sim::type1

namespace sim::registry {
class SimulatorRegistry;
}

namespace sim::type1 {
// Adds "type1" (public type code 1002) to the registry.
void RegisterType1Simulator(sim::registry::SimulatorRegistry& registry);
}  // namespace sim::type1

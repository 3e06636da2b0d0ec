// NetScannerDevice: the virtual network scanner (internal type 32) on the
// simulated bus. It speaks the scanner's HID protocol: requests as output
// report 2, replies as input report 1 (class | 0x80, object and parameter
// echoed, a status byte, the payload), blocks as data packets of 506 bytes
// (input report 3 from the device, output report 4 to it).
//
// What it plays:
//   - the probe at opening (answered, or refused with 0xF5 when configured);
//   - device texts, firmware version, network address, capture timeout
//     (read back as last set);
//   - capture: the trigger (48) is answered once the scripted finger lies on
//     the sensor; a preview stop (50, raw) is accepted meanwhile and ends
//     the waiting capture with kCaptureAbortedStatus before its own reply;
//     the ready query (65); the captured image as a 320 x 480 block of 304
//     packets; previews (211 once a finger was captured during a preview);
//   - templates sent to it, stored names and the template key, recorded;
//   - faults: lost replies, a reply with another parameter, a short report,
//     a block without its end mark, an overlong block;
//   - the sensor's pixel noise (the shared SensorNoise), new in every image
//     it captures or previews, so that two captures of a resting finger
//     differ as on a live sensor; and a frozen sensor (FreezeSensor), a hung
//     image path that keeps sending the image it read last, noise and all,
//     whichever way it is asked (capture, preview or stream frame).
//
// Thread-safety: every member may be called from any thread; the device's
// state sits behind its own mutex.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/hid/simulated_hid_device.h"
#include "sim/fingerprint/grid.h"
#include "sim/vendor_device/live_noise_slot.h"

namespace sim::type32 {

inline constexpr uint16_t kProductId = 0x0420;
// Counted by the scanner API as a network scanner, never opened.
inline constexpr uint16_t kProductIdAlt = 0x0421;
inline constexpr int kImageWidth = 320;
inline constexpr int kImageHeight = 480;
inline constexpr int kImageBytes = kImageWidth * kImageHeight;
// Status of a capture trigger that a preview stop ended. A stand-in: the
// device's own code for it is not known.
inline constexpr uint8_t kCaptureAbortedStatus = 0xC0;
inline constexpr uint8_t kNoImageStatus = 0xD8;

struct NetScannerConfig {
  uint16_t product_id = kProductId;
  std::string serial = "N-0001";
  // Device texts of command 230 (16, 16, 8 and 8 characters).
  std::string text_a = "QN320-";
  std::string text_b = "0000000001";
  std::string text_c = "NET";
  std::string text_d = "R1";
  uint8_t firmware_major = 1;
  uint8_t firmware_minor = 0;
  std::array<uint8_t, 4> ip{0, 0, 0, 0};
  // Capture timeout the device reports (command 208), ms, until the host
  // sets another (command 209, read back the same way).
  uint16_t capture_timeout_ms = 3000;
  bool refuse_probe = false;
  // Seed and deviation (gray steps) of the pixel noise; 0 paints noise-free images.
  uint64_t noise_seed = 1;
  double noise_sigma = 2;
};

// The request list keeps the latest this many requests.
inline constexpr size_t kRequestLogCapacity = 1024;

// One request as the device saw it.
struct SeenRequest {
  uint8_t request_class = 0;
  uint8_t object = 0;
  uint16_t parameter = 0;
  std::array<uint8_t, 58> arguments{};
};

class NetScannerDevice : public platform::hid::SimulatedHidDevice {
 public:
  explicit NetScannerDevice(NetScannerConfig config = {});

  // The finger: an 8-bit print, centred on the 320 x 480 image (cut at the
  // sides when larger, white around it when smaller).
  void PlaceFinger(sim::fingerprint::GrayImage print);
  void LiftFinger();
  // A frozen sensor (true) answers every capture, preview and stream frame
  // with the image it read last (by whichever of them), byte for byte,
  // whatever lies on it, until thawed.
  void FreezeSensor(bool frozen);

  // Faults, each for the next request(s) it applies to.
  void LoseReplies(int count);
  void AnswerWithWrongParameter();
  void SendShortReport();
  void OmitBlockEndMark();
  // The next block stops after `packets` packets, its end mark on the last.
  void CutNextBlock(int packets);
  // The next image block runs `extra_packets` packets past its length.
  void OverrunNextBlock(int extra_packets);

  // What the host told the device (the latest kRequestLogCapacity requests).
  std::vector<SeenRequest> Requests() const;
  // Every request the device saw, however many the list still holds.
  uint64_t RequestsSeen() const;
  std::array<uint8_t, 32> Key() const;
  std::vector<uint8_t> ReceivedTemplate() const;
  std::vector<std::string> StoredNames() const;
  std::optional<uint16_t> TimeoutSet() const;
  std::optional<uint8_t> FakeLevelSet() const;
  bool CapturePending() const;

  // The 32-bit value command 98 answers, written in the firmware's order.
  void SetVerifyResult(uint32_t value);
  // The template block command (1, 6, p, 1) answers.
  void SetExtractedTemplate(std::vector<uint8_t> bytes, uint8_t quality, uint16_t type);
  void SetIpAddress(std::array<uint8_t, 4> ip);
  // The image that the device captured last (empty before a capture).
  std::vector<uint8_t> CapturedImage() const;
  // The image the sensor read last, by a capture or a preview (before any:
  // what the sensor shows).
  std::vector<uint8_t> LastReadImage() const;
  // Captures the device has taken (triggers answered, previews that captured).
  uint64_t CapturesTaken() const;
  // What the sensor shows now: the finger, or a blank (white) frame.
  std::vector<uint8_t> CurrentImage() const;
  // What a preview sends now: the sensor's reading, with its noise (or the
  // frozen image).
  std::vector<uint8_t> PreviewImage();
  // Preview stops the device has been sent: an image stream opened before
  // the last of them has ended, and reads the sensor no more.
  uint64_t PreviewStops() const;

 protected:
  bool OnOutputReport(uint8_t report_id, std::span<const uint8_t> data) override;

 private:
  using Payload = std::array<uint8_t, 506>;
  void HandleRequest(const SeenRequest& request);
  void HandleDataPacket(std::span<const uint8_t> data);
  void Reply(const SeenRequest& request, uint8_t status, const Payload& payload);
  void SendBlock(const std::vector<uint8_t>& block);
  void Capture();
  // What the sensor reads now: the finger or a blank frame, with this
  // image's noise; frozen, the image it read last (lock held).
  std::vector<uint8_t> ReadSensor();
  bool HandleCapture(const SeenRequest& r);
  bool HandleImage(const SeenRequest& r);
  bool HandleSettings(const SeenRequest& r, Payload& payload);
  bool HandleTemplates(const SeenRequest& r, Payload& payload);

  mutable std::mutex mutex_;
  NetScannerConfig config_;
  // Noise of its own beside a live scanner of the same noise seed.
  const vendor_device::LiveNoiseSlot noise_slot_;
  std::optional<sim::fingerprint::GrayImage> finger_;
  std::vector<uint8_t> captured_;
  bool capture_ready_ = false;
  std::optional<SeenRequest> pending_capture_;
  bool preview_active_ = false;
  uint64_t preview_stops_ = 0;
  bool frozen_ = false;
  // The image the sensor read last: what a frozen one sends again.
  std::vector<uint8_t> last_read_;
  // Images the sensor has read, never reset: each gets noise of its own.
  uint64_t images_read_ = 0;
  uint64_t captures_taken_ = 0;

  int lose_replies_ = 0;
  bool wrong_parameter_ = false;
  bool short_report_ = false;
  bool omit_end_mark_ = false;
  int overrun_packets_ = 0;
  int cut_packets_ = 0;

  std::deque<SeenRequest> requests_;  // the latest kRequestLogCapacity
  uint64_t requests_seen_ = 0;
  std::array<uint8_t, 32> key_{};
  uint32_t incoming_length_ = 0;
  std::vector<uint8_t> incoming_;
  std::vector<uint8_t> received_template_;
  std::vector<std::string> stored_names_;
  std::optional<uint16_t> timeout_set_;
  std::optional<uint8_t> fake_level_set_;
  uint32_t verify_result_ = 0;
  std::vector<uint8_t> extracted_;
  uint8_t extracted_quality_ = 80;
  uint16_t extracted_type_ = 2001;
};

}  // namespace sim::type32

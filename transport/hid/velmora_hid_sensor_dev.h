// CVelmoraHidSensorDev: the command link of the network scanner with the
// device's own commands: network address, settings, the capture trigger,
// image and preview blocks, and templates stored, verified and extracted on
// the device.
//
// Thread-safety: as CVelmoraHidSensor; StopPreview (a raw command) may run
// on another thread while TriggerCapture waits for the device.
#pragma once

#include <string>

#include "transport/hid/velmora_hid_sensor.h"

namespace transport::hid {

// Capture wait when the device reports a capture timeout of 0, and the
// longest wait any capture gets.
inline constexpr uint16_t kUnlimitedCaptureReplyMs = 38527;

class CVelmoraHidSensorDev : public CVelmoraHidSensor {
 public:
  using CVelmoraHidSensor::CVelmoraHidSensor;

  // The link's table first; the device's own codes when it knows none.
  [[nodiscard]] int SendCommand(int code, uint8_t* data, int length, int* out) override;
  // Kept for the slot order of the link; it has no behaviour.
  [[nodiscard]] virtual int ReservedOperation() { return -1; }

  [[nodiscard]] int StartPreview();
  [[nodiscard]] int StopPreview();
  // The preview stop without its answer: returns once the worker has it (0)
  // and sends it next, the exchange under way having given way. An abort
  // uses it: a device that takes its time to take the stop would otherwise
  // hold the abort for a second exchange after the one under way.
  [[nodiscard]] int HandOverPreviewStop();
  // 0 with the dotted address in `text`; non-zero when the request failed
  // or the device has no network address ("0.0.0.0").
  [[nodiscard]] int ReadIpAddress(std::string* text);
  // Asks the device for its capture timeout, then triggers the capture; the
  // reply comes once it captured. The wait for it: the device's timeout
  // when above the reply timeout (the reply timeout otherwise, 38527 ms when
  // the device has none), at most 38527 ms and at most `limit_ms` when
  // given. The device's value is for this capture only: the link's reply
  // timeout stays. The capture's `bound` ends the whole exchange: its
  // deadline ends the wait, and once it has passed the trigger does not go
  // out (no reply in time); once it is stopped neither request goes out (a
  // trigger that went out before the stop is answered by it).
  [[nodiscard]] int TriggerCapture(uint32_t limit_ms = 0, const CaptureBound& bound = {});
  // The wait the last TriggerCapture gave its capture.
  uint32_t capture_wait_ms() const { return capture_wait_ms_.load(); }
  // Whether the last TriggerCapture sent the trigger: only then may the
  // device be capturing.
  bool trigger_sent() const { return trigger_sent_.load(); }
  [[nodiscard]] int SendTemplate(const uint8_t* data, int length, int template_type,
                                 bool encrypted);
  [[nodiscard]] int ExtractTemplate(int buffer_length, uint8_t* buffer, int* received, int* quality,
                                    int* template_type, uint8_t parameter);
  [[nodiscard]] int StoreTemplate(int operation, int sub, const char* name, uint16_t value,
                                  uint8_t byte_value);
  // The captured (or preview) image into the link's image buffer. `image`
  // points into that buffer until the next image request. The request goes
  // out only while `bound`'s capture is on; no packet is read after its
  // deadline (0: only the link's own limit) or while a raw command (a stop)
  // waits: `byte_count` then says how much of the block came.
  [[nodiscard]] int GetCapturedImage(uint8_t** image, int* width, int* height, int* byte_count,
                                     int* format, uint16_t b, uint16_t c,
                                     const CaptureBound& bound = {});
  [[nodiscard]] int GetPreviewImage(uint8_t** image, int* width, int* height, int* byte_count,
                                    uint16_t b, uint16_t c);

 private:
  [[nodiscard]] int FetchImage(uint16_t parameter, uint8_t** image, int* width, int* height,
                               int* byte_count, uint16_t b, uint16_t c, const CaptureBound& bound);

  std::atomic<uint32_t> capture_wait_ms_{0};
  std::atomic<bool> trigger_sent_{false};
};

}  // namespace transport::hid

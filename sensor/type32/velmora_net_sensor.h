// CVelmoraNetSensor: the scanner model of the network scanner (internal
// type 32, product 0x0420). Commands go over the HID command link; images
// come over HTTP from the address the device reports, or over the HID link
// itself when the device has no address (or its streams failed).
//
//   auto sensor = std::make_unique<CVelmoraNetSensor>(0);
//   if (sensor->device_index() == -1) ...;     // nothing opened
//   uint8_t* image; int w, h;
//   if (sensor->CaptureImage(&image, &w, &h) == 1) ...;   // 320 x 480
//
// Device results passed on are mapped by MapDeviceStatus; SendDeviceCommand
// passes the link's result unchanged.
//
// No image this process has handed out comes out again, on any path: a
// capture (single, automatic, or the HID stream's own) refuses it and asks
// the device anew, and the scanner API takes no stream frame that is such a
// print (the base's StreamFrameToHandOut: a hung sensor's readout, on this
// object or on a new one). A frame of the HTTP stream carries the finger
// flag only when its readout differs from the one before it in the same
// stream, so the first frame of a stream is never flagged: a hung image path
// may repeat a frame read after the print taken, which is new bytes. By the
// same rule a capture over HTTP hands out a snapshot only when it differs
// from the snapshot read before it in the same capture (each after its own
// trigger; no second stream that may be slow, silent or refused): its first
// snapshot is never handed out, and a device that gives no second readout
// hands nothing out. A device whose HTTP stream was refused goes on over HID
// under the same rule.
//
// Every HTTP request of a capture, a stream or an automatic capture,
// connecting included, gives up at the operation's time and at its stop.
//
// Thread-safety: the scanner API calls captures on its workers and
// AbortCapture or StopStreaming on its abort thread; the link's raw preview
// stop reaches the device while a capture waits. AbortCapture returns once a
// single capture has ended (not once the device answered its stop), so the
// owner may destroy the object then; the destructor ends a capture still
// running first. The automatic-capture hold-off counter is shared by every
// object of the class.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/hid/hid_host.h"
#include "platform/locked_buffer.h"
#include "sensor/fingerprint_sensor.h"
#include "sensor/readout_watch.h"
#include "transport/hid/velmora_hid_sensor_dev.h"
#include "transport/http/image_stream_client.h"

namespace sensor::type32 {

inline constexpr const char* kSnapshotPath = "/img/snapshot.bmp";
inline constexpr const char* kPreviewStreamPath = "/img/previewStream.bmp";
inline constexpr const char* kRawPreviewPath = "/img/rawPreview.bmp";
inline constexpr const char* kCompPreviewPath = "/img/compPreview.bmp";
// Ready answers skipped after an automatic capture.
inline constexpr int kHoldOffAnswers = 3;
// Least time between two streamed frames: about 83 a second, the rate of
// the other models.
inline constexpr uint32_t kFrameIntervalMs = 12;

// Device and link statuses (low eight bits) as the model reports them.
int MapDeviceStatus(int status);

struct NetSensorOptions {
  std::shared_ptr<platform::hid::HidHost> host;  // null: the process's
  platform::Clock* clock = nullptr;              // null: the system clock
  uint16_t http_port = transport::http::kDefaultHttpPort;
};

class CVelmoraNetSensor : public CFingerprintSensor {
 public:
  explicit CVelmoraNetSensor(int index, NetSensorOptions options = {});
  ~CVelmoraNetSensor() override;

  int CaptureImage(uint8_t** image, int* width, int* height) override;
  void AbortCapture() override;
  int StartStreaming() override;
  int StopStreaming(int worker_ended) override;
  void ReleaseStreamBuffers() override;
  int GetNextFrame(uint8_t** image, void* reserved, int* width, int* height, int* finger_on,
                   int* model_flag, int* stop, uint8_t* copy) override;
  int StartPreview() override;
  int StartAutoCapture() override;
  int PollAutoCapture(uint8_t** image, int* width, int* height, int* finger_on, int* stop) override;
  int StopAutoCapture() override;
  int ReadDeviceInfo(uint8_t* buffer, int length) override;
  int ReadSerial(char* buffer, int length) override;
  int SetTimeout(int timeout_ms) override;
  int IsAutoCaptureSupported() override;
  const char* GetDevicePath() override;
  int HasCommandChannel() override;
  int SendDeviceCommand(int code, const uint8_t* data, int length, int* out) override;
  int GetImageWidthOverride() override;
  int GetImageHeightOverride() override;
  int GetRawWidthOverride() override;
  int GetRawHeightOverride() override;
  int StoreTemplate(const char* name, const uint8_t* tmpl, int length) override;
  int VerifyTemplate(int reserved, const uint8_t* tmpl, int length, int template_type) override;
  int ExtractTemplate(int buffer_length, uint8_t* buffer, int* length, int* quality) override;
  int SetEncryptionKey(const char* key) override;
  int SetFakeFingerLevel(int level) override;
  int IsNetworkDevice() override;

  int device_index() const { return device_index_; }
  bool DeviceOpened() const override { return device_index_ != -1; }
  bool http_available() const { return http_available_.load(); }
  transport::hid::CVelmoraHidSensorDev& link() { return link_; }

  // The process-wide hold-off counter (tests reset it between cases).
  static int HoldOffCounter();
  static void ResetHoldOff();

 private:
  // Who hands a snapshot out: the single capture itself (TakeAsNewCapture),
  // or the scanner API, as the automatic capture's captured frame
  // (AutoCaptureToHandOut), which must find it not handed out yet.
  enum class SnapshotHandOut { kByTheCapture, kByTheCaller };
  // A single capture without the capture handshake (the automatic capture
  // runs it inside its own). It gives no image the process handed out
  // before: it asks the device again until its time is up.
  int CaptureSnapshot(uint8_t** image, int* width, int* height, SnapshotHandOut hand_out);
  // `bound`: the capture's time on the model's clock (deadline 0: no capture
  // timeout) and its stop, which every step of the capture obeys.
  int Capture(const char* path, const transport::hid::CaptureBound& bound, uint8_t** image,
              int* width, int* height);
  int CaptureOverHttp(const char* path, const transport::hid::CaptureBound& bound, uint8_t** image,
                      int* width, int* height);
  int CaptureOverHid(const transport::hid::CaptureBound& bound, uint8_t** image, int* width,
                     int* height);
  // Whether captures and streams judge each readout against the one before
  // it on the same image path: over HTTP, and over HID once it took over from
  // a refused HTTP stream (the device's image path ran ahead of the host).
  // Only a device without an address, which captures at each command, is
  // left to the memory of hand-outs.
  bool ReadoutsGuarded() const;
  // The HTTP requests' give-up test for an operation under `bound`.
  transport::http::CImageStreamClient::GiveUp GiveUpAt(
      const transport::hid::CaptureBound& bound) const;
  // Whether the capture's time is up or it was stopped.
  bool CaptureOver(const transport::hid::CaptureBound& bound) const;
  // Decodes the receive buffer into the frame buffer.
  int DecodeReceived(uint8_t** image, int* width, int* height);
  // A preview, or the device's capture when a finger lies on it (`finger`
  // becomes 1, and `stop`: the capture ends the stream).
  int NextFrameOverHid(uint8_t** image, int* width, int* height, int* finger, int* stop);
  // Waits until the next frame is due on the clock.
  void PaceFrames();
  // The device's capture-ready answer: 1 with a finger on the sensor.
  int FingerReady();
  // A frame decoded from the HTTP stream into the frame buffer: `finger` is
  // set from the device's detector only when its readout differs from the
  // one read before it in the same stream (never on a stream's first frame).
  void JudgeStreamedFrame(int* finger);
  // Copies a full 320 x 480 block from the link into the frame buffer.
  int TakeLinkImage(const uint8_t* image, int bytes, uint8_t** out, int* width, int* height);
  // Points the outs that were given at the 320 x 480 frame buffer.
  int HandOutFrame(uint8_t** out, int* width, int* height);
  // Whether the frame buffer, a readout of the running stream, differs from
  // the readout read before it in that stream: false for the stream's first
  // one (none before it) and for a repeat, byte for byte (a hung image path,
  // never a live sensor, whose noise makes each readout new). It becomes the
  // readout before the next one.
  [[nodiscard]] bool ReadoutChanged();
  // Sets the stop and hands the preview stop to the link.
  void TellStop();

  transport::hid::CVelmoraHidSensorDev link_;
  int device_index_ = -1;
  std::atomic<bool> stop_requested_{false};
  // Single captures begun so far: an abort tells whether one began (and so
  // cleared its stop) while the abort's stop went out.
  std::atomic<uint64_t> captures_begun_{0};
  std::atomic<bool> http_available_{false};
  // When the next streamed frame is due (the streaming worker's own).
  platform::Millis next_frame_ms_ = 0;
  transport::http::CImageStreamClient stream_client_;
  transport::http::CImageStreamClient preview_client_;
  platform::LockedBuffer receive_buffer_;
  std::vector<uint8_t> frame_;
  // The device reported an address: its images came over HTTP first.
  bool has_address_ = false;
  // The running stream's time (from its start) and stop, which every
  // request of the stream obeys.
  transport::hid::CaptureBound stream_bound_;
  // The running HTTP stream's readouts: restarted with each stream.
  ReadoutWatch stream_readouts_;
  std::string device_path_;
};

}  // namespace sensor::type32

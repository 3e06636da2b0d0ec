// CFingerprintSensor: the one interface through which the scanner API
// operates every scanner model. Each model derives from it and overrides
// the operations it supports; every other operation keeps the base default
// documented beside it (-111 "not supported", -1 or 0 "not available").
//
// Capture handshake. The stop event asks a running capture to end; the done
// event is set while no capture runs. A capture that runs over time calls
// BeginCapture (both events reset, start time taken), reports the stop flag
// from CaptureShouldStop, and calls EndCapture last, after its buffers are
// freed, so an AbortCapture waiting on another thread returns only once the
// capture has really ended.
//
// Out image pointers designate buffers owned by the model object, valid
// until its next capture operation. Buffers the caller passes carry their
// length, so no model writes past them.
//
// Stale images: every image the kit hands an application passes the
// process's one memory of hand-outs (LastCaptures), which refuses an image
// handed out before byte for byte, from any scanner, object or scanner-API
// session (a hung sensor's):
//   - a single capture hands an image out only through TakeAsNewCapture; the
//     capture then looks on as it does without a finger;
//   - the scanner API takes stream frames and automatic captures only
//     through StreamFrameToHandOut and AutoCaptureToHandOut, which withhold
//     such a print and remember each frame flagged as a finger and each
//     captured one, and tells RememberHandedOut what a stream left in the
//     image buffer as it ended;
//   - what a model took as a finger (a flagged frame, a captured one, a
//     single capture) is always remembered and always withheld when it
//     repeats, however faint a print it shows;
//   - a frame nobody took as a finger that shows no print (an empty
//     sensor's, ShowsAPrint) is nobody's: it is neither withheld nor
//     remembered, as what a stream left in the buffer;
//   - what a stream or an automatic capture hands out is remembered against
//     exact repeats only: a model's change test compares a single capture
//     with the scanner's last single capture (LastCaptureOfDevice), never
//     with a preview of the finger that still rests there.
//
// Thread-safety: the shared fields are atomic; AbortCapture runs on its own
// thread beside a capture worker, with the two events as the only
// synchronisation. Everything else is the models' business.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/event.h"
#include "sensor/result_codes.h"

namespace sensor {

// Capture modes the scanner API writes before it starts a capture.
inline constexpr int kCaptureModeStreaming = 0;
inline constexpr int kCaptureModeSingle = 1;
inline constexpr int kCaptureModeAuto = 2;
inline constexpr int kCaptureModeFakeLevel = 3;
inline constexpr int kDefaultCaptureTimeoutMs = 5000;

class CFingerprintSensor {
 public:
  explicit CFingerprintSensor(platform::Clock& clock = platform::SystemClock());
  CFingerprintSensor(const CFingerprintSensor&) = delete;
  CFingerprintSensor& operator=(const CFingerprintSensor&) = delete;
  virtual ~CFingerprintSensor();

  // Capture.
  virtual int CaptureImage(uint8_t** image, int* width, int* height);  // 0
  // On 1 the caller owns the rows; release them with FreeImageRows.
  virtual int CaptureImageRows(uint8_t*** rows, int* width, int* height);               // 0
  virtual int CaptureWithFakeCheck(uint8_t* buffer, int width, int height, int level);  // -1
  virtual int CaptureWithFakeLevel(uint8_t* buffer, int width, int height, int level,
                                   int* verdict);  // CaptureWithFakeCheck
  virtual int CaptureWithExtraction(uint8_t** image, int* width, int* height, int* value);  // -1
  virtual int CaptureRawAndProcessed(uint8_t** image, uint8_t* frame1, uint8_t* frame2,
                                     uint8_t* frame3, int* width, int* height);             // -1
  virtual int CaptureRawFrame(uint8_t* buffer, int* width, int* height);                    // 0
  virtual int MeasureFingerPresence(const uint8_t* image, int* count, double* brightness);  // 0
  virtual int IsFingerOn();                                                                 // 0
  virtual void AbortCapture();
  virtual int IsFakeDetectionAvailable();       // 0
  virtual int StartStreaming();                 // 0
  virtual int StopStreaming(int worker_ended);  // 0
  virtual void ReleaseStreamBuffers();          // nothing
  virtual int GetNextFrame(uint8_t** image, void* reserved, int* width, int* height, int* finger_on,
                           int* model_flag, int* stop, uint8_t* copy);  // 0
  virtual int StartPreview();                                           // 0
  virtual int GetPreviewFrame(uint8_t** image, int* status, int* width, int* height,
                              int* done);  // 0
  virtual int StartAutoCapture();          // -1
  virtual int PollAutoCapture(uint8_t** image, int* width, int* height, int* finger_on,
                              int* stop);       // 0
  virtual int StopAutoCapture();                // 0
  virtual int StartC4();                        // 0
  virtual int ReadCA(int* first, int* second);  // 0
  virtual int StopC4();                         // 0

  // Settings.
  virtual int GetBrightness();            // -1
  virtual int GetExposure();              // -1
  virtual int SetBrightness(int value);   // -1
  virtual int SetExposure(int value);     // -1
  virtual int GetSensitivity();           // -1
  virtual int SetSensitivity(int level);  // -1

  // Identity and device memory.
  virtual int ReadDeviceInfo(uint8_t* buffer, int length);  // -111
  virtual int ReadSerial(char* buffer, int length);         // -111
  virtual const char* GetModelName();                       // "Unknown"
  virtual const char* GetModelCode();                       // "NA"
  virtual int OpenDevice(int index);                        // -1
  virtual int ReadDeviceSettings();                         // -1
  virtual int SetTimeout(int timeout_ms);                   // stores, 0
  virtual int GetTimeout();
  virtual int SetImageSizeMode(int mode);                        // 0 for mode 0, else -111
  virtual int GetImageSizeMode();                                // 0
  virtual int SetOption205(int value);                           // -111
  virtual int SetOption230(int flag);                            // -1
  virtual int GetOption230();                                    // -1
  virtual int WriteIdBlock(const uint8_t* block);                // -111 (32 bytes)
  virtual int WriteDeviceInfo(const uint8_t* info, int length);  // -111
  virtual int SetAutoModeCC(int flag);                           // -111
  virtual int GetAutoModeCC(int* flag);                          // -111
  virtual int SetModeCC(int value);                              // -111
  virtual int GetModeCC(int* value);                             // -111
  virtual int IsAutoCaptureSupported();                          // 0
  virtual const char* GetDevicePath();                           // ""
  virtual int LoadModelFile(const char* path);                   // 0
  virtual int GetModelFilePath(char* buffer, int length);        // 0
  virtual int SetModelEnabled(int flag);                         // 0
  virtual int GetModelEnabled();                                 // -1
  virtual int64_t GetDeviceHandle();                             // -1
  virtual int HasCommandChannel();                               // 0
  virtual int SendDeviceCommand(int code, const uint8_t* data, int length, int* out);  // -1
  virtual int WriteDeviceInfoRaw(const uint8_t* info, int length);                     // -111
  virtual int ReadSerialRaw(char* buffer, int length);                                 // ReadSerial
  virtual int ReservedSlot59();                                                        // -111
  virtual int ReadDeviceInfoRaw(uint8_t* buffer, int length);  // ReadDeviceInfo

  // Geometry: the override when above 0, else the table by internal type.
  virtual int GetImageWidthOverride();  // -1
  virtual int GetImageWidth(int type);
  virtual int GetImageHeightOverride();  // -1
  virtual int GetImageHeight(int type);
  virtual int GetRawWidthOverride();  // -1
  virtual int GetRawWidth(int type);
  virtual int GetRawHeightOverride();  // -1
  virtual int GetRawHeight(int type);

  // Templates on the device (network model) and keys.
  // Only the network model stores, verifies and extracts on the device;
  // the scanner API never calls these three. `reserved` is not read by any
  // model; it keeps the argument order every override follows.
  virtual int StoreTemplate(const char* name, const uint8_t* tmpl, int length);  // -111
  virtual int VerifyTemplate(int reserved, const uint8_t* tmpl, int length,
                             int template_type);  // -111
  virtual int ExtractTemplate(int buffer_length, uint8_t* buffer, int* length,
                              int* quality);      // -111, outs untouched
  virtual int SetEncryptionKey(const char* key);  // -111
  virtual int SetFakeFingerLevel(int level);      // stores, 0
  virtual int IsNetworkDevice();                  // 0

  // Whether the object opened its device when it was made; the factory
  // drops one that did not. Each model answers from its own open mark; an
  // object without an open step (a stand-in) counts as opened.
  [[nodiscard]] virtual bool DeviceOpened() const;  // true

  // The rule of hand-outs on the stream and the automatic capture, for every
  // model alike. GetNextFrame (PollAutoCapture), except that a frame that
  // is, byte for byte, a print handed out before is no frame (result 0, no
  // image, no finger; the stop flag stands): a frozen sensor's, never a
  // live reading. A frame flagged as a finger (a captured one) is remembered
  // as handed out, as a single capture is.
  int StreamFrameToHandOut(uint8_t** image, void* status, int* width, int* height, int* finger_on,
                           int* model_flag, int* stop);
  int AutoCaptureToHandOut(uint8_t** image, int* width, int* height, int* captured, int* stop);
  // Remembers `image` (width x height) as handed out: what a stream left in
  // the caller's image buffer as it ended, flagged or not.
  //
  // A flagged frame was remembered as it was handed out, whatever it shows.
  // An unflagged one that shows no print (ShowsAPrint: an empty sensor's,
  // however often it repeats) is neither withheld nor remembered by this
  // rule. What a stream or an automatic capture hands out is never the
  // device's last capture that a model's change test compares a single
  // capture with.
  void RememberHandedOut(std::span<const uint8_t> image, int width, int height);

  // Fields the scanner API writes and reads.
  void SetCaptureMode(int mode) { capture_mode_ = mode; }
  int capture_mode() const { return capture_mode_; }
  void SetFingerOnCheck(int on) { finger_on_check_ = on; }
  int finger_on_check() const { return finger_on_check_; }
  int fake_finger_level() const { return fake_finger_level_; }
  int fake_verdict() const { return fake_verdict_; }
  bool CaptureRunning() const { return !done_event_.IsSet(); }

 protected:
  // Capture handshake for the models.
  void BeginCapture();
  // True when the stop event is set or the capture timeout (if non-zero)
  // has passed since BeginCapture.
  bool CaptureShouldStop() const;
  void EndCapture() { done_event_.Set(); }
  // The rule every single capture obeys before it hands `image` out: false
  // when it repeats, byte for byte, an image this process has handed out
  // already, from whichever scanner (a hung sensor: no new capture); else it
  // is remembered, becomes this device's last image, and true.
  [[nodiscard]] bool TakeAsNewCapture(std::span<const uint8_t> image);
  // Whether TakeAsNewCapture would refuse `image`, which stays not handed
  // out: a stream's frame that is such a print carries no finger.
  [[nodiscard]] bool WasHandedOut(std::span<const uint8_t> image);
  // The last single capture handed out for this object's device; empty
  // before its first capture in this process (kept for the devices used most
  // recently). Stream frames and automatic captures never take its place.
  [[nodiscard]] std::vector<uint8_t> LastCaptureOfDevice();
  uint32_t TickMs() const { return static_cast<uint32_t>(clock_.NowMs()); }

  platform::Clock& clock_;
  std::atomic<int32_t> capture_timeout_ms_{kDefaultCaptureTimeoutMs};
  std::atomic<int32_t> presence_count_threshold_{0};
  std::atomic<int32_t> presence_variance_threshold_{0};
  platform::Event stop_event_;
  platform::Event done_event_;
  std::atomic<int32_t> capture_mode_{kCaptureModeSingle};
  std::atomic<int32_t> fake_finger_level_{0};
  std::atomic<uint32_t> capture_start_ms_{0};
  std::atomic<int32_t> fake_verdict_{0};
  std::atomic<int32_t> finger_on_check_{0};
  // Tells this object's device apart beside its model name and device path,
  // for a model whose device has no path (its index); set before the first
  // capture. It keys only the device's last image: the hand-out rule looks
  // at the image alone.
  std::string device_identity_;

 private:
  // The key of this object's device's last image in the process's memory.
  std::string CaptureDeviceKey();
  // Remembers a stream's or an automatic capture's image as handed out,
  // unless it was handed out before (false); it does not become the device's
  // last capture.
  bool HandOutAsNew(std::span<const uint8_t> image);
  // Whether the frame at `image` (when there is one) may be handed out:
  // flagged as a finger, it is taken as a capture; otherwise it must not be
  // a print handed out before.
  bool MayHandOut(const uint8_t* image, const int* width, const int* height, bool finger);
};

// Releases rows from CaptureImageRows (null is fine).
void FreeImageRows(uint8_t** rows);

}  // namespace sensor

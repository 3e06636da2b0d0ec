// CDkU500Tq: the transport of the type-3 scanner (product 0x0402), an HV7131
// camera module whose raw rows are 784 bytes with the image at bytes 72 to
// 711. On top of the shared camera-module requests: register reads, the
// 148-write initialisation table (skipped when register 119 already reads 2),
// capture enable, exposure, a status read of six values, an EEPROM with 13-bit
// addresses written in 32-byte pieces, the calibration records kept in it,
// and a poll byte on the first bulk pipe beside the frames on the second.
// Module errors are traced through DebugTraceQVE, and the frame pipe is reset
// after every bad frame.
//
// Thread-safety: one thread drives the object, except PollPipeByte, which an
// analysis thread may call beside frame reads: it uses only BulkRead1 (the
// dispatcher is thread-safe) and its own atomic last byte.
#pragma once

#include <atomic>
#include <span>

#include "transport/camera_module/camera_module_transport.h"

namespace transport {

class CDkU500Tq : public CameraModuleTransport {
 public:
  static constexpr RawFrameLayout kLayout{.row_bytes = 784, .first_pixel = 72};
  static constexpr int kEepromLimit = 8191;
  static constexpr int kEepromPiece = 32;
  static constexpr int kPollTimeoutMs = 500;

  explicit CDkU500Tq(
      WindowHandle owner,
      std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::ProcessDeviceManager(),
      platform::Clock& clock = platform::SystemClock());
  ~CDkU500Tq() override;

  // 0, with the device closed again, when the module refuses a write of its
  // set-up.
  [[nodiscard]] int Open(int index);
  int Close() override;

  [[nodiscard]] int SetSensorOn(int on);
  // 0 without a request while no device is counted.
  [[nodiscard]] int WriteRegister(uint8_t reg, uint8_t value);
  [[nodiscard]] int ReadRegister(uint8_t reg, uint8_t* value);
  [[nodiscard]] int WriteRegisterTable();
  [[nodiscard]] int SetCaptureEnabled(int on);
  [[nodiscard]] int RequestD3();
  [[nodiscard]] int SetExposure(int value);
  [[nodiscard]] int SetDefaultExposure();
  // 1 when a byte was read and differs from the last one read, 0 otherwise.
  [[nodiscard]] int PollPipeByte(uint8_t* out);
  // Request 0xDB: six big-endian 16-bit values; the third becomes
  // value x 65536 / second_scale and the sixth value x 65536 / first_scale
  // (64-bit, capped at INT32_MAX). 0 without a request for a zero scale.
  [[nodiscard]] int ReadStatus(int first_scale, int second_scale, int values[6]);
  [[nodiscard]] int ReadStatusRaw(int ignored, int second, int values[6]);
  // 0 when the range passes address 8191 or any piece fails.
  [[nodiscard]] int ReadEeprom(int address, uint8_t* buffer, int length);
  [[nodiscard]] int WriteEeprom(int address, const uint8_t* data, int length);
  // Eight 16-bit little-endian values of the 32-byte record at 40 or 96; on a
  // failed read values[0] = -1 and 0.
  [[nodiscard]] int ReadCalibrationAt40(int values[8]);
  [[nodiscard]] int ReadCalibrationAt96(int values[8]);
  [[nodiscard]] int ReadCalibrationByte(int* out);
  [[nodiscard]] int ReadCalibrationExposure(int* out);

  int device_count() const { return device_count_; }
  uint8_t last_poll_byte() const { return last_poll_byte_.load(); }

 protected:
  bool FramesAvailable() override { return device_count_ > 0; }
  void OnTrailerMismatch(const uint8_t* trailer) override;
  void OnStatusError(camera_module::FrameReadResult result) override;
  void OnRequestRetry(int count) override;
  void OnFrameFailed() override;
  void OnFrameRetry(int count) override;

 private:
  // The module opens with its own product id: the generic open stays inside.
  using CameraModuleTransport::Open;
  // The set-up of Open on a module that is already initialised, or the full
  // one after power-up: false on the first refused write.
  [[nodiscard]] bool ResumeModule();
  [[nodiscard]] bool InitialiseModule();
  [[nodiscard]] bool WriteRegisters(std::span<const camera_module::RegisterWrite> writes);
  [[nodiscard]] int ReadCalibrationRecord(int address, int values[8]);
  [[nodiscard]] int EepromRequest(int address, const uint8_t* data, int length);

  int device_count_ = 0;
  std::atomic<uint8_t> last_poll_byte_{0};
};

}  // namespace transport

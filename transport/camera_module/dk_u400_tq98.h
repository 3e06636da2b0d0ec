// CDkU400Tq98: the type-2 transport for systems of the Windows 9x family,
// over the EZ-USB driver's device files "\\.\Ezusb-n". Requests go out as
// vendor requests with value and index 0 on the control file, which is
// closed and opened again before every request. Frames are read by two
// reader threads, one per frame pipe (pipe numbers 1 and 2), each asked for
// a byte count and reading it in pieces of at most 49152 bytes; the calling
// thread waits for each up to 15 s and stops both afterwards. Close waits for
// the readers to end.
//
// Thread-safety: one thread drives the object; the flags and counts it
// shares with its readers are atomics, and each reader owns its buffer
// while its request flag is set.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/usb/device_file.h"
#include "platform/usb/process_usb_host.h"
#include "transport/camera_module/protocol.h"
#include "transport/camera_module/request_gate.h"

namespace transport {

class CDkU400Tq98 {
 public:
  static constexpr int kMaxDeviceIndex = 50;
  static constexpr int kFullBytes = 640 * 480, kHalfBytes = 320 * 240, kTrailerBytes = 64;
  static constexpr int kMaxBulkRead = 49152;
  static constexpr uint32_t kReaderWaitMs = 15000;
  static constexpr int kFrameRequestAttempts = 20;

  explicit CDkU400Tq98(
      std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::ProcessDeviceManager(),
      platform::Clock& clock = platform::SystemClock());
  // Sends request 0xD3, then closes.
  ~CDkU400Tq98();
  CDkU400Tq98(const CDkU400Tq98&) = delete;
  CDkU400Tq98& operator=(const CDkU400Tq98&) = delete;

  [[nodiscard]] int Open(int index);
  int Close();
  // As CDkU400Tq::ReadFrame: `size` must hold the pixels and the trailer; 0
  // without a frame read when none of 20 frame requests is taken.
  [[nodiscard]] int ReadFrame(uint8_t* buffer, size_t size, uint32_t* counter);

  [[nodiscard]] int SetSensorOn(int on);
  [[nodiscard]] int WriteRegister(uint8_t reg, uint8_t value);
  [[nodiscard]] int ReadDeviceInfo(uint8_t* info);
  [[nodiscard]] int ReadIdBlock(uint8_t* block);
  [[nodiscard]] int WriteIdBlock(const uint8_t* block);
  [[nodiscard]] int RequestCB(int a, int b);
  [[nodiscard]] int RequestCD();
  [[nodiscard]] int RequestD3();  // 1 whatever the request gave
  [[nodiscard]] int ReadUsbSpeed(uint8_t* answer);
  // As CDkU400Tq::SetWindow: 0 whether or not the module took it.
  int SetWindow(int x, int y, int width, int height, int exposure, int mode);
  [[nodiscard]] int SetExposure(int value);
  // After one frame read whose outcome is not wanted: 1 when the module took
  // the window.
  [[nodiscard]] int SetCaptureMode(int mode);

  int device_count() const { return device_count_; }
  int capture_mode() const { return capture_mode_; }
  int high_speed() const { return high_speed_; }
  bool IsOpen() const { return control_ != nullptr; }
  // Whether the open module has left: its control file could not be opened
  // again for a request. It stays so until the next Open or Close.
  bool DeviceGone() const { return gone_; }
  // As CDkU400Tq::SetRequestStop.
  void SetRequestStop(camera_module::RequestGate::Stop stop) { gate_.SetStop(std::move(stop)); }
  // Bulk reads the readers made in their last requests (for tests).
  int reader_reads(int reader) const { return readers_[reader].reads.load(); }

 private:
  struct Reader {
    int pipe = 0;
    std::atomic<bool> run{false};
    std::atomic<bool> request{false};
    std::atomic<int> remaining{0};
    std::atomic<int> reads{0};
    std::atomic<int> received{0};
    int wanted = 0;
    std::vector<uint8_t> buffer;
    platform::Thread thread;
  };

  std::string DevicePath() const;
  [[nodiscard]] int Request(bool in, uint8_t request, uint8_t* data, int length);
  [[nodiscard]] int Write(camera_module::Request request, std::span<const uint8_t> data);
  // Request 0xD4 of `window`, and the capture mode it asks for: the
  // request's 1 or 0.
  [[nodiscard]] int SendWindow(const camera_module::Window& window);
  // Whether the reader brought everything it was asked for.
  [[nodiscard]] static bool Complete(const Reader& reader) {
    return reader.received.load() == reader.wanted;
  }
  // Asks a reader for `bytes`, starting its thread when it is not running.
  void Ask(Reader& reader, int bytes);
  // Waits for the reader's request to end, until `deadline`.
  void WaitFor(Reader& reader, platform::Millis deadline);
  void Stop(Reader& reader);
  void ReaderLoop(Reader& reader, std::stop_token stop);
  // One bulk read through a freshly opened device file; bytes moved.
  [[nodiscard]] uint32_t BulkRead(int pipe, uint8_t* buffer, int length);

  const std::shared_ptr<platform::usb::DeviceManager> manager_;
  platform::Clock& clock_;
  std::unique_ptr<platform::usb::DeviceFile> control_;
  int device_index_ = -1;
  bool gone_ = false;
  int device_count_ = 0;
  int capture_mode_ = 1;
  int high_speed_ = 1;
  Reader readers_[2];
  std::vector<uint8_t> frame_;
  camera_module::RequestGate gate_;
};

}  // namespace transport

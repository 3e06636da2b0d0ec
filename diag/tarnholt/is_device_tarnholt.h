// ISDeviceTarnholt: the common base of the second scanner family (the
// Tarnholt models). It stands on the pipe-file transport ISDeviceUSB_WDM
// and adds the family's packet protocol (TarnholtLink), its command
// dispatcher, posted commands, the capture worker and the processing chain
// that a capture feeds.
//
// Commands: Command(code, group) runs ExecuteCommand at once, or posts it
// when the group's bool "post" is true (the caller keeps the group alive
// until it has run). ExecuteCommand asks the model's PreCommand hook first,
// then runs the family's handler under the device lock. The device lock is
// recursive for its holding thread, so a model's Init that runs inside
// write_nvm_settings can issue commands of its own.
//
// Locks: the device lock (the CISMutex base, held per command); the
// transaction lock, held by each packet exchange from its first write to
// its last read (the capture worker reads images under it alone); the
// status flags' own locks.
//
// Posted commands of one device run one after another, each on its own
// thread; the two holders' indices belong to the device.
//
// A start (start_capture, start_liveview) while a capture worker runs stops
// and joins that worker first, outside the device lock, and then starts a
// new one; a start from inside another command of the same thread is
// refused with -198 instead.
//
// Operations that no class of the family provides answer -793.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "diag/common/device_command_result.h"
#include "diag/common/is_deformer.h"
#include "diag/common/is_device_usb_wdm.h"
#include "diag/common/is_flag.h"
#include "diag/common/is_image.h"
#include "diag/common/is_processor.h"
#include "diag/common/is_thread.h"
#include "diag/tarnholt/tarnholt_link.h"
#include "diag/tarnholt/tarnholt_packet.h"
#include "diag/tarnholt/tarnholt_pipes.h"
#include "diag/tarnholt/tarnholt_settings_page.h"

namespace diag::tarnholt {

inline constexpr char kTarnholtDeviceName[] = "Tarnholt Series";
inline constexpr int kTarnholtTrackCategory = 2;

class ISDeviceTarnholt : public ISDeviceUSB_WDM, private TarnholtPipes {
 public:
  explicit ISDeviceTarnholt(
      std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::ProcessDeviceManager(),
      platform::Clock& clock = platform::SystemClock());
  ~ISDeviceTarnholt() override;

  int Command(kISDCommand code, CISParamGroup* group) override;
  int CommandNoParams(kISDCommand code) override;
  bool Init(int /*mode*/) override { return true; }

  // Model hook: true when the model completed the command (and stored its
  // result as the last command result, on the calling thread: the
  // dispatcher returns that result).
  virtual bool PreCommand(kISDCommand /*code*/, CISParamGroup* /*group*/) { return false; }
  virtual int ReadImage(CISImage* image, int tries);
  virtual int GetImageCommand();
  virtual int WriteSystemInfoFile() { return kISErrNotSupported; }
  virtual int WriteDeviceInfoFile() { return kISErrNotSupported; }
  virtual int ReadNvm(unsigned char* buffer, uint32_t length);
  virtual int ReadNvmPage(uint32_t /*page*/, void* /*buffer*/, int /*length*/) {
    return kISErrNotSupported;
  }
  virtual int WriteNvm(const unsigned char* buffer, uint32_t length);
  virtual int UpdateFirmware(const void* /*image*/, uint32_t /*length*/) {
    return kISErrNotSupported;
  }
  virtual int WriteNvmPage(uint32_t /*page*/, uint32_t /*lock*/, const void* /*data*/,
                           int /*length*/) {
    return kISErrNotSupported;
  }
  virtual int WriteRegister(uint32_t address, uint32_t value);
  virtual int ReadRegister(uint32_t address, uint32_t* value);
  virtual int ValidatePacket(const TarnholtPacket& packet);
  virtual int SetSensorGains(CISParamGroup* /*group*/) { return kISErrNotSupported; }
  virtual int SetCaptureMode(const std::string& name);
  virtual int ApplyCaptureMode(int /*mode*/, int /*sub_mode*/) { return kISErrNotSupported; }
  virtual int GetCaptureArea(int /*mode*/, int /*sub_mode*/) { return kISErrNotSupported; }
  // 0 for 0..41, -1 otherwise; models have their constant tables.
  virtual int GetConstantInt(int index);
  virtual int SetOverlayCallback(CISParamGroup* group);
  virtual bool NvmCommand(kISDCommand code, CISParamGroup* group);
  virtual bool RegisterCommand(kISDCommand code, CISParamGroup* group);

  int ExecuteCommand(kISDCommand code, CISParamGroup* group);
  // Always 0; see the header comment.
  int PostCommand(kISDCommand code, CISParamGroup* group);
  // Waits until every posted command has run (a model's destructor calls
  // it first, so that no posted command reaches a half-destroyed model).
  void JoinPostedCommands();
  bool StartCaptureThread();
  int CaptureFrame(CISFrameStream* stream);

  // The packet exchanges, for the models.
  TarnholtLink& Link() { return link_; }
  int SendPacket(const TarnholtPacket& packet) { return link_.SendPacket(packet); }
  int SendPacketReadReply(const TarnholtPacket& packet, TarnholtReply* reply, int tries) {
    return link_.SendPacketReadReply(packet, reply, tries);
  }

  CISThreadFlag& CaptureStatus() { return capture_status_; }
  CISThreadFlag& ProcessorStatus() { return processor_status_; }
  CISImage& Background() { return background_; }
  CISProcessor& Processor() { return processor_; }
  int CaptureModeNumber() const { return capture_mode_.load(); }
  int LastCommandResult() const { return last_result_.Load(); }
  void SetLastCommandResult(int result) { last_result_.Store(result); }

  // Where write_nvm_settings takes the date of a change (UTC by default);
  // tests fix it.
  void SetDateSource(std::function<std::optional<UtcDate>()> source) {
    date_source_ = std::move(source);
  }
  platform::Clock& clock() const { return clock_; }

 protected:
  void SetCaptureModeNumber(int mode) { capture_mode_.store(mode); }

 private:
  // TarnholtPipes over the transport.
  int SendBytes(const unsigned char* data, int length) override { return BulkWrite(data, length); }
  int ReceiveBytes(unsigned char* buffer, int length) override { return BulkRead(buffer, length); }
  void ResetReadPipe() override;
  CISMutex& TransferLock() override { return transaction_lock_; }

  // The device lock, recursive for its holder.
  void LockDevice();
  void UnlockDevice();
  class DeviceLock;

  // Takes the device lock for start_capture and start_liveview after the
  // running capture worker, if any, has been stopped and joined. False (the
  // start is refused with -198) when the calling thread holds the device
  // lock already and a worker runs.
  bool LockForStart(std::optional<DeviceLock>& lock);
  void StopCaptureWorker();
  int Dispatch(kISDCommand code, CISParamGroup* group);
  int Backlight(CISParamGroup* group);
  int SetCaptureParam(CISParamGroup* group);
  int SecureTest(CISParamGroup* group);
  int SecureRead(CISParamGroup* group);
  int GetBackground();
  int GetSingleImage(CISParamGroup* group);
  int StartCapture(bool live_view);
  int StopCapture(bool live_view);
  int StartProcessorIfCapturing();
  int SetVariables(CISParamGroup* group);
  int ModeSetting(CISParamGroup* group);
  int CommandTest(CISParamGroup* group);
  int Reset(CISParamGroup* group);
  int FirmwareUpdate(CISParamGroup* group);
  int ReadNvmSettings(CISParamGroup* group);
  int WriteNvmSettings(CISParamGroup* group);
  int RestoreSettings(const TarnholtSettingsPage& page);
  int NvmCommandResult(kISDCommand code, CISParamGroup* group);
  int RegisterCommandResult(kISDCommand code, CISParamGroup* group);
  int LightCommand(bool on);

  platform::Clock& clock_;
  CISMutex transaction_lock_;
  TarnholtLink link_;
  CISThreadFlag capture_status_;
  CISThreadFlag processor_status_;
  CISImage background_;
  CISThread command_threads_[2];
  // The posted-command holders in turn; swapped under the device lock.
  int current_holder_ = 0;
  int other_holder_ = 1;
  std::string device_info_text_;
  std::string nvm_text_;
  CISProcessor processor_;
  std::atomic<int> capture_mode_;
  DeviceCommandResult last_result_;
  std::function<std::optional<UtcDate>()> date_source_;
  std::atomic<std::thread::id> lock_owner_{};
  int lock_depth_ = 0;  // changed by the holder only
};

// The body of a posted command's thread.
void CommandThreadProc(ISDeviceTarnholt* device, kISDCommand code, CISParamGroup* group);
// The capture worker: light on, 500 ms, frames while the status asks for
// them, light off, status 5.
void CaptureThreadProc(ISDeviceTarnholt* device, CISFrameStream* stream, CISThreadFlag* status);

}  // namespace diag::tarnholt

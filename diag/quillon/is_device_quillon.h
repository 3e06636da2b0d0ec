// ISDeviceQuillon: the common base of the Quillon scanner models that the
// diagnosis program drives over the CyUSB transport. It adds what every
// model shares: the speed query run right after open, the capture worker,
// block access to the calibration and register memories, the command
// dispatcher (Command, PostCommand, ExecuteCommand), the diagnosis files
// written when a device opens (CollectScannerData), and the hooks the models
// override (request map, frame reading, capture, light command).
//
// Threads per device: the caller's (commands), the capture worker, the
// processor's worker and up to two command threads for posted commands, run
// through two holders used in turn. The device lock (the CISMutex base) is
// held while the dispatcher's table handles a command, never while a model's
// PreCommand runs and never while a start waits for a worker to end. Every
// USB transfer takes the transport's transfer lock only.
//
// Lifetime: a model stops the workers and joins the command threads first in
// its own destructor (StopWorkers), since those threads call the model's
// overrides; the base destructor does it again for a bare base object.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "diag/common/device_command_result.h"
#include "diag/common/is_device_usb_cyusb.h"
#include "diag/common/is_processor.h"
#include "diag/quillon/quillon_link.h"
#include "diag/quillon/scanner_data_text.h"

namespace diag {

// Where CollectScannerData writes and what it writes besides the device's
// own data. The defaults are the program's: the working folder, the console,
// this machine's system report, the maker's installed drivers.
struct QuillonCollectionSettings {
  std::string folder = ".";
  std::function<void(std::string_view)> console;
  std::function<std::string()> system_text;
  std::function<std::vector<quillon::DriverEntry>()> drivers;
};

class ISDeviceQuillon : public ISDeviceUSB_CyUSB {
 public:
  static constexpr int kTrackCategory = 4;
  static constexpr uint32_t kControlTimeoutMs = 10000;
  static constexpr int kCaptureTries = 50;

  explicit ISDeviceQuillon(std::shared_ptr<platform::usb::DeviceManager> manager =
                               platform::usb::ProcessDeviceManager());
  ~ISDeviceQuillon() override;

  // The speed query: 0xD1 decides the high-speed word, 0xE1 echoes it.
  int OnOpened() override;
  int Command(kISDCommand code, CISParamGroup* group) override;
  int CommandNoParams(kISDCommand code) override;

  // Hooks, with the base behaviour.
  // True when the model handled the command, its result stored with
  // SetLastResult on the calling thread: the dispatcher returns that result.
  virtual bool PreCommand(kISDCommand code, CISParamGroup* group);
  // Nothing calls it; the second value becomes the image width.
  virtual void SetImageSize(int unused, int width);
  virtual void GetImageSize(int* width, int* height);
  virtual uint8_t GetRequestCode(int logical);
  virtual int ReadImage(CISImage* image, int tries);
  // Each notes its result in DiagnosisFiles() and returns it (0: written).
  virtual int WriteSystemInfoFile(const std::string& file_name);
  virtual int WriteDeviceInfoFile(const std::string& file_name);
  virtual void CollectScannerData();
  virtual int ReadEeprom(int address, uint8_t* buffer, int length);
  virtual int WriteEeprom(int address, const uint8_t* data, int length);
  virtual int ReadRegisters(int address, uint8_t* buffer, int length);
  virtual int WriteRegisters(int address, const uint8_t* data, int length);
  virtual uint8_t GetI2CAddress();
  virtual int GetConstantInt(int index);
  virtual int SetOverlayCallback(CISParamGroup* group);
  virtual std::string GetEepromDumpText();
  virtual int Capture(CISFrameStream* stream, CISThreadFlag* flag);

  // Runs the command on a command thread; 0 at once. The group is used in
  // place: the caller keeps it alive until the command has run.
  int PostCommand(kISDCommand code, CISParamGroup* group);
  int ExecuteCommand(kISDCommand code, CISParamGroup* group);
  void StartCaptureThread();
  // Joins the command threads of earlier posts.
  void WaitForPostedCommands();

  int LastResult() const { return last_result_.Load(); }
  void SetLastResult(int result) { last_result_.Store(result); }
  CISThreadFlag& CaptureFlag() { return capture_flag_; }
  CISThreadFlag& ProcessorFlag() { return processor_flag_; }
  CISProcessor& Processor() { return processor_; }
  CISImage& WorkImage() { return work_image_; }

  // Set before Open; CollectScannerData runs inside it.
  void SetCollectionSettings(QuillonCollectionSettings settings);
  // The path of a diagnosis file of this device ("<folder>/<name>").
  std::string CollectionPath(const std::string& file_name) const;

 protected:
  // The transfers of this device by logical code, for the shared protocol
  // code (block access, frame reading).
  const quillon::QuillonLink& Link() const { return link_; }
  void SetRawGeometry(int raw_width, int raw_height, int trailer_length);
  void SetImageGeometry(int width, int height);
  int ImageWidth() const { return image_width_; }
  int ImageHeight() const { return image_height_; }
  int RawWidth() const { return raw_width_; }
  int RawHeight() const { return raw_height_; }
  int TrailerLength() const { return trailer_length_; }
  void Console(std::string_view text) const;
  // Asks the capture worker and the processor to stop and joins them and
  // the command threads.
  void StopWorkers();

 private:
  int HandleCommand(kISDCommand code, CISParamGroup* group);
  int StartCapture(int render_mode);
  int InsertFunction(CISParamGroup* group);
  // Stops a running capture worker and waits for it; device lock not held.
  void StopCaptureWorker();
  // Stops a running processor worker, then starts it anew on the streams.
  void RestartProcessor();
  // The processor's worker never started or has ended.
  bool ProcessorEnded() const;

  std::shared_ptr<platform::usb::DeviceManager> manager_;
  CISThreadFlag capture_flag_;
  CISThreadFlag processor_flag_;
  int image_width_ = 320;
  int image_height_ = 240;
  int raw_width_ = 656;
  int raw_height_ = 480;
  int trailer_length_ = 64;
  CISImage work_image_;
  DeviceCommandResult last_result_;
  QuillonCollectionSettings collection_;
  quillon::QuillonLink link_;
  // Posts of this device: which holder runs the next one.
  std::mutex post_mutex_;
  int next_holder_ = 0;
  int other_holder_ = 1;
  CISThread command_holders_[2];
  CISProcessor processor_;
};

// The capture worker of a device: light on, captures while the flag says
// run, light off, flag 5.
void CaptureThreadProc(ISDeviceQuillon* device, CISFrameStream* stream, CISThreadFlag* flag);
// The body of a command thread.
void CommandThreadProc(ISDeviceQuillon* device, kISDCommand code, CISParamGroup* group);

}  // namespace diag

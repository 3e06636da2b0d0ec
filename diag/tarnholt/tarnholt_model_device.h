// TarnholtModelDevice: what the 10, D, F and G10 model classes share over the
// family base: their constant table, their device-information block, the
// capture windows computed from both (capture_window.h) and sent with the
// processor's ROI and SUBSAMPLE, their packet filter and the light hook.
//
// The model classes (tarnholt_models.h) choose the tables and rules; each
// stops the capture worker and the posted commands in its destructor, before
// anything they may reach is gone.
//
// Thread-safety: as ISDeviceTarnholt; the block is written by Init on the
// opening thread or inside write_nvm_settings under the device lock.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "diag/tarnholt/capture_window.h"
#include "diag/tarnholt/device_info_block.h"
#include "diag/tarnholt/is_device_tarnholt.h"
#include "diag/tarnholt/page_completion.h"
#include "diag/tarnholt/sensor_registers.h"
#include "diag/tarnholt/tarnholt_constants.h"

namespace diag::tarnholt {

struct ModelRules {
  std::string_view model_text;
  ConstantTable table;
  WindowRules windows;
  PacketRules packets;
};

class TarnholtModelDevice : public ISDeviceTarnholt {
 public:
  TarnholtModelDevice(const ModelRules& rules,
                      std::shared_ptr<platform::usb::DeviceManager> manager,
                      platform::Clock& clock);
  ~TarnholtModelDevice() override;

  int GetConstantInt(int index) override;
  int GetCaptureArea(int mode, int sub_mode) override;
  int ApplyCaptureMode(int mode, int sub_mode) override;
  bool PreCommand(kISDCommand code, CISParamGroup* group) override;
  // -148 for the packet commands the model refuses, else 0.
  virtual int ValidateModelPacket(const TarnholtPacket& packet);

  DeviceInfoBlock& InfoBlock() { return block_; }
  // Where Init writes its diagnosis files (the working folder when empty).
  void SetCollectionFolder(std::string folder) { collection_folder_ = std::move(folder); }

  // The device-information text of the block and the NVM text of the page
  // as read, kept for the device-information file.
  void FormatTexts();
  const std::string& DeviceInfoText() const { return device_info_text_; }
  const std::string& NvmText() const { return nvm_text_; }

  // The two diagnosis files at `path`: 0 or the writer's negative result
  // (diagnosis_file.h).
  using ISDeviceTarnholt::WriteDeviceInfoFile;
  using ISDeviceTarnholt::WriteSystemInfoFile;
  int WriteSystemInfoFile(const std::string& path);
  int WriteDeviceInfoFile(const std::string& path);
  ConstantTable Table() const { return rules_.table; }
  // The window GetCaptureArea computed last.
  const CaptureWindow& LastWindow() const { return last_window_; }

 protected:
  void SetTable(ConstantTable table) { rules_.table = table; }

  // Steps of the models' Init.
  // "captureWidth" and "captureHeight", added when absent.
  void SetCaptureSize(const PageCompletion& completion);
  // The 160-byte identity: serial, firmware version and date, device name.
  bool ReadIdentity();
  // The identity as read, for models that read it before using it.
  bool ReadIdentityBlock(std::array<uint8_t, 160>& identity);
  void ApplyIdentity(const std::array<uint8_t, 160>& identity);
  // The first warp's output at constants 22 x 23, handed to PREPROCESS.
  void HandWarpToPreprocess();
  // Makes `fresh` the device's warps between two passes of the processor
  // (PREPROCESS holds them by pointer); `fresh` gets the old ones.
  void SwapInWarps(std::array<CISDeformer, kDeformerCount>& fresh);
  // The system- and device-information files, named after the device and
  // the page's serial, in the collection folder.
  void WriteCollectionFiles(std::string_view model_text);
  // "<folder>/<device name>_<serial>_<suffix>" under the diagnosis
  // file-name rule.
  std::string CollectionPath(std::string_view suffix) const;
  // set_backlight with "on" and "intensity".
  int SendBacklight(bool on, uint16_t intensity);
  // get_background when one is needed: the image to PREPROCESS and its file;
  // a read time-out closes the device and, when `send_failure_flag`, sets
  // "getBGSuccessful" to `bg_failure_flag`. The result of the last command
  // issued besides "haveValidBG", or nothing when none was issued.
  std::optional<int> TakeBackground(bool bg_failure_flag, bool send_failure_flag = true);
  // The light-on packet's level: the current copy's light intensity.
  virtual uint32_t LightLevel() const;
  // The light packet the set_backlight hook sends.
  virtual TarnholtPacket LightPacket(bool on) const;
  // The serial number the file names carry: the current copy's.
  virtual uint32_t FileSerial() const;
  // The two texts the device-information file carries, for models whose
  // block is not `ISDeviceInfo_WJ`.
  void SetTexts(std::string device_info, std::string nvm) {
    device_info_text_ = std::move(device_info);
    nvm_text_ = std::move(nvm);
  }
  // Stops what may call into the model; every model destructor runs it
  // first (a second run finds nothing to stop).
  void StopModelWork();

 private:
  ModelRules rules_;
  // The transport's manager, asked for the maker's drivers.
  std::shared_ptr<platform::usb::DeviceManager> manager_;
  DeviceInfoBlock block_;
  std::string device_info_text_;
  std::string nvm_text_;
  std::string collection_folder_;
  CaptureWindow last_window_;
};

}  // namespace diag::tarnholt

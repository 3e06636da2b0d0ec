// The Quillon models that read frame pairs: CDeviceDkR600 (0x407),
// CDeviceDkR700 (0x408) and CDeviceDkR550 (0x409, a DkR600 with a byte-wise
// calibration memory). QuillonFramePairDevice holds what they share: the
// exposure table that the calibration memory seeds, commands 103 and 104 and
// the sensor-analysis function change, and the frame reader packs before
// every second frame; the light, capture and exposure commands, taken in
// PreCommand; the processing chain of merge, compensation and sensor
// analysis set up on every start; the capture with its frame counter; and
// the device text of the calibration memory.
//
// Init never fails on a silent device: a calibration read that fails is
// taken as erased memory, so the table keeps the defaults of erased fields
// (never exposures of 0).
//
// Thread-safety: as ISDeviceQuillon. The exposure table is shared between
// the capture worker and the command threads under its own lock; the frame
// counter, the last advanced exposure and the capture image belong to the
// capture worker (and to data collection, which never runs beside it).
#pragma once

#include <memory>
#include <string>

#include "diag/quillon/exposure_table.h"
#include "diag/quillon/frame_pair_calibration.h"
#include "diag/quillon/frame_pair_frame.h"
#include "diag/quillon/is_device_quillon.h"
#include "diag/quillon/quillon_requests.h"
#include "diag/quillon/shared_exposure_table.h"

namespace diag {

// What tells the three models apart, as constant data.
struct FramePairModel {
  const char* name;
  quillon::FrameGeometry frame;
  quillon::FrameOrder order;
  quillon::RequestMap map;
  const char* preset;
  quillon::ExposureTable initial_table;
  const char* source_path;
};

extern const FramePairModel kDkR550Model;
extern const FramePairModel kDkR600Model;
extern const FramePairModel kDkR700Model;

class QuillonFramePairDevice : public ISDeviceQuillon {
 public:
  static constexpr uint32_t kControlInTimeoutMs = 500;
  static constexpr uint32_t kControlOutTimeoutMs = 2000;
  static constexpr int kBulkInEndpointIndex = 1;
  static constexpr int kExposureSetCommand = 103;
  static constexpr int kExposureGetCommand = 104;

  ~QuillonFramePairDevice() override;

  bool PreCommand(kISDCommand code, CISParamGroup* group) override;
  uint8_t GetRequestCode(int logical) override;
  int ReadImage(CISImage* image, int tries) override;
  // Throws CISException -800: these models keep no constants.
  int GetConstantInt(int index) override;
  int Capture(CISFrameStream* stream, CISThreadFlag* flag) override;

  // Commands 103 and 104: the "EXPOSURE" record (the address of a 24-byte
  // table) or the per-entry int records; 0.
  virtual int SetExposure(CISParamGroup* group);
  virtual int GetExposure(CISParamGroup* group);
  // Registers the three functions (keeping those of an earlier start) and
  // refreshes their records; false without a processor.
  virtual bool SetupProcessing(CISProcessor* processor);

  const FramePairModel& Model() const { return model_; }
  quillon::ExposureTable Exposure() const { return exposure_.Get(); }
  quillon::ExposureTable StartupExposure() const { return startup_copy_; }
  int FrameCounter() const { return frame_counter_; }
  void SetFrameCounter(int value) { frame_counter_ = value; }

 protected:
  QuillonFramePairDevice(const FramePairModel& model,
                         std::shared_ptr<platform::usb::DeviceManager> manager);

  // The light-and-mode byte of a "mode" text.
  virtual uint8_t LightModeByte(const std::string& mode) const;
  // The delivered image from the frame read (turned or flipped).
  virtual void Deliver(CISImage& image);
  // The records the COMPENSATE entry gets beside "Preset".
  virtual void CompensationRecords(CISProcessor& processor);

  // Init steps shared by the models.
  void ReadHardwareVersion();
  void ReadDeviceInfo();
  void ReadSerial(bool printable_only);
  void PutEffectiveFrame();

  quillon::SharedExposureTable& ExposureTableRef() { return exposure_; }
  void TakeStartupCopy() { startup_copy_ = exposure_.Get(); }
  // Reads a calibration block; an erased block when the read fails.
  template <size_t N>
  std::array<uint8_t, N> CalibrationBlock(int address);
  std::optional<quillon::DeviceInfoBlock> ReadInfoBlock();

 private:
  void SendLightByte(uint8_t byte);
  int HandleExposure(kISDCommand code, CISParamGroup* group);
  bool StartCapture(int render_mode);

  const FramePairModel& model_;
  quillon::SharedExposureTable exposure_;
  quillon::ExposureTable startup_copy_;
  int last_advanced_ = 0;
  int frame_counter_ = 0;
  CISImage capture_image_;
};

class CDeviceDkR600 : public QuillonFramePairDevice {
 public:
  explicit CDeviceDkR600(
      std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::ProcessDeviceManager())
      : CDeviceDkR600(kDkR600Model, std::move(manager)) {}
  ~CDeviceDkR600() override;

  bool Init(int mode) override;
  std::string GetEepromDumpText() override;

 protected:
  CDeviceDkR600(const FramePairModel& model, std::shared_ptr<platform::usb::DeviceManager> manager)
      : QuillonFramePairDevice(model, std::move(manager)) {}
};

class CDeviceDkR700 final : public QuillonFramePairDevice {
 public:
  explicit CDeviceDkR700(
      std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::ProcessDeviceManager())
      : QuillonFramePairDevice(kDkR700Model, std::move(manager)) {}
  ~CDeviceDkR700() override;

  bool Init(int mode) override;
  std::string GetEepromDumpText() override;
  // The normal entry only ("EXPOSURE", "normal_exp", "normal_gain").
  int SetExposure(CISParamGroup* group) override;
  int GetExposure(CISParamGroup* group) override;

 protected:
  // The frame as read, 1240 wide: the "trefflite" maps of the chain sample
  // the sensor's own rows, so a transposed frame would leave the finished
  // image black but for a sliver.
  void Deliver(CISImage& image) override;
};

class CDeviceDkR550 final : public CDeviceDkR600 {
 public:
  static constexpr int kMemoryEnd = 174;  // address + length at most

  explicit CDeviceDkR550(std::shared_ptr<platform::usb::DeviceManager> manager =
                             platform::usb::ProcessDeviceManager());
  ~CDeviceDkR550() override;

  bool Init(int mode) override;
  std::string GetEepromDumpText() override;
  // The byte-wise calibration memory (0xDE / 0xDF, writes 0xDD); a failing
  // transfer ends the operation with its code.
  int ReadEeprom(int address, uint8_t* buffer, int length) override;
  int WriteEeprom(int address, const uint8_t* data, int length) override;
  // The 8 KiB I2C memory (0xD6 / 0xD7).
  int ReadRegisters(int address, uint8_t* buffer, int length) override;
  int WriteRegisters(int address, const uint8_t* data, int length) override;

  int DecenterX() const { return decenter_x_; }
  int DecenterY() const { return decenter_y_; }

 protected:
  uint8_t LightModeByte(const std::string& mode) const override;
  void Deliver(CISImage& image) override;
  void CompensationRecords(CISProcessor& processor) override;

 private:
  quillon::QuillonLink I2cLink() const;

  int decenter_x_ = 0;
  int decenter_y_ = 0;
};

}  // namespace diag

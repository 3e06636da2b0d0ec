// The Tarnholt model classes 10, 10F, D, DF, F, G10 and G10F: their model
// texts, tables and rules over TarnholtModelDevice, the D's page check, and the
// gain writes and hooks of the F and the G10. The subclasses 10F, DF and G10F
// differ from their base model by the model text alone.
#pragma once

#include <array>
#include <memory>

#include "diag/tarnholt/tarnholt_model_device.h"

namespace diag::tarnholt {

using ManagerPtr = std::shared_ptr<platform::usb::DeviceManager>;

class CDeviceTarnholt10 : public TarnholtModelDevice {
 public:
  explicit CDeviceTarnholt10(ManagerPtr manager = platform::usb::ProcessDeviceManager(),
                             platform::Clock& clock = platform::SystemClock());
  ~CDeviceTarnholt10() override { StopModelWork(); }

  // Reads and completes the settings page, reads the identity, applies
  // STILL, hands the warp to PREPROCESS, writes the diagnosis files and
  // takes a background with the light on.
  bool Init(int at_open) override;
};

class CDeviceTarnholt10F : public CDeviceTarnholt10 {
 public:
  explicit CDeviceTarnholt10F(ManagerPtr manager = platform::usb::ProcessDeviceManager(),
                              platform::Clock& clock = platform::SystemClock());
  ~CDeviceTarnholt10F() override { StopModelWork(); }
};

class CDeviceTarnholtD : public TarnholtModelDevice {
 public:
  explicit CDeviceTarnholtD(ManagerPtr manager = platform::usb::ProcessDeviceManager(),
                            platform::Clock& clock = platform::SystemClock());
  ~CDeviceTarnholtD() override { StopModelWork(); }
  // Accepts every page (0).
  virtual int CheckNvmPage(const NvmPage& page);
  // As the 10's, with the light off three times first at open, the page
  // check, the repair and change dates, the files before STILL, and the
  // light only at open. True when the last command it kept succeeded.
  bool Init(int at_open) override;
};

class CDeviceTarnholtDF : public CDeviceTarnholtD {
 public:
  explicit CDeviceTarnholtDF(ManagerPtr manager = platform::usb::ProcessDeviceManager(),
                             platform::Clock& clock = platform::SystemClock());
  ~CDeviceTarnholtDF() override { StopModelWork(); }
};

class CDeviceTarnholtF : public TarnholtModelDevice {
 public:
  explicit CDeviceTarnholtF(ManagerPtr manager = platform::usb::ProcessDeviceManager(),
                            platform::Clock& clock = platform::SystemClock());
  ~CDeviceTarnholtF() override { StopModelWork(); }

  // Each gain limited to 0..319 and encoded on its band; written red, green
  // 1, green 2, blue, stopping at the first failure.
  int SetSensorGains(int red, int green1, int green2, int blue);
  // The parameter-group form stays the base's (not supported).
  using ISDeviceTarnholt::SetSensorGains;
  // The CN variant (by the name the scanner reports) answers from its own
  // table from then on.
  void SetCnVariant(bool cn);
  bool IsCnVariant() const { return is_cn_variant_; }

  // As the 10's, with the identity read first (it chooses the table), the
  // page's gains and a warm-up frame on firmware from 0.9 on, the F's blank
  // page and the aligned records, and STILL applied after the files are written.
  bool Init(int at_open) override;
  // One STILL frame over the standard area, read and dropped: -785 when
  // its image cannot be had, else the last result.
  int CaptureWarmupFrame();

 private:
  bool is_cn_variant_ = false;
};

class CDeviceTarnholtG10 : public TarnholtModelDevice {
 public:
  explicit CDeviceTarnholtG10(ManagerPtr manager = platform::usb::ProcessDeviceManager(),
                              platform::Clock& clock = platform::SystemClock());
  ~CDeviceTarnholtG10() override { StopModelWork(); }

  // The gains unchanged into registers 45, 43, 46 and 44.
  int SetSensorGains(int red, int green1, int green2, int blue);
  // The parameter-group form stays the base's (not supported).
  using ISDeviceTarnholt::SetSensorGains;
  // As the 10's, with the page's gains limited and written, the capture
  // area grown by 6 on every side, and the three warps built (false when
  // the grid file is not found).
  bool Init(int at_open) override;
  // set_led, beep and switch; every other code (set_backlight included)
  // goes to the family's dispatcher.
  bool PreCommand(kISDCommand code, CISParamGroup* group) override;

 private:
  // The capture warp from the built-in grid, and the preview and default
  // warps from its rescaled halves, handed to PREPROCESS. False, with a
  // line in the log, when the grid file is missing or unreadable.
  bool BuildWarps();
};

class CDeviceTarnholtG10F : public CDeviceTarnholtG10 {
 public:
  explicit CDeviceTarnholtG10F(ManagerPtr manager = platform::usb::ProcessDeviceManager(),
                               platform::Clock& clock = platform::SystemClock());
  ~CDeviceTarnholtG10F() override { StopModelWork(); }
};

// The enumerator's factory of model objects (tarnholt_enumerator.h): the
// model class of `product_id` (tarnholt_g1.h for the G1); null for an id
// that is not the family's.
std::unique_ptr<ISDeviceTarnholt> MakeTarnholtModel(uint16_t product_id, ManagerPtr manager);

}  // namespace diag::tarnholt

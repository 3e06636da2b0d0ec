// The common implementation of every diagnosis device: its identity texts,
// its parameter group, the warp objects, the capture and result frame
// streams, a scratch frame buffer and the capture-thread holder, and the
// answers to the generic value commands (set_variable, get_string, get_int,
// get_double, get_variable). The transports derive from it and the device
// families from them.
//
// Value commands reach records by name. A record of type void* (code 20)
// or of a pointer type holds the address of the caller's variable, which
// receives the value; a record whose address is null is passed over rather
// than written through.
//
// Thread-safety: the families hold the device lock (the CISMutex base)
// around every command; nothing here takes it.
//
// Commands from the processing chain: a function of a device's chain sends
// commands (the sensor analysis sends 103, "advanced_exp") from the
// processor's worker while that worker holds the processor lock for its
// pass. A device that takes such a command must answer it without waiting
// for its device lock, which other threads hold while they wait for the
// processor (a settings command routing records into the chain): the
// frame-pair devices answer 103 and 104 in PreCommand, before the lock.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "diag/common/diagnosis_file_record.h"
#include "diag/common/iis_device_control.h"
#include "diag/common/is_command.h"
#include "diag/common/is_deformer.h"
#include "diag/common/is_param.h"
#include "diag/common/is_param_group.h"
#include "diag/common/is_stream.h"
#include "diag/common/is_thread.h"

namespace diag {

class ISDeviceControl : public IISDeviceControl {
 public:
  static constexpr size_t kDeformerCount = 3;

  ISDeviceControl();
  ~ISDeviceControl() override;
  ISDeviceControl(const ISDeviceControl&) = delete;
  ISDeviceControl& operator=(const ISDeviceControl&) = delete;

  // Joins the capture thread and gives the frame buffer back.
  void Shutdown() override;

  virtual int Command(kISDCommand /*code*/, CISParamGroup* /*group*/) { return kISErrNotSupported; }
  virtual int CommandNoParams(kISDCommand /*code*/) { return kISErrNotSupported; }
  // Device set-up after open.
  virtual bool Init(int /*mode*/) { return true; }

  // Each setter stores the text and keeps the std::string parameter of the
  // same name in the device's group.
  void SetDeviceName(std::string_view text);
  void SetSerialNumber(std::string_view text);
  void SetInterfaceVersion(std::string_view text);
  void SetFWVersion(std::string_view text);
  void SetFWDate(std::string_view text);
  void SetHWVersion(std::string_view text);
  void SetDeviceUID(std::string_view text);

  const std::string& DeviceName() const { return device_name_; }
  const std::string& SerialNumber() const { return serial_number_; }
  const std::string& InterfaceVersion() const { return interface_version_; }

  // A buffer of `length` bytes (contents undefined); kept as it is when the
  // length does not change.
  void ReserveFrameBuffer(size_t length);
  unsigned char* FrameBuffer() { return frame_buffer_.get(); }
  size_t FrameBufferLength() const { return frame_buffer_length_; }

  // Runs Command with a temporary group holding `param`; the group is
  // emptied whatever the command does (a CISException passes through).
  int SendCommand(kISDCommand code, const CISParam& param);

  // set_variable for one record: its value goes into the device parameter
  // of the same name and type (a text parameter takes the text). -796 when
  // there is none.
  int SetVariableCommand(const _tag_ISParam& record);
  // get_string, get_int or get_double: the first record that names a device
  // parameter of a fitting type receives its value. -800 without a group,
  // -999 for another code, -796 when no record is served.
  int GetValueCommand(kISDCommand code, CISParamGroup* group);
  // get_variable: every record whose name and type match a device parameter
  // receives its value. -800 without a group, -796 when none is served.
  int GetVariableCommand(CISParamGroup* group);

  CISParamGroup& Params() { return params_; }
  // The device's three warp objects; each resizes (its initial mode) until
  // the family builds it.
  std::array<CISDeformer, kDeformerCount>& Deformers() { return deformers_; }
  CISFrameStream& CaptureStream() { return capture_stream_; }
  CISFrameStream& ResultStream() { return result_stream_; }
  CISThread& CaptureThread() { return capture_thread_; }
  // The diagnosis files the device's set-up wrote or failed to write.
  DiagnosisFileRecord& DiagnosisFiles() { return diagnosis_files_; }

 private:
  void SetTextParam(std::string_view name, std::string_view text);
  void ReleaseFrameBuffer();

  std::string device_name_ = "Unknown";
  std::string serial_number_;
  std::string interface_version_ = "V0.0.1";
  CISParamGroup params_;
  std::array<CISDeformer, kDeformerCount> deformers_;
  CISFrameStream capture_stream_;
  CISFrameStream result_stream_;
  std::unique_ptr<unsigned char[]> frame_buffer_;
  size_t frame_buffer_length_ = 0;
  CISThread capture_thread_;
  DiagnosisFileRecord diagnosis_files_;
};

}  // namespace diag

// Type6Link: the frame-pair link of the type-6 model. Type 6 has no transport class of its own:
// the link speaks the model's vendor requests over its plain USB transport and reaches the
// acquisition thread and ring the model fills (AcquisitionRing), so the frame-pair core drives
// type 6 as it drives a transport's capture thread.
//
// Thread-safety: as the model's requests; the capture side runs on the caller's thread.
#pragma once

#include <cstdint>

#include "sensor/frame_pair/frame_pair_link.h"

namespace sensor::type6 {

class CVelmoraSensor6;

class Type6Link : public frame_pair::FramePairLink {
 public:
  // `model` must outlive the link (the model owns it through its core).
  explicit Type6Link(CVelmoraSensor6& model) : model_(model) {}

  int Open(int index) override;
  int Close() override;
  // The speed is asked for twice, as the device expects after an open.
  int ReadUsbSpeed() override;
  int ReadEeprom(int address, uint8_t* buffer, int length) override;
  void SetSensitivityIndex(int level) override;
  int SetSensorFlags(const frame_pair::SensorFlags& flags) override;

  int ReadDeviceInfo(uint8_t* buffer) override;
  int WriteDeviceInfo(const uint8_t* info) override;
  int ReadIdBlock(uint8_t* block) override;
  int WriteIdBlock(const uint8_t* block) override;
  const char* GetDevicePath() override;
  int64_t GetDeviceHandle() override;

  int CaptureFrame(uint8_t* frame, int* finger) override;
  // The model holds every request of a capture that is to end (CVelmoraSensor6::RequestsHeld),
  // the start frame's too: `stop` adds nothing to that.
  int CaptureFrameForStream(uint8_t* frame, int* finger, const StopCheck& stop) override;
  // The acquisition thread reads the capture mode from the model itself.
  void SetCaptureMode(int) override {}
  // Puts the device in stream mode and starts the acquisition thread (a stream thread that runs
  // already goes on); 0 beside a running preview or when the system refused the thread. A stream
  // mode the device did not take shows as frame reads the thread retries and, in the end, as the
  // thread's stop.
  int StartStreamThread() override;
  int StopStreamThread() override;
  // Type 6 has no automatic capture (its traits keep the core from asking).
  int StartAutoCaptureThread() override { return 0; }
  int StopAutoCaptureThread() override { return 0; }
  bool CaptureThreadRunning() override;
  bool ControlFailing() override;
  bool ControlLate() override;
  // An empty step costs no record preparation: the ring tells at once whether a pair is new.
  bool HasNewFrame() override;
  int GetLatestFrame(uint8_t* record) override;

 private:
  CVelmoraSensor6& model_;
};

}  // namespace sensor::type6

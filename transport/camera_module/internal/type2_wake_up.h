// The requests with which both type-2 transports (vendor library and EZ-USB
// device files, which are not of one family) wake the module when they open,
// in the order the module needs them, ending in the full-window capture mode.
#pragma once

#include "transport/camera_module/protocol.h"

namespace transport::camera_module {

template <typename Type2Transport>
void SendType2WakeUp(Type2Transport& transport) {
  // The device is ours: the open succeeds whatever the module makes of these.
  // The model prepares the module again before every capture and fails the
  // capture on a refusal there.
  (void)transport.RequestD3();
  (void)transport.RequestCD();
  (void)transport.SetSensorOn(kSensorOff);
  (void)transport.ReadUsbSpeed(nullptr);
  (void)transport.RequestCB(0, 0);
  (void)transport.RequestCB(1, 0);
  (void)transport.SetCaptureMode(kFullWindowMode);
}

}  // namespace transport::camera_module

// Loads the virtual adapter library by path, as the scanner API loads the
// outside one, installs its DFP_ entry points and exposes its script.
#pragma once

#include <gtest/gtest.h>

#include "platform/dynamic_library.h"
#include "sensor/type0/adapter_entry_points.h"
#include "sim/adapter/sim_adapter_control.h"

namespace sensor::type0 {

// Ties the entry-point table to one scope: construction resolves and installs, destruction clears.
// Sensors fetch the table at each operation, so one that outlives this object finds null entry
// points and its operations give 0.
class AdapterLibrary {
 public:
  AdapterLibrary() {
    if (!library_.Open(SIM_ADAPTER_LIBRARY)) {
      // A constructor cannot use the ASSERT_ macros, so a failed load is recorded and left early,
      // with the function pointers null and the table untouched.
      ADD_FAILURE() << library_.Error();
      return;
    }
    entry_.open = library_.Function<DfpOpenFn>(kDfpOpenName);
    entry_.close = library_.Function<DfpCloseFn>(kDfpCloseName);
    entry_.get_user_data = library_.Function<DfpGetUserDataFn>(kDfpGetUserDataName);
    entry_.get_serial = library_.Function<DfpGetSerialFn>(kDfpGetSerialName);
    entry_.capture_image = library_.Function<DfpCaptureImageFn>(kDfpCaptureImageName);
    reset = library_.Function<SimAdapterResetFn>(kSimAdapterResetName);
    set_device_count = library_.Function<SimAdapterSetDeviceCountFn>(kSimAdapterSetDeviceCountName);
    fail_opens = library_.Function<SimAdapterFailOpensFn>(kSimAdapterFailOpensName);
    fail_captures_from =
        library_.Function<SimAdapterFailCapturesFromFn>(kSimAdapterFailCapturesFromName);
    set_image = library_.Function<SimAdapterSetImageFn>(kSimAdapterSetImageName);
    freeze_sensor = library_.Function<SimAdapterFreezeSensorFn>(kSimAdapterFreezeSensorName);
    set_capture_delay_ms =
        library_.Function<SimAdapterSetCaptureDelayMsFn>(kSimAdapterSetCaptureDelayMsName);
    captures = library_.Function<SimAdapterCapturesFn>(kSimAdapterCapturesName);
    max_concurrent_captures =
        library_.Function<SimAdapterMaxConcurrentCapturesFn>(kSimAdapterMaxConcurrentCapturesName);
    open_handles = library_.Function<SimAdapterOpenHandlesFn>(kSimAdapterOpenHandlesName);
    // Runs before the install, so no sensor can reach this library through the table until the
    // reset has returned.
    reset();
    InstallAdapterEntryPoints(entry_);
  }
  ~AdapterLibrary() { ClearAdapterEntryPoints(); }

  // What was resolved here, not the table in force: tests copy it, strip or replace a function and
  // install the copy.
  const AdapterEntryPoints& entry() const { return entry_; }

  SimAdapterResetFn reset = nullptr;
  SimAdapterSetDeviceCountFn set_device_count = nullptr;
  SimAdapterFailOpensFn fail_opens = nullptr;
  SimAdapterFailCapturesFromFn fail_captures_from = nullptr;
  SimAdapterSetImageFn set_image = nullptr;
  SimAdapterFreezeSensorFn freeze_sensor = nullptr;
  SimAdapterSetCaptureDelayMsFn set_capture_delay_ms = nullptr;
  SimAdapterCapturesFn captures = nullptr;
  SimAdapterMaxConcurrentCapturesFn max_concurrent_captures = nullptr;
  SimAdapterOpenHandlesFn open_handles = nullptr;

 private:
  // Members are destroyed after the destructor body, so the table is already cleared when the
  // library object goes.
  platform::DynamicLibrary library_;
  AdapterEntryPoints entry_;
};

}  // namespace sensor::type0

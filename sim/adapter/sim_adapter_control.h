// The virtual adapter library: a shared library that exports the adapter's
// five DFP_ entry points over a scriptable table of devices, and the
// functions below with which a test scripts it after loading it by path
// (dlopen), as the scanner API loads the outside library.
//
// Devices: `count` of them (indexes 0..count-1), each with a serial
// "SIMADAPTER-<index>", 32 bytes of user data (byte k = index + k), an image
// (an impression of 280 x 320 bytes, or an empty frame of flat gray 200),
// the capture number from which the image shows (earlier captures give the
// empty frame), and scripted failures. Handles are index + 1.
//
// Every frame carries the sensor's pixel noise, new in each frame, as a live
// sensor's does: no two captures of a resting finger are alike. Each device
// paints noise of its own (a seed per plugged device, also for one that is
// plugged again after the count took it away, and new at each load of the
// library), so two devices shown the same print never paint the same frame. A frozen device
// (SimAdapter_FreezeSensor) plays a hung sensor: it sends the frame it painted last again, whatever
// lies on it, until it is thawed.
//
// Thread-safety: every exported function may be called from any thread; a
// slow capture sleeps without holding the library's lock.
#pragma once

#include <cstdint>

extern "C" {
// Back to two devices, no scripts, no finger; the devices are plugged anew.
using SimAdapterResetFn = void (*)();
using SimAdapterSetDeviceCountFn = void (*)(int count);
// The next `times` opens of device `index` fail.
using SimAdapterFailOpensFn = void (*)(int index, int times);
// Captures of device `index` fail (return 0) from its capture number `from` on.
using SimAdapterFailCapturesFromFn = void (*)(int index, int from);
// The image device `index` shows from its capture number `from` on; null:
// empty frames only.
using SimAdapterSetImageFn = void (*)(int index, const unsigned char* image, int from);
// Freezes device `index` (non-zero) or thaws it (0).
using SimAdapterFreezeSensorFn = void (*)(int index, int frozen);
// Every capture takes this long (real time).
using SimAdapterSetCaptureDelayMsFn = void (*)(int ms);
// Captures run so far over all devices, and the most that ever ran at once.
using SimAdapterCapturesFn = int (*)();
using SimAdapterMaxConcurrentCapturesFn = int (*)();
// Devices open now (opened and not yet closed).
using SimAdapterOpenHandlesFn = int (*)();
}

inline constexpr const char* kSimAdapterResetName = "SimAdapter_Reset";
inline constexpr const char* kSimAdapterSetDeviceCountName = "SimAdapter_SetDeviceCount";
inline constexpr const char* kSimAdapterFailOpensName = "SimAdapter_FailOpens";
inline constexpr const char* kSimAdapterFailCapturesFromName = "SimAdapter_FailCapturesFrom";
inline constexpr const char* kSimAdapterSetImageName = "SimAdapter_SetImage";
inline constexpr const char* kSimAdapterFreezeSensorName = "SimAdapter_FreezeSensor";
inline constexpr const char* kSimAdapterSetCaptureDelayMsName = "SimAdapter_SetCaptureDelayMs";
inline constexpr const char* kSimAdapterCapturesName = "SimAdapter_Captures";
inline constexpr const char* kSimAdapterMaxConcurrentCapturesName =
    "SimAdapter_MaxConcurrentCaptures";
inline constexpr const char* kSimAdapterOpenHandlesName = "SimAdapter_OpenHandles";

inline constexpr int kSimAdapterEmptyGray = 200;

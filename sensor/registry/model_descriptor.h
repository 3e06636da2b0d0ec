// ModelDescriptor: everything the scanner API, hot-plug and the tests need to
// know about one scanner model, in one record the model registers itself
// (see model_registry.h). A model's identity (kind, public type code, USB ids,
// names, geometry) and the capabilities the scanner API branches on live here
// and nowhere else, so adding a model is one registration, not an edit of
// every table that once listed the models.
//
// A descriptor is plain data plus one factory; copy it freely.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/usb/usb_types.h"
#include "platform/usb/win_types.h"
#include "sensor/fingerprint_sensor.h"
#include "sensor/sensor_geometry.h"

namespace platform::usb {
class DeviceManager;
}  // namespace platform::usb

namespace sensor::registry {

// One USB identity under which the model's device appears.
struct ModelUsbId {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  platform::usb::DriverBinding binding = platform::usb::DriverBinding::kWinUsb;
};

// The rows of the kit's one USB id table (platform/usb/kit_usb_ids.h, which
// the host's driver binding also reads) that belong to `kind`, in its order.
std::vector<ModelUsbId> KitUsbIdsOf(int kind);

// How the scanner API finds how many devices of the model to try.
enum class ProbeMethod {
  // The count of present interfaces of the scanner USB driver classes.
  kUsbInterfaces,
  // A fixed range of indexes: the driver finds its devices itself.
  kIndexRange,
  // The count of present HID devices with the model's USB ids.
  kHidProducts,
  // The devices of the outside adapter library, bound after every other
  // model has taken its positions.
  kAdapterLibrary,
};

// How QVS_PARAM_BRIGHTNESS reaches the model.
enum class BrightnessControl {
  kNone,       // QVS_ERR_NOT_SUPPORTED
  kAlways,     // written at any time
  kWhileIdle,  // refused while a capture runs
};

// What the scanner API may ask of the model, beyond the single capture every
// model has.
struct ModelCapabilities {
  // QVS_StartStreaming (a stream of frames until stopped).
  bool streaming = false;
  // The automatic capture puts the device into its own automatic mode first
  // and ends it afterwards.
  bool device_auto_capture = false;
  // The automatic capture's worker polls frames until a finger is judged
  // present; without it the worker ends at once.
  bool auto_capture_polling = false;
  BrightnessControl brightness = BrightnessControl::kNone;
  // QVS_PARAM_EXPOSURE (refused while a capture runs).
  bool exposure = false;
  // The fake-finger level is passed on to the device.
  bool fake_finger_level = false;
  // QVS_PARAM_FINGER_ON_CHECK.
  bool finger_on_check = false;
  // A single capture the model ends with -1 means a finger lay on the
  // sensor at the start (the model refuses to calibrate under one).
  bool failed_capture_means_finger_on = false;
  // Closing the stream is also how an idle stream is ended: an abort with
  // no capture running still stops the device's stream.
  bool stop_stream_when_idle = false;
};

// What the factory is given to make the model's object.
struct ModelOpenOptions {
  // The device among the present devices of the model.
  int index = 0;
  // The hot-plug module's hidden window (null while none runs), with which
  // the USB models register their device handles for removal notices.
  platform::usb::WindowHandle window = nullptr;
  // The device manager the model opens through; null: the process's.
  std::shared_ptr<platform::usb::DeviceManager> manager;
  // The clock the model sleeps, polls and times out on; null: the real one. Tests give one on
  // which a capture's polls wait for the model's own threads instead of racing them in real time.
  // It must outlive the model's object.
  platform::Clock* clock = nullptr;

  // `manager`, or the process's device manager when none is given.
  std::shared_ptr<platform::usb::DeviceManager> ManagerOrProcess() const;
  // `clock`, or the system clock when none is given.
  platform::Clock& ClockOrSystem() const;
};

using ModelFactory =
    std::function<std::unique_ptr<CFingerprintSensor>(const ModelOpenOptions& options)>;

struct ModelDescriptor {
  // The internal kind the scanner API's records carry.
  int kind = -1;
  // The public scanner type code (the QVS_SCANNER_* constant) the model
  // reports through QVS_GetScannerType.
  int type_code = 0;
  // Short and unique, e.g. "type5"; test names use it.
  std::string_view name;
  std::string_view description;
  // Every USB identity of the model; empty for a model reached only
  // through an outside library.
  std::vector<ModelUsbId> usb_ids;
  // The finished image and raw frame, as the sensor's geometry table has
  // them (-1 where the model reports its own sizes).
  SensorGeometry geometry;
  ModelCapabilities capabilities;
  // The key of the extractor preset the model's records start with.
  int extraction_preset = -1;
  // Before extraction the model's images are resampled to the extraction's
  // working resolution and enlarged by this factor, in percent (100: not at
  // all).
  int extraction_scale_percent = 100;
  // Characters of the serial that make the scanner's ID.
  int id_length = 0;
  // Scanners take their table positions in ascending probe rank.
  int probe_rank = 0;
  ProbeMethod probe = ProbeMethod::kUsbInterfaces;
  // Milliseconds a just-attached device needs before it answers an open
  // reliably; 0 when it needs no wait.
  uint32_t settle_delay_ms = 0;
  // The simulator registry's name of the model's virtual scanner; empty for
  // a model whose virtual device is an outside library.
  std::string_view simulator;
  ModelFactory factory;
};

}  // namespace sensor::registry

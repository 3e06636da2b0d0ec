// The type-6 frame-pair model's entry in the model registry.
#include "sensor/registry/built_in_models.h"
#include "sensor/type6/velmora_sensor6.h"

namespace sensor::type6 {

// Adds one descriptor for kind 6 to the registry it is given and ignores the result of doing so.
// USB ids and geometry are looked up by the same kind number, so these must agree with it. No
// sensor is built here; that is left to the factory stored in the descriptor.
void RegisterType6(sensor::registry::ModelRegistry& registry) {
  using namespace sensor::registry;
  (void)registry.Add({
      .kind = 6,
      .type_code = 1007,
      .name = "type6",
      .description = "frame-pair scanner, 640 x 480 negatives",
      .usb_ids = KitUsbIdsOf(6),
      .geometry = GeometryOf(6),
      .capabilities =
          {
              .streaming = true,
              // Its automatic capture needs no mode switch on the device.
              .device_auto_capture = false,
              .auto_capture_polling = true,
              .exposure = true,
              .fake_finger_level = true,
          },
      .extraction_preset = 6,
      .id_length = 32,
      .probe_rank = 2,
      .probe = ProbeMethod::kUsbInterfaces,
      .settle_delay_ms = 500,
      .simulator = "type6",
      .factory = [](const ModelOpenOptions& o) -> std::unique_ptr<CFingerprintSensor> {
        // Everything the sensor needs comes from the options of this call; the lambda captures
        // nothing.
        return std::make_unique<CVelmoraSensor6>(o.index, o.window, o.ManagerOrProcess(),
                                                 o.ClockOrSystem());
      },
  });
}

}  // namespace sensor::type6

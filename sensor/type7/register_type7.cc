// The type-7 frame-pair model's entry in the model registry.
#include "sensor/registry/built_in_models.h"
#include "sensor/type7/velmora_sensor7.h"

namespace sensor::type7 {

void RegisterType7(sensor::registry::ModelRegistry& registry) {
  using namespace sensor::registry;
  (void)registry.Add({
      .kind = 7,
      .type_code = 1008,
      .name = "type7",
      .description = "frame-pair scanner, 1240 x 422 frames",
      .usb_ids = KitUsbIdsOf(7),
      .geometry = GeometryOf(7),
      .capabilities =
          {
              .streaming = true,
              .device_auto_capture = true,
              .auto_capture_polling = true,
              .fake_finger_level = true,
              // The only model that tells a finger left on the sensor.
              .finger_on_check = true,
          },
      .extraction_preset = 7,
      .id_length = 32,
      .probe_rank = 6,
      .probe = ProbeMethod::kUsbInterfaces,
      .settle_delay_ms = 500,
      .simulator = "type7",
      .factory = [](const ModelOpenOptions& o) -> std::unique_ptr<CFingerprintSensor> {
        return CreateVelmoraSensor7(o.index, o.window, o.ManagerOrProcess());
      },
  });
}

}  // namespace sensor::type7

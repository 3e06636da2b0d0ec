// The type-3 camera-module model's entry in the model registry.
#include "sensor/registry/built_in_models.h"
#include "sensor/type3/velmora_sensor3.h"

namespace sensor::type3 {

void RegisterType3(sensor::registry::ModelRegistry& registry) {
  using namespace sensor::registry;
  (void)registry.Add({
      .kind = 3,
      .type_code = 1004,
      .name = "type3",
      .description = "camera-module scanner with pressure and fake-finger checks",
      .usb_ids = KitUsbIdsOf(3),
      .geometry = GeometryOf(3),
      .capabilities =
          {
              .streaming = true,
              // Its calibration runs at the start of a capture.
              .brightness = BrightnessControl::kWhileIdle,
              // It refuses to calibrate under a finger and says so with -1.
              .failed_capture_means_finger_on = true,
          },
      .extraction_preset = 3,
      .id_length = 32,
      .probe_rank = 3,
      .probe = ProbeMethod::kUsbInterfaces,
      .settle_delay_ms = 700,
      .simulator = "type3",
      .factory = [](const ModelOpenOptions& o) -> std::unique_ptr<CFingerprintSensor> {
        return CreateVelmoraSensor3(o.index, o.window, o.ManagerOrProcess(), o.ClockOrSystem());
      },
  });
}

}  // namespace sensor::type3

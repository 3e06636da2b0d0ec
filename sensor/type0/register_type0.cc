// The adapter model's entry in the model registry. Its scanners are the
// devices of an outside adapter library, which owns their bus: no USB ids.
#include "sensor/registry/built_in_models.h"
#include "sensor/type0/digent_sensor.h"

namespace sensor::type0 {

void RegisterType0(sensor::registry::ModelRegistry& registry) {
  using namespace sensor::registry;
  (void)registry.Add({
      .kind = 0,
      .type_code = 1001,
      .name = "type0",
      .description = "adapter library scanner",
      .usb_ids = {},
      .geometry = GeometryOf(0),
      .capabilities = {.brightness = BrightnessControl::kAlways},
      .extraction_preset = 0,
      // The adapter's serials are shorter; its IDs keep their length.
      .id_length = 16,
      .probe_rank = 0,
      .probe = ProbeMethod::kAdapterLibrary,
      .settle_delay_ms = 0,
      .simulator = "",
      .factory = [](const ModelOpenOptions& o) -> std::unique_ptr<CFingerprintSensor> {
        return std::make_unique<CDigentSensor>(o.index, o.ClockOrSystem());
      },
  });
}

}  // namespace sensor::type0

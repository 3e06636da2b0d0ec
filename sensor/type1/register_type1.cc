// The first-generation model's entry in the model registry.
#include "sensor/registry/built_in_models.h"
#include "sensor/type1/velmora_sensor.h"

namespace sensor::type1 {

void RegisterType1(sensor::registry::ModelRegistry& registry) {
  using namespace sensor::registry;
  (void)registry.Add({
      .kind = 1,
      .type_code = 1002,
      .name = "type1",
      .description = "first-generation scanner on the EZ-USB driver",
      .usb_ids = KitUsbIdsOf(1),
      .geometry = GeometryOf(1),
      .capabilities = {.brightness = BrightnessControl::kAlways},
      .extraction_preset = 1,
      // The oldest model's images extract best 8 % larger.
      .extraction_scale_percent = 108,
      .id_length = 32,
      .probe_rank = 8,
      // Its driver finds the devices by interface class, never by count.
      .probe = ProbeMethod::kIndexRange,
      .settle_delay_ms = 0,
      .simulator = "type1",
      .factory = [](const ModelOpenOptions& o) -> std::unique_ptr<CFingerprintSensor> {
        return std::make_unique<CVelmoraSensor>(o.index, o.ClockOrSystem());
      },
  });
}

}  // namespace sensor::type1

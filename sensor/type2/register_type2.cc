// The type-2 camera-module model's entry in the model registry.
#include "sensor/registry/built_in_models.h"
#include "sensor/type2/velmora_sensor2.h"

namespace sensor::type2 {

// Hands the registry one self-contained entry for kind 2: fixed traits, USB ids and geometry
// looked up by that same number, and a factory, so registering builds no sensor.
void RegisterType2(sensor::registry::ModelRegistry& registry) {
  using namespace sensor::registry;
  (void)registry.Add({
      .kind = 2,
      .type_code = 1003,
      .name = "type2",
      .description = "camera-module scanner on the vendor library",
      .usb_ids = KitUsbIdsOf(2),
      .geometry = GeometryOf(2),
      .capabilities = {.streaming = true, .brightness = BrightnessControl::kAlways},
      .extraction_preset = 2,
      .id_length = 32,
      .probe_rank = 5,
      .probe = ProbeMethod::kUsbInterfaces,
      .settle_delay_ms = 0,
      .simulator = "type2",
      .factory = [](const ModelOpenOptions& o) -> std::unique_ptr<CFingerprintSensor> {
        // The lambda captures nothing: index, window, manager and clock all come from the options
        // of each call, so one entry can serve opens with different settings.
        return CreateVelmoraSensor2(o.index, o.window, o.ManagerOrProcess(), o.ClockOrSystem());
      },
  });
}

}  // namespace sensor::type2

// The type-4 camera-module model's entry in the model registry.
#include "sensor/registry/built_in_models.h"
#include "sensor/type4/velmora_sensor4.h"

namespace sensor::type4 {

// Adds one record to the caller's registry: the facts that identify and describe the scanner, and
// a factory stored for later. No sensor is created here; that happens when the factory is called.
void RegisterType4(sensor::registry::ModelRegistry& registry) {
  using namespace sensor::registry;
  (void)registry.Add({
      .kind = 4,
      .type_code = 1006,
      .name = "type4",
      .description = "camera-module scanner",
      .usb_ids = KitUsbIdsOf(4),
      .geometry = GeometryOf(4),
      .capabilities = {.streaming = true},
      .extraction_preset = 4,
      .id_length = 32,
      .probe_rank = 4,
      .probe = ProbeMethod::kUsbInterfaces,
      .settle_delay_ms = 500,
      .simulator = "type4",
      .factory = [](const ModelOpenOptions& o) -> std::unique_ptr<CFingerprintSensor> {
        // The lambda captures nothing, so index, window, device manager and clock all come from
        // the options of the open.
        return CreateVelmoraSensor4(o.index, o.window, o.ManagerOrProcess(), o.ClockOrSystem());
      },
  });
}

}  // namespace sensor::type4

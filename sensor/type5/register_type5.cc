// The type-5 frame-pair model's entry in the model registry.
#include "sensor/registry/built_in_models.h"
#include "sensor/type5/dk_u600_transport.h"

namespace sensor::type5 {

// Adds a single entry to the registry. Its kind, USB ids and geometry all hang on the same number
// 5, so they have to change together. No scanner is opened here; that waits until the factory is
// called.
void RegisterType5(sensor::registry::ModelRegistry& registry) {
  using namespace sensor::registry;
  (void)registry.Add({
      .kind = 5,
      .type_code = 1005,
      .name = "type5",
      .description = "frame-pair scanner, 896 x 432 frames",
      .usb_ids = KitUsbIdsOf(5),
      .geometry = GeometryOf(5),
      .capabilities =
          {
              .streaming = true,
              .device_auto_capture = true,
              .auto_capture_polling = true,
              .fake_finger_level = true,
          },
      .extraction_preset = 5,
      .id_length = 32,
      .probe_rank = 1,
      .probe = ProbeMethod::kUsbInterfaces,
      .settle_delay_ms = 500,
      .simulator = "type5",
      .factory = [](const ModelOpenOptions& o) -> std::unique_ptr<CFingerprintSensor> {
        // The lambda captures nothing and takes everything from the options, so it stays callable
        // after this function returns.
        return CreateVelmoraSensor5(o.index, o.window, o.ManagerOrProcess());
      },
  });
}

}  // namespace sensor::type5

// The network scanner's entry in the model registry. It is a HID device and
// reports its own image sizes.
#include "sensor/registry/built_in_models.h"
#include "sensor/type32/velmora_net_sensor.h"

namespace sensor::type32 {

void RegisterType32(sensor::registry::ModelRegistry& registry) {
  using namespace sensor::registry;
  (void)registry.Add({
      .kind = 32,
      .type_code = 1010,
      .name = "type32",
      .description = "network scanner over HID",
      .usb_ids = KitUsbIdsOf(32),
      .geometry = GeometryOf(32),
      .capabilities =
          {
              .streaming = true,
              .device_auto_capture = true,
              .auto_capture_polling = true,
              .fake_finger_level = true,
              // Its stream runs on the device until told to stop.
              .stop_stream_when_idle = true,
          },
      .extraction_preset = 32,
      .id_length = 32,
      .probe_rank = 7,
      .probe = ProbeMethod::kHidProducts,
      .settle_delay_ms = 500,
      .simulator = "type32",
      // The process's HID host: the model opens through it whatever the manager.
      .factory = [](const ModelOpenOptions& o) -> std::unique_ptr<CFingerprintSensor> {
        return std::make_unique<CVelmoraNetSensor>(o.index);
      },
  });
}

}  // namespace sensor::type32

/*
 * Registers one entry whose factory generates a finger from the seed and builds a scanner that
 * shows it.
 */
#include "sim/registry/tests/example_model_registration.h"

#include "sim/fingerprint/fingerprint_generator.h"
#include "sim/vendor_device/examples/tiny_scanner.h"

namespace sim::registry::testing {

void RegisterTinyScannerSimulator(SimulatorRegistry& registry) {
  using sim::vendor_device::examples::TinyScanner;
  // The entry ends at the factory, so place_finger keeps its null default and no print can be
  // placed from outside.
  registry.Add({"tiny", 9001, 0x04F0, "walkthrough camera-module scanner",
                [](const SimulatorOptions& o) -> std::shared_ptr<platform::usb::VirtualDevice> {
                  sim::fingerprint::GeneratorSettings settings;
                  // The print is generated at the scanner's own image size.
                  settings.width = TinyScanner::kImageWidth;
                  settings.height = TinyScanner::kImageHeight;
                  auto generator = sim::fingerprint::FingerprintGenerator::Create(settings);
                  // A failed generator or impression gives a null device, which Create hands on to
                  // its caller.
                  if (!generator.ok()) return nullptr;
                  const auto master = generator.value().Master(o.seed, std::nullopt);
                  auto print = generator.value().Impress(master, {}, o.seed);
                  if (!print.ok()) return nullptr;
                  TinyScanner::Options options;
                  // An empty serial leaves the default of TinyScanner::Options in place.
                  if (!o.serial.empty()) options.serial = o.serial;
                  options.seed = o.seed;
                  return std::make_shared<TinyScanner>(
                      std::move(print).value(), std::move(options),
                      o.clock ? *o.clock : platform::SystemClock());
                }});
}

}  // namespace sim::registry::testing

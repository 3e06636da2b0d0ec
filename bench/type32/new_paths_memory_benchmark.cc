// The process's memory while network scanners come and go: each round plugs
// one at a device path no scanner had before (a serial of its own), opens
// the model on it, captures once over HID and pulls it out again. What the
// captures leave behind for later ones (the stale-image rule's memory) must
// stay bounded, so the resident size at the end is that at the start plus a
// fixed amount, however many scanners came.
//
// Counters: rss_start_mb after the first round (libraries loaded, the rule's
// memory in use), rss_middle_mb halfway, rss_end_mb after the last,
// grown_kb_per_scanner between start and end. One iteration: the rounds are
// the measurement.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/hid/simulated_hid_host.h"
#include "platform/usb/simulated_bus.h"
#include "sensor/type32/velmora_net_sensor.h"
#include "sim/type32/net_scanner_device.h"

namespace {

// Resident set size of this process, in bytes (0 when unknown).
double ResidentBytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long size = 0, resident = 0;
  const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
  std::fclose(statm);
  return read == 2 ? static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) : 0;
}

sim::fingerprint::GrayImage Print() {
  sim::fingerprint::GrayImage image(sim::type32::kImageWidth, sim::type32::kImageHeight);
  for (size_t i = 0; i < image.cells().size(); ++i)
    image.cells()[i] = static_cast<uint8_t>((i * 29 + i / 320) % 247);
  return image;
}

// One scanner's life: plugged at a path of its own, one capture, pulled out.
bool PlugCaptureUnplug(platform::usb::SimulatedBus& bus,
                       const std::shared_ptr<platform::hid::SimulatedHidHost>& host,
                       const sim::fingerprint::GrayImage& print, int round) {
  sim::type32::NetScannerConfig config;
  config.serial = "N-" + std::to_string(round);
  config.noise_seed = static_cast<uint64_t>(round) + 1;  // scanners never read alike
  auto device = std::make_shared<sim::type32::NetScannerDevice>(config);
  device->PlaceFinger(print);
  const platform::usb::DeviceId id = bus.Plug(device);
  bool captured = false;
  {
    sensor::type32::CVelmoraNetSensor model(
        0, sensor::type32::NetSensorOptions{host, &platform::SystemClock(), 1});
    uint8_t* image = nullptr;
    int width = 0, height = 0;
    captured = model.CaptureImage(&image, &width, &height) == 1;
  }
  bus.Unplug(id);
  return captured;
}

void BM_ScannersAtNewPaths(benchmark::State& state) {
  const int rounds = static_cast<int>(state.range(0));
  auto bus = std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  auto host = std::make_shared<platform::hid::SimulatedHidHost>(bus);
  const sim::fingerprint::GrayImage print = Print();
  for (auto _ : state) {
    if (!PlugCaptureUnplug(*bus, host, print, 0)) {
      state.SkipWithError("no capture");
      return;
    }
    const double start = ResidentBytes();
    double middle = start;
    for (int round = 1; round < rounds; ++round) {
      if (!PlugCaptureUnplug(*bus, host, print, round)) {
        state.SkipWithError(("no capture at round " + std::to_string(round)).c_str());
        return;
      }
      if (round == rounds / 2) middle = ResidentBytes();
    }
    const double end = ResidentBytes();
    state.counters["rss_start_mb"] = start / 1e6;
    state.counters["rss_middle_mb"] = middle / 1e6;
    state.counters["rss_end_mb"] = end / 1e6;
    state.counters["grown_kb_per_scanner"] = (end - start) / 1e3 / (rounds - 1);
  }
}
BENCHMARK(BM_ScannersAtNewPaths)->Arg(5000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

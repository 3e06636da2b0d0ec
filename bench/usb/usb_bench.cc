// Simulated-bus benchmarks with frames of the largest scanner's size
// (387,072 bytes):
//   BM_BulkFrames/mode     MB/s of bulk frames through the bus; mode 0
//                          recording off, 1 the default (last requests with
//                          a bounded payload), 2 setup packets and sizes only
//   BM_MemoryAfterFrames   1 000 frames with the default recording; reports
//                          the resident-set growth and the bytes the request
//                          log holds, both of which must stay bounded
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/usb/simulated_bus.h"
#include "sim/usb_loopback/loopback_device.h"

namespace {

using platform::usb::RecordingMode;
using platform::usb::RecordingPolicy;
using platform::usb::SimulatedBus;
using sim::usb_loopback::LoopbackDevice;

constexpr size_t kFrameBytes = 387072;
constexpr uint8_t kFramePipe = 0x81;

struct Rig {
  explicit Rig(RecordingMode mode) {
    RecordingPolicy policy;
    policy.mode = mode;
    bus.SetRecording(policy);
    handle = bus.Open(bus.Plug(
        std::make_shared<LoopbackDevice>(LoopbackDevice::DefaultDescriptor(0x2E8B, 0x0407))));
  }
  SimulatedBus bus;
  std::unique_ptr<platform::usb::UsbDeviceHandle> handle;
  std::vector<uint8_t> frame = std::vector<uint8_t>(kFrameBytes);
};

double ResidentMegabytes() {
  long pages_total = 0;
  long pages_resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%ld %ld", &pages_total, &pages_resident) != 2) pages_resident = 0;
  std::fclose(f);
  return static_cast<double>(pages_resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

void BM_BulkFrames(benchmark::State& state) {
  Rig rig(static_cast<RecordingMode>(state.range(0)));
  for (auto _ : state) {
    const auto result = rig.handle->Bulk(kFramePipe, rig.frame, 1000);
    if (!result.ok()) state.SkipWithError("frame read failed");
    benchmark::DoNotOptimize(rig.frame.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kFrameBytes));
}
BENCHMARK(BM_BulkFrames)->ArgName("recording")->Arg(0)->Arg(1)->Arg(2);

void BM_MemoryAfterFrames(benchmark::State& state) {
  for (auto _ : state) {
    Rig rig(RecordingMode::kLastRequests);
    const double before = ResidentMegabytes();
    for (int i = 0; i < 1000; ++i) (void)rig.handle->Bulk(kFramePipe, rig.frame, 1000);
    const double after = ResidentMegabytes();
    size_t logged = 0;
    for (const auto& r : rig.bus.Requests()) logged += r.data.size();
    state.counters["rss_growth_MB"] = after - before;
    state.counters["log_payload_MB"] = static_cast<double>(logged) / 1e6;
    state.counters["log_requests"] = static_cast<double>(rig.bus.Requests().size());
  }
}
BENCHMARK(BM_MemoryAfterFrames)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Decoding of one full first-generation capture (239,730 stream bytes):
//   BM_DecodeNibbleFrame   search, packing, placement and remap together
//   BM_RemapFirstGenImage  the keystone remap alone
#include <benchmark/benchmark.h>

#include <vector>

#include "sim/type1/first_gen_line.h"
#include "transport/ezusb/first_gen_capture.h"
#include "transport/ezusb/first_gen_stream.h"

namespace {

namespace ez = transport::ezusb;

// Lines 303, 0, 1, ... 303 as a capture aligned by the read offset sees them.
std::vector<uint8_t> CaptureStream() {
  std::vector<uint8_t> stream;
  uint32_t noise = 1;
  std::vector<uint8_t> stored(ez::kLinePixels);
  for (int n = 0; n < 305; ++n) {
    const int k = (n + 303) % sim::type1::kLinesPerCycle;
    for (size_t x = 0; x < stored.size(); ++x) stored[x] = static_cast<uint8_t>((x * 7 + k) & 0x7F);
    const auto line = sim::type1::LineData(k, sim::type1::HeaderCodeFor(k), stored);
    sim::type1::AppendNibbles(line, noise, stream);
  }
  stream.resize(ez::kDecodedStreamBytes);
  return stream;
}

void BM_DecodeNibbleFrame(benchmark::State& state) {
  const std::vector<uint8_t> original = CaptureStream();
  std::vector<uint8_t> image(ez::kFirstGenImageSize);
  std::vector<uint8_t> stream;
  for (auto _ : state) {
    state.PauseTiming();
    stream = original;  // the decoding reduces the stream in place
    state.ResumeTiming();
    benchmark::DoNotOptimize(ez::DecodeNibbleFrame(stream, image));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * ez::kDecodedStreamBytes);
}
BENCHMARK(BM_DecodeNibbleFrame)->Unit(benchmark::kMillisecond);

void BM_RemapFirstGenImage(benchmark::State& state) {
  std::vector<uint8_t> line_buffer(ez::kLineBufferSize);
  for (size_t k = 0; k < line_buffer.size(); ++k) line_buffer[k] = static_cast<uint8_t>(k * 13);
  std::vector<uint8_t> image(ez::kFirstGenImageSize);
  for (auto _ : state) {
    ez::RemapFirstGenImage(line_buffer, image);
    benchmark::DoNotOptimize(image.data());
  }
}
BENCHMARK(BM_RemapFirstGenImage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

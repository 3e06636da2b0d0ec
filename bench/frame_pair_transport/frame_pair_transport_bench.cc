// Work the frame-pair transports do per pair beside waiting for the USB
// transfers: both stream detections (N and A frame), the exposure step
// (three dark-pixel counts) and the model's copy of the latest pair out of
// the ring. It runs on the capture thread between transfers, so it must
// stay well under the frame period: the goal is under 2 ms per pair.
//
// Counters: ring_MB is the memory of one transport's ring of 50 pairs.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "transport/frame_pair/dk_u600.h"
#include "transport/frame_pair/dk_u700.h"
#include "transport/frame_pair/exposure.h"
#include "transport/frame_pair/finger_detector.h"

namespace {

using transport::frame_pair::ComputeExposure;
using transport::frame_pair::DetectFingerInStream;
using transport::frame_pair::ExposureModel;
using transport::frame_pair::FingerBands;
using transport::frame_pair::FingerDetector;

// A pressed finger: ridges of period 9 over a shaded background.
std::vector<uint8_t> Frame(int width, int rows, size_t bytes, int seed) {
  std::vector<uint8_t> frame(bytes, 0);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < width; ++x)
      frame[static_cast<size_t>(y) * width + x] =
          static_cast<uint8_t>((x + y + seed) % 9 < 4 ? 30 : 90 + x / 16 + y / 16);
  return frame;
}

template <int kWidth, int kRows, size_t kSlotBytes, size_t kRecordBytes, size_t kAOffset>
void PairWork(benchmark::State& state, const FingerBands& bands, ExposureModel model) {
  std::vector<uint8_t> slot(kSlotBytes), previous(kSlotBytes), record(kRecordBytes);
  const auto n = Frame(kWidth, kRows, kAOffset, 0);
  const auto a = Frame(kWidth, kRows, kAOffset, 3);
  std::memcpy(slot.data(), n.data(), n.size());
  std::memcpy(slot.data() + kAOffset, a.data(), a.size());
  previous = slot;
  FingerDetector detector({kWidth, kRows});
  int k = 0;
  for (auto _ : state) {
    const auto exposure =
        ComputeExposure(model, slot.data() + kAOffset, previous.data(), previous.data() + kAOffset,
                        kWidth, kRows, 600, 160, 120, 6, 4);
    const bool finger =
        DetectFingerInStream(detector, bands, slot.data(), slot.data(), 60) &&
        DetectFingerInStream(detector, bands, slot.data() + kAOffset, slot.data() + kAOffset, 60);
    std::memcpy(record.data(), slot.data(), kRecordBytes < kSlotBytes ? kRecordBytes : kSlotBytes);
    k += finger + exposure.working;
    benchmark::DoNotOptimize(record.data());
  }
  benchmark::DoNotOptimize(k);
  state.counters["ring_MB"] = 50.0 * kSlotBytes / 1e6;
}

void BM_Type5PairWork(benchmark::State& state) {
  using T = transport::CDkU600;
  PairWork<T::kWidth, T::kHeight, T::kRecordBytes, T::kRecordBytes, T::kFrameBytes>(
      state, FingerBands::Type5(), ExposureModel::kType5);
}
BENCHMARK(BM_Type5PairWork)->Unit(benchmark::kMicrosecond);

void BM_Type7PairWork(benchmark::State& state) {
  using T = transport::CDkU700;
  PairWork<T::kWidth, T::kHeight, T::kSlotBytes, T::kRecordBytes, T::kTransferBytes>(
      state, FingerBands::Type7(), ExposureModel::kType7);
}
BENCHMARK(BM_Type7PairWork)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

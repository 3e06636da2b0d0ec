// A steady stream of frame pairs through the type-7 pipeline allocates nothing after its first
// pair, counted at the global allocator: the scratch slots' own count misses allocations made
// by the stages (the geometric correction, the fusion). The replaced allocator lives in this
// binary alone so that no other test pays for it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "sensor/type7/frame_geometry.h"
#include "sensor/type7/frame_pipeline.h"

namespace {

std::atomic<uint64_t> g_allocations{0};

}  // namespace

// The replaced allocator pairs malloc with free; GCC cannot see that the replacements belong
// together and warns at every inlined delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace sensor::type7 {
namespace {

using Bytes = std::vector<uint8_t>;

// A shaded raw frame with dark stripes of `period` from `phase` (none for period 0).
Bytes RawFrame(int period, int phase) {
  Bytes frame(size_t{kRawSize});
  for (int y = 0; y < kRawHeight; ++y) {
    for (int x = 0; x < kRawWidth; ++x) {
      int v = 200 + 30 * y / kRawHeight;
      if (period > 0 && (x + phase) % period < period / 2) v -= 120;
      frame[static_cast<size_t>(y) * kRawWidth + x] = static_cast<uint8_t>(v);
    }
  }
  return frame;
}

Bytes Record(const Bytes& n, const Bytes& a, bool finger) {
  Bytes record(kRecordBytes, 0);
  std::memcpy(record.data() + kRecordFrameN, n.data(), kRawSize);
  std::memcpy(record.data() + kRecordFrameA, a.data(), kRawSize);
  record[kRecordFlag] = finger ? 1 : 0;
  return record;
}

TEST(FramePipelineAllocationTest, ASteadyStreamAllocatesNothingAfterItsFirstPair) {
  const Bytes background = RawFrame(0, 0);
  // Stable, moved and empty pairs take every branch of the step.
  const Bytes records[] = {Record(RawFrame(24, 0), RawFrame(40, 5), true),
                           Record(RawFrame(24, 12), RawFrame(40, 5), true),
                           Record(RawFrame(24, 12), RawFrame(40, 5), true),
                           Record(RawFrame(24, 0), RawFrame(40, 5), false)};
  FramePipeline pipeline;
  ASSERT_TRUE(pipeline.TakeBackground(background.data(), false));
  ASSERT_TRUE(pipeline.BeginStream());
  ASSERT_TRUE(pipeline.ProcessPair(records[0].data()));
  const uint64_t before = g_allocations.load();
  for (int round = 0; round < 2; ++round) {
    for (const Bytes& record : records) ASSERT_TRUE(pipeline.ProcessPair(record.data()));
  }
  EXPECT_EQ(g_allocations.load() - before, 0u);
}

}  // namespace
}  // namespace sensor::type7

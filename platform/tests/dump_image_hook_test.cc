/*
 * Tests the process-wide slot for an image dump writer: DumpImage passes the frame and its
 * printf-style name to the installed writer and does nothing without one. Setting a writer returns
 * the one before it. Both tests leave the slot empty, which the first also relies on when it
 * starts.
 */
#include "platform/dump_image_hook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

struct Seen {
  int calls = 0;
  int width = 0;
  int height = 0;
  std::string name;
};
// The writer is a plain function with no context argument, so what it saw has to be kept in a
// global; the test resets it first.
Seen seen;

void RecordingWriter(const uint8_t*, int width, int height, const char* name_format, va_list args) {
  char name[256];
  std::vsnprintf(name, sizeof name, name_format, args);
  ++seen.calls;
  seen.width = width;
  seen.height = height;
  seen.name = name;
}

TEST(DumpImageHook, NoOpUntilAWriterIsInstalled) {
  const uint8_t frame[4] = {1, 2, 3, 4};
  seen = {};
  DumpImage(frame, 2, 2, "ei_n_%05d.ebm", 1);
  EXPECT_EQ(seen.calls, 0);

  EXPECT_EQ(SetImageDumpWriter(&RecordingWriter), nullptr);
  DumpImage(frame, 2, 2, "ei_a_%05d_%d.ebm", 12, 345);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.name, "ei_a_00012_345.ebm");
  EXPECT_EQ(seen.width, 2);

  DumpImage(nullptr, 2, 2, "ei_n_%05d.ebm", 2);
  EXPECT_EQ(seen.calls, 1) << "nothing to dump";

  EXPECT_EQ(SetImageDumpWriter(nullptr), &RecordingWriter);
  DumpImage(frame, 2, 2, "ei_n_%05d.ebm", 3);
  EXPECT_EQ(seen.calls, 1);
}

// Atomic because both reader threads may be inside the writer at once.
std::atomic<int> counted{0};
void CountingWriter(const uint8_t*, int, int, const char*, va_list) { counted.fetch_add(1); }

TEST(DumpImageHook, FrameThreadsCallWhileTheWriterChanges) {
  const uint8_t frame[4] = {};
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) DumpImage(frame, 2, 2, "ei_n_%05d.ebm", 1);
    });
  }
  for (int i = 0; i < 2000; ++i) {
    SetImageDumpWriter(&CountingWriter);
    SetImageDumpWriter(nullptr);
  }
  stop = true;
  for (auto& r : readers) r.join();
  // No count is asserted, as scheduling decides whether a call meets an installed writer. The test
  // is about the calls and swaps overlapping without a crash or a sanitizer report.
  SUCCEED() << counted.load() << " frames reached the writer";
}

}  // namespace
}  // namespace platform

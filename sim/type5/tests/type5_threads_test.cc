// A test scripts the device while a host thread streams from it, as the
// transport's capture thread does: the device's state stays consistent and
// every pass is whole.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/thread.h"
#include "platform/usb/simulated_bus.h"
#include "sim/frame_pair/generated_print.h"
#include "sim/frame_pair/placement_script.h"
#include "sim/type5/type5_device.h"

namespace sim::type5 {
namespace {

// Runs on the system clock, since two real threads have to overlap; a fake clock would need
// someone to advance it.
TEST(Type5ThreadsTest, ScriptsChangeWhileAHostThreadStreams) {
  auto bus = std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  auto device = std::make_shared<Type5Device>(
      *sim::frame_pair::GeneratedPrint(kOutputWidth, kOutputHeight, 9), Type5Options{},
      platform::SystemClock());
  auto handle = bus->Open(bus->Plug(device));
  std::atomic<int> passes{0}, failures{0};
  platform::Thread host;
  host.Start([&](std::stop_token stop) {
    std::vector<uint8_t> header(6), frame(kFrameBytes);
    // A pass counts even when a request in it failed, so the scripting loop below, which waits for
    // 40 passes, still ends and the failure is reported.
    while (!stop.stop_requested() && passes < 40) {
      for (uint8_t request : {0xE2, 0xE1}) {
        // The header request comes first because it queues the frame that the bulk read fetches;
        // the window registers are never written, so each frame is full size.
        const bool ok = handle->Control({0xC0, request, 2, 8, 6}, header, 300).ok() &&
                        handle->Bulk(0x81, frame, 300).transferred == kFrameBytes;
        // The acknowledgement returns byte 0 of the header just read, so a header mixed up between
        // passes would show as a mismatch.
        std::vector<uint8_t> ef = {header[0]};
        if (!ok || !handle->Control({0x40, 0xEF, 1, 0, 1}, ef, 300).ok()) ++failures;
      }
      ++passes;
    }
  });
  for (int i = 0; passes < 40; ++i) {
    device->SetScript(i % 2 ? sim::frame_pair::EmptyScript()
                            : sim::frame_pair::PlacementScript({.empty = 1}));
    // The host thread requests no multi-exposure frames, so this changes none of its images; it
    // only adds another write that competes with the streaming.
    device->SetMultiExposures({100.0, 200.0, std::nullopt, std::nullopt});
    const auto state = device->State5();
    EXPECT_EQ(state.common.ef_mismatches, 0u);
  }
  // The thread uses the locals above by reference, so it has to end before they do.
  host.Join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(device->refused_requests(), 0u);
}

}  // namespace
}  // namespace sim::type5

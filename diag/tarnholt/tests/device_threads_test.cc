// The Tarnholt device's threads against the virtual scanner: posted
// commands, the capture worker and the live view's processor.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <thread>

#include "diag/common/result_codes.h"
#include "diag/tarnholt/tests/tarnholt_test_device.h"

namespace diag::tarnholt {
namespace {

using testing::TarnholtRig;

// Polls `done` for up to 20 s of real time.
bool Eventually(const std::function<bool()>& done) {
  // The steady clock keeps the limit independent of the rig's clock. The condition may have side
  // effects, such as popping a frame, so it is not called again once it has returned true.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One last look, for a condition that came true during the final sleep.
  return done();
}

uint32_t Word(const sim::tarnholt::TarnholtDevice::RawPacket& p, size_t index) {
  return p[4 * index] | p[4 * index + 1] << 8 | p[4 * index + 2] << 16 |
         static_cast<uint32_t>(p[4 * index + 3]) << 24;
}

// Light commands that name no level use this one; without it they fail and the capture worker ends
// without frames.
void SetLightLevel(ISDeviceTarnholt& device) {
  device.Params().AddWithValue<unsigned short>("BLU.intensity", 90);
}

TEST(TarnholtThreadsTest, PostedCommandsRunOneAfterAnotherInOrder) {
  TarnholtRig rig;
  ASSERT_TRUE(rig.Open());
  rig.scanner->ClearPacketLog();
  // A deque keeps references to its elements valid while it grows at the end; a vector could move
  // groups that posted commands have yet to use.
  std::deque<CISParamGroup> groups;  // alive until the commands have run
  for (unsigned int k = 0; k < 8; ++k) {
    CISParamGroup& g = groups.emplace_back();
    g.AddWithValue<bool>("post", true);
    g.AddWithValue<unsigned int>("nvmAddr", 100 + k);
    g.AddWithValue<unsigned int>("nvmData", k);
    EXPECT_EQ(rig.device->Command(kISDWriteNvmByte, &g), 0) << "returns before it runs";
  }
  // The 0 from a posted command does not mean that it has run, so the log and the NVM are read
  // after the join.
  rig.device->JoinPostedCommands();
  const auto log = rig.scanner->PacketLog();
  ASSERT_EQ(log.size(), 8u);
  for (size_t k = 0; k < log.size(); ++k) {
    EXPECT_EQ(Word(log[k], 0), 20u);
    EXPECT_EQ(Word(log[k], 2), 100 + k) << "in the order posted";
  }
  EXPECT_EQ(rig.scanner->nvm().bytes()[107], 7);
}

// A command the model's hook handled returns the hook's own result, also
// when another thread's command ended in between (the capture worker's light
// command must not read a failure of someone else's command as its own).
TEST(TarnholtThreadsTest, AHookedCommandReturnsItsOwnResultBesideOtherCommands) {
  TarnholtRig rig;
  // The first promise tells that the hook has set its result, the second keeps the hook waiting
  // until the other command has failed. This fixes the order: kISOk stored, kISErrNoHandler from
  // code 999 on this thread, then the hooked command returns and must give kISOk.
  std::promise<void> stored, release;
  std::shared_future<void> release_signal = release.get_future().share();
  rig.device->pre_command = [&](kISDCommand code) {
    // Other codes must return at once: 999 would otherwise wait for a release that comes only
    // after it.
    if (code != kISDSetBacklight) return false;
    rig.device->SetLastCommandResult(kISOk);
    stored.set_value();
    release_signal.wait();
    return true;
  };
  // std::launch::async is needed: a deferred call would start only at light.get(), and the wait
  // before it would never end.
  std::future<int> light = std::async(std::launch::async, [&] {
    return rig.device->SendCommand(kISDSetBacklight, CISParamT<bool>("on", true));
  });
  stored.get_future().wait();
  EXPECT_EQ(rig.device->CommandNoParams(static_cast<kISDCommand>(999)), kISErrNoHandler);
  release.set_value();
  EXPECT_EQ(light.get(), kISOk);
}

TEST(TarnholtThreadsTest, CaptureWorkerSwitchesTheLightAndPushesFrames) {
  TarnholtRig rig;
  ASSERT_TRUE(rig.Open());
  SetLightLevel(*rig.device);
  rig.scanner->ClearPacketLog();
  ASSERT_EQ(rig.device->CommandNoParams(kISDStartCapture), 0);
  CISImage frame;
  ASSERT_TRUE(Eventually([&] { return rig.device->CaptureStream().Pop(frame) == 0; }));
  EXPECT_EQ(frame.Width(), 320);
  EXPECT_TRUE(rig.scanner->light().on);
  ASSERT_EQ(rig.device->CommandNoParams(kISDStopCapture), 0);
  // The stop command may return before the worker has ended, so the command list is read only
  // after the finished state.
  ASSERT_TRUE(Eventually([&] { return rig.device->CaptureStatus().Get() == kISThreadFinished; }));
  const auto commands = rig.Commands();
  // The number of images depends on timing, hence a lower bound: light on, one image, light off.
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(commands.front(), 13u) << "light on first";
  EXPECT_EQ(commands[1], 10u) << "then still images";
  EXPECT_EQ(commands.back(), 13u) << "light off last";
  EXPECT_FALSE(rig.scanner->light().on);
}

TEST(TarnholtThreadsTest, AFailedLightCommandEndsTheWorkerWithoutFrames) {
  TarnholtRig rig;  // no light level: the light command fails
  ASSERT_TRUE(rig.Open());
  rig.scanner->ClearPacketLog();
  // Finished is reported after a failure too; the empty command list shows that no image was
  // requested without light.
  ASSERT_TRUE(rig.device->StartCaptureThread());
  ASSERT_TRUE(Eventually([&] { return rig.device->CaptureStatus().Get() == kISThreadFinished; }));
  EXPECT_TRUE(rig.Commands().empty());
}

TEST(TarnholtThreadsTest, LiveViewDeliversProcessedFramesUntilStopped) {
  TarnholtRig rig;
  ASSERT_TRUE(rig.Open());
  SetLightLevel(*rig.device);
  ASSERT_EQ(rig.device->CommandNoParams(kISDStartLiveview), 0);
  EXPECT_EQ(rig.device->Processor().Order().size(), 3u) << "PREPROCESS, TESTFINGER, renderer";
  CISImage shown;
  CISParamGroup get;
  get.AddWithValue<void*>("container", &shown);
  // The command answers non-zero until a processed frame is ready, so it is polled; the frame
  // arrives through the pointer in "container".
  ASSERT_TRUE(Eventually([&] { return rig.device->Command(kISDGetSingleImage, &get) == 0; }));
  EXPECT_EQ(shown.Width(), 320) << "no background yet: white of the frame's size";
  EXPECT_EQ(shown.Row(10)[10], 255);
  // With a live view running 304 succeeds, whereas before any capture it answers
  // kISErrInvalidMode.
  EXPECT_EQ(rig.device->CommandNoParams(kISDUnnamed304), 0) << "already running: nothing new";
  ASSERT_EQ(rig.device->CommandNoParams(kISDStopLiveview), 0);
  ASSERT_TRUE(Eventually([&] { return rig.device->CaptureStatus().Get() == kISThreadFinished; }));
  // Capture and processor have a status each, so both ends are awaited.
  ASSERT_TRUE(Eventually([&] { return rig.device->ProcessorStatus().Get() == kISThreadFinished; }));
}

}  // namespace
}  // namespace diag::tarnholt

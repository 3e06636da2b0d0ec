// The model classes with their threads on virtual scanners of each model's
// personality: posted write_nvm_settings re-running the model's Init, the
// live view's worker and processor beside it, and a background that never
// comes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "diag/common/result_codes.h"
#include "diag/common/tests/temp_folder.h"
#include "diag/tarnholt/tarnholt_models.h"
#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "sim/tarnholt/tarnholt_device.h"
#include "sim/tarnholt/tarnholt_personality.h"

namespace diag::tarnholt {
namespace {

// Polls `done` for up to 20 s of real time.
bool Eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// Small frames keep the passes cheap: the models' windows stay as sent,
// the scanner answers every image command with this size.
sim::tarnholt::ScriptedImage SmallFrame(const sim::tarnholt::ImageRequest& request) {
  sim::tarnholt::ScriptedImage image;
  image.width = 64;
  image.height = 48;
  image.pixels.assign(64 * 48, request.light_on ? 200 : 8);
  return image;
}

std::unique_ptr<TarnholtModelDevice> MakeModel(uint16_t product_id, ManagerPtr manager,
                                               platform::Clock& clock) {
  switch (product_id) {
    case 0x1010:
      return std::make_unique<CDeviceTarnholt10>(std::move(manager), clock);
    case 0x1014:
      return std::make_unique<CDeviceTarnholtD>(std::move(manager), clock);
    case 0x1024:
      return std::make_unique<CDeviceTarnholtF>(std::move(manager), clock);
    default:
      return std::make_unique<CDeviceTarnholtG10>(std::move(manager), clock);
  }
}

struct ModelThreadsRig {
  ModelThreadsRig(uint16_t product_id, std::chrono::milliseconds grace) : clock(1'000'000, grace) {
    scanner = std::make_shared<sim::tarnholt::TarnholtDevice>(
        sim::tarnholt::PersonalityOptions(product_id));
    scanner->SetImageSource(SmallFrame);
    bus->Plug(scanner);
    device = MakeModel(product_id, manager, clock);
    device->SetDeviceIndex(0);
    device->SetCollectionFolder(folder.Path());
  }
  ~ModelThreadsRig() {
    if (device) device->JoinPostedCommands();
  }
  bool Param(const char* name) { return device->Params().Find<bool>(name)->Value<bool>(); }

  diag::testing::TempFolder folder;
  platform::FakeClock clock;
  std::shared_ptr<platform::usb::SimulatedBus> bus =
      std::make_shared<platform::usb::SimulatedBus>(clock);
  std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::DeviceManager::Create(bus);
  std::shared_ptr<sim::tarnholt::TarnholtDevice> scanner;
  std::unique_ptr<TarnholtModelDevice> device;
};

// The bus answers on its own thread: a long real-time grace lets every answer
// arrive before the fake time runs out, however loaded the machine is.
constexpr std::chrono::milliseconds kPatient{10000};

void SettingsWriteDuringLiveView(uint16_t product_id);

TEST(TarnholtModelThreadsTest, PostedSettingsWriteRunsInitAgainOnEveryModel) {
  for (const uint16_t product_id : {0x1010, 0x1014, 0x1024, 0x1026}) {
    SCOPED_TRACE(product_id);
    ModelThreadsRig rig(product_id, kPatient);
    ASSERT_NE(rig.device->Open(), nullptr);
    EXPECT_TRUE(rig.Param("haveValidBG")) << "the background taken at open";
    rig.scanner->ClearPacketLog();
    CISParamGroup group;
    group.AddWithValue<bool>("post", true);
    group.AddWithValue<unsigned short>("CAP_STILL_EXP", 77);
    rig.device->SetLastCommandResult(-1);
    EXPECT_EQ(rig.device->Command(kISDWriteNvmSettings, &group), 0) << "returns before it runs";
    rig.device->JoinPostedCommands();
    EXPECT_EQ(rig.device->LastCommandResult(), kISOk);
    EXPECT_EQ(rig.scanner->nvm().Get16(0x144), 77);
    const std::vector<uint32_t> commands = rig.scanner->CommandLog();
    ASSERT_GE(commands.size(), 5u);
    // Read, write, read back, light off, then Init reads the page again.
    EXPECT_EQ(std::vector<uint32_t>(commands.begin(), commands.begin() + 5),
              (std::vector<uint32_t>{8, 7, 8, 13, 8}));
    EXPECT_EQ(commands.back(), 13u);
    EXPECT_TRUE(rig.scanner->light().on) << "light on after the set-up";
  }
}

// The G10 rebuilds its three warps in that set-up while PREPROCESS warps
// the live view's frames through them (TSan shows any overlap).
TEST(TarnholtModelThreadsTest, SettingsWritePostedWhileTheLiveViewRuns) {
  for (const uint16_t product_id : {0x1010, 0x1026}) {
    SCOPED_TRACE(product_id);
    SettingsWriteDuringLiveView(product_id);
  }
}

void SettingsWriteDuringLiveView(uint16_t product_id) {
  ModelThreadsRig rig(product_id, kPatient);
  ASSERT_NE(rig.device->Open(), nullptr);
  ASSERT_EQ(rig.device->CommandNoParams(kISDStartLiveview), 0);
  CISImage shown;
  CISParamGroup get;
  get.AddWithValue<void*>("container", &shown);
  ASSERT_TRUE(Eventually([&] { return rig.device->Command(kISDGetSingleImage, &get) == 0; }));
  CISParamGroup group;
  group.AddWithValue<bool>("post", true);
  group.AddWithValue<unsigned short>("CAP_STILL_EXP", 66);
  EXPECT_EQ(rig.device->Command(kISDWriteNvmSettings, &group), 0);
  rig.device->JoinPostedCommands();
  EXPECT_EQ(rig.scanner->nvm().Get16(0x144), 66);
  const int before = rig.scanner->image_requests();
  ASSERT_TRUE(Eventually([&] { return rig.scanner->image_requests() > before + 2; }))
      << "the live view goes on after the set-up";
  ASSERT_EQ(rig.device->CommandNoParams(kISDStopLiveview), 0);
  ASSERT_TRUE(Eventually([&] { return rig.device->CaptureStatus().Get() == kISThreadFinished; }));
  ASSERT_TRUE(Eventually([&] { return rig.device->ProcessorStatus().Get() == kISThreadFinished; }));
}

// Starting again while the worker runs: the start ends the running worker
// outside the device lock and a new one captures. The G10 switches its
// light through the dispatcher, so a start that waited under the lock would
// never return.
TEST(TarnholtModelThreadsTest, SecondStartEndsTheRunningWorkerAndCapturesAgain) {
  for (const uint16_t product_id : {0x1010, 0x1026}) {
    SCOPED_TRACE(product_id);
    ModelThreadsRig rig(product_id, kPatient);
    ASSERT_NE(rig.device->Open(), nullptr);
    for (const kISDCommand again : {kISDStartLiveview, kISDStartCapture}) {
      ASSERT_EQ(rig.device->CommandNoParams(kISDStartLiveview), 0);
      int before = rig.scanner->image_requests();
      ASSERT_TRUE(Eventually([&] { return rig.scanner->image_requests() > before + 2; }));
      ASSERT_EQ(rig.device->CommandNoParams(again), 0);
      EXPECT_EQ(rig.device->CaptureStatus().Get(), kISThreadRun);
      before = rig.scanner->image_requests();
      ASSERT_TRUE(Eventually([&] { return rig.scanner->image_requests() > before + 2; }))
          << "the new worker captures";
      ASSERT_EQ(rig.device->CommandNoParams(kISDStopLiveview), 0);
      ASSERT_TRUE(
          Eventually([&] { return rig.device->CaptureStatus().Get() == kISThreadFinished; }));
    }
  }
}

// A stop from another thread gets in while a start is under way, and the
// device ends up either capturing or stopped, never hung.
TEST(TarnholtModelThreadsTest, StopFromAnotherThreadDuringRepeatedStarts) {
  ModelThreadsRig rig(0x1026, kPatient);
  ASSERT_NE(rig.device->Open(), nullptr);
  ASSERT_EQ(rig.device->CommandNoParams(kISDStartCapture), 0);
  std::thread stopper([&] {
    for (int i = 0; i < 20; ++i) (void)rig.device->CommandNoParams(kISDStopCapture);
  });
  for (int i = 0; i < 20; ++i) EXPECT_EQ(rig.device->CommandNoParams(kISDStartCapture), 0);
  stopper.join();
  ASSERT_EQ(rig.device->CommandNoParams(kISDStopCapture), 0);
  ASSERT_TRUE(Eventually([&] { return rig.device->CaptureStatus().Get() == kISThreadFinished; }));
}

// A background that never comes: the model records it in "getBGSuccessful"
// (the 10 false, the F true) and closes the device. The missing pixels cost
// one grace period of real time, so the grace is short and two models stand
// for the two flags.
TEST(TarnholtModelThreadsTest, BackgroundTimeOutSetsTheModelsFlagAndClosesTheDevice) {
  const struct {
    uint16_t product_id;
    int background_image;  // image requests before the background's
    bool flag;
  } cases[] = {{0x1010, 0, false}, {0x1024, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product_id);
    ModelThreadsRig rig(c.product_id, std::chrono::milliseconds(1000));
    rig.scanner->SetImageSource([&c](const sim::tarnholt::ImageRequest& request) {
      sim::tarnholt::ScriptedImage image = SmallFrame(request);
      image.header_only = request.frame_number == c.background_image;
      return image;
    });
    // Opposite of the expected flag, so the write shows.
    rig.device->Params().Set<bool>("getBGSuccessful", !c.flag);
    (void)rig.device->Open();
    EXPECT_EQ(rig.Param("getBGSuccessful"), c.flag);
    EXPECT_FALSE(rig.Param("haveValidBG"));
    EXPECT_FALSE(rig.device->IsOpen());
  }
}

}  // namespace
}  // namespace diag::tarnholt

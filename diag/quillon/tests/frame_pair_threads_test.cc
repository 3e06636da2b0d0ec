// The frame-pair models' threads on the system clock (the virtual scanner
// answers at once): command 103 from another thread while the capture
// worker packs the exposure table, live view with the processing chain,
// and starts and stops in a loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "diag/common/tests/temp_folder.h"
#include "diag/quillon/frame_pair_model_device.h"
#include "platform/clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "sim/frame_pair/generated_print.h"
#include "sim/type5/type5_device.h"

namespace diag {
namespace {

// Runs a device and its simulated scanner on real threads and checks that exposure commands, frame
// reading and repeated starts get along. The fixture plugs the simulator in and opens the device
// on it; the tests send commands and then watch the simulator's frame counter or the device's
// thread flags. A stop command returns before its workers are known to be done, so the tests wait
// for the finished flags. Those waits go through a poll of 5000 rounds with 1 ms sleeps and a last
// check, so a stuck worker fails the test instead of hanging it.
template <typename F>
bool Eventually(F done) {
  for (int i = 0; i < 5000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

class FramePairThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::type5::Type5Options o;
    o.config = sim::frame_pair::ForDiagnosis(sim::type5::Type5Config());
    // Static, so the print is generated once per process and reused by the later tests, each of
    // which gets a fresh fixture.
    static const auto print =
        sim::frame_pair::GeneratedPrint(sim::type5::kOutputWidth, sim::type5::kOutputHeight, 5);
    sim_ = std::make_shared<sim::type5::Type5Device>(*print, std::move(o), platform::SystemClock());
    bus_->Plug(sim_);
    device_ = std::make_unique<CDeviceDkR600>(manager_);
    device_->SetDeviceIndex(0);
    QuillonCollectionSettings settings;
    settings.folder = folder_.Path();
    settings.console = [](std::string_view) {};
    settings.system_text = [] { return std::string("system\r\n"); };
    settings.drivers = [] { return std::vector<quillon::DriverEntry>{}; };
    device_->SetCollectionSettings(std::move(settings));
    // A fatal failure here makes gtest skip the test body, so the tests may use the device without
    // checking it again.
    ASSERT_NE(device_->Open(), nullptr);
  }
  // The device goes first, while the bus, the manager and the folder it was given still exist.
  void TearDown() override { device_.reset(); }

  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  std::shared_ptr<platform::usb::DeviceManager> manager_ =
      platform::usb::DeviceManager::Create(bus_);
  diag::testing::TempFolder folder_;
  std::shared_ptr<sim::type5::Type5Device> sim_;
  std::unique_ptr<CDeviceDkR600> device_;
};

TEST_F(FramePairThreadsTest, ExposureCommandsWhileFramesAreRead) {
  ASSERT_EQ(device_->Command(kISDStartCapture, nullptr), 0);
  const uint64_t before = sim_->State().frames_sent;
  // Four more frames show that the capture worker is in its loop before the exposure changes
  // begin.
  ASSERT_TRUE(Eventually([&] { return sim_->State().frames_sent >= before + 4; }));
  // The chain's analysis function sends its own 103 meanwhile; both reach
  // the table the capture worker packs.
  std::thread changer([&] {
    for (int v = 200; v < 260; ++v) {
      CISParamGroup group;
      group.AddWithValue<int>("advanced_exp", v);
      group.AddWithValue<int>("advanced_gain", v - 200);
      EXPECT_EQ(device_->Command(static_cast<kISDCommand>(103), &group), 0);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  changer.join();
  // Read after the join, so the four frames awaited next are sent after the last change and show
  // that the worker survived it.
  const uint64_t after = sim_->State().frames_sent;
  ASSERT_TRUE(Eventually([&] { return sim_->State().frames_sent >= after + 4; }));
  ASSERT_EQ(device_->Command(kISDStopCapture, nullptr), 0);
  ASSERT_TRUE(Eventually([&] { return device_->CaptureFlag().Get() == kISThreadFinished; }));
  const auto settings = sim_->State().settings;
  ASSERT_TRUE(settings);
  // Just a difference from 160 is checked: the chain's own commands compete with the loop's, so
  // the final value depends on timing.
  EXPECT_NE((*settings)[1].value, 160) << "the calibrated advanced exposure was moved";
}

// The chain sends 103 with the processor lock held, while a command thread
// may hold the device lock and wait for the processor: the device answers
// 103 and 104 without its device lock.
TEST_F(FramePairThreadsTest, ExposureCommandsAnswerWhileTheDeviceLockIsHeld) {
  std::unique_lock held(*device_);
  std::promise<std::pair<int, int>> answers;
  std::thread chain([&] {
    CISParamGroup set;
    set.AddWithValue<int>("advanced_exp", 321);
    const int set_result = device_->Command(static_cast<kISDCommand>(103), &set);
    CISParamGroup get;
    // Starts at 0, so the 321 expected below has to come from the device's answer.
    get.AddWithValue<int>("advanced_exp", 0);
    (void)device_->Command(static_cast<kISDCommand>(104), &get);
    answers.set_value({set_result, get.Find<int>("advanced_exp")->Value<int>()});
  });
  std::future<std::pair<int, int>> answered = answers.get_future();
  // The outcome is kept and asserted after the join: returning early with a joinable std::thread
  // would end the program. The unlock comes before the join so that a command stuck on the device
  // lock can still finish.
  const bool in_time = answered.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  held.unlock();
  chain.join();
  ASSERT_TRUE(in_time) << "103 waited for the device lock";
  EXPECT_EQ(answered.get(), std::make_pair(0, 321));
}

TEST_F(FramePairThreadsTest, LiveViewRunsTheChainAndStartsAndStopsInALoop) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(device_->Command(kISDStartLiveview, nullptr), 0);
    CISImage shown;
    ASSERT_TRUE(Eventually([&] { return device_->ResultStream().Pop(shown) == 0; }))
        << "a frame through the chain";
    EXPECT_GT(shown.Width(), 0);
    ASSERT_EQ(device_->Command(kISDStopLiveview, nullptr), 0);
    ASSERT_TRUE(Eventually([&] { return device_->CaptureFlag().Get() == kISThreadFinished; }));
    // Both workers must have finished before the next round starts them again.
    ASSERT_TRUE(Eventually([&] { return device_->ProcessorFlag().Get() == kISThreadFinished; }));
  }
  // Still four entries after three starts: a restart does not add the chain a second time.
  EXPECT_EQ(device_->Processor().Order().size(), 4u) << "three functions and the renderer";
}

}  // namespace
}  // namespace diag

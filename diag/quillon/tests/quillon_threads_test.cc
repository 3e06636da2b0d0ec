// The Quillon devices' threads on the system clock (the virtual modules
// answer at once): the capture worker's flag protocol, captures with
// commands in between, starts and stops in any order, and posts to two
// devices from two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "diag/quillon/tests/quillon_bench.h"
#include "platform/thread.h"

namespace diag::quillon {
namespace {

using sim::camera_module::DiagnosisOptions;
using sim::camera_module::ModuleType;

// Waits (real time) until `done` holds; false after about five seconds.
template <typename F>
bool Eventually(F done) {
  for (int i = 0; i < 5000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// A device whose light command can be made to fail, counting the light
// commands it sees.
class LightCounting : public ISDeviceQuillon {
 public:
  using ISDeviceQuillon::ISDeviceQuillon;
  ~LightCounting() override { StopWorkers(); }
  bool PreCommand(kISDCommand code, CISParamGroup*) override {
    if (code != kISDSetBacklight) return false;
    ++lights;
    SetLastResult(fail_light ? -98 : 0);
    return true;
  }
  int Capture(CISFrameStream*, CISThreadFlag*) override {
    ++captures;
    return 0;
  }
  std::atomic<int> lights{0};
  std::atomic<int> captures{0};
  bool fail_light = false;
};

// A device whose light hook stores its result and then waits until the
// test lets it return.
class HeldLight : public ISDeviceQuillon {
 public:
  using ISDeviceQuillon::ISDeviceQuillon;
  ~HeldLight() override { StopWorkers(); }
  bool PreCommand(kISDCommand code, CISParamGroup*) override {
    if (code != kISDSetBacklight) return false;
    SetLastResult(0);
    stored.set_value();
    release_signal.wait();
    return true;
  }
  std::promise<void> stored;
  std::promise<void> release;
  std::shared_future<void> release_signal = release.get_future().share();
};

class QuillonThreadsTest : public ::testing::Test {
 protected:
  QuillonBench bench_{platform::SystemClock()};
};

TEST_F(QuillonThreadsTest, CaptureWorkerFlagProtocol) {
  bench_.Plug(DiagnosisOptions(ModuleType::kType4));
  {
    // Flag 0: the worker polls and never captures; 4 ends it with the light
    // switched off and the flag at 5.
    LightCounting device(bench_.manager());
    device.StartCaptureThread();
    ASSERT_TRUE(Eventually([&] { return device.lights.load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(device.captures.load(), 0);
    device.CaptureFlag().Set(kISThreadStopRequest);
    device.CaptureThread().JoinCurrent();
    EXPECT_EQ(device.CaptureFlag().Get(), kISThreadFinished);
    EXPECT_EQ(device.lights.load(), 2);
  }
  {
    // A light that does not switch on ends the worker at once, at 5, with
    // no capture and no second light command.
    LightCounting device(bench_.manager());
    device.fail_light = true;
    device.CaptureFlag().Set(kISThreadRun);
    device.StartCaptureThread();
    device.CaptureThread().JoinCurrent();
    EXPECT_EQ(device.CaptureFlag().Get(), kISThreadFinished);
    EXPECT_EQ(device.captures.load(), 0);
    EXPECT_EQ(device.lights.load(), 1);
  }
  {
    // A failing capture ends the worker, light off, flag 5.
    auto module = bench_.Plug(DiagnosisOptions(ModuleType::kType4));
    auto device = bench_.Make<CDeviceDkR410>(1);
    ASSERT_NE(device, nullptr);
    bench_.bus().InjectFault(bench_.ids()[1], [] {
      auto r = platform::usb::FaultRule::OnBulk(0x82, platform::usb::FaultKind::kStall);
      r.times = -1;
      return r;
    }());
    device->CaptureFlag().Set(kISThreadRun);
    device->StartCaptureThread();
    device->CaptureThread().JoinCurrent();
    EXPECT_EQ(device->CaptureFlag().Get(), kISThreadFinished);
    const auto bytes = module->Snapshot().light_bytes;
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back(), 0) << "light off";
    bench_.bus().ClearFaults();
  }
}

// A command a model's hook handled returns the hook's own result, also when
// another thread's command ended in between: the capture worker's light
// command once read the -786 of an empty poll for frames and ended the
// capture before its first frame.
TEST_F(QuillonThreadsTest, AHookedCommandReturnsItsOwnResultBesideOtherCommands) {
  bench_.Plug(DiagnosisOptions(ModuleType::kType4));
  HeldLight device(bench_.manager());
  std::future<int> light = std::async(std::launch::async, [&] {
    return device.SendCommand(kISDSetBacklight, CISParamT<bool>("on", true));
  });
  device.stored.get_future().wait();
  EXPECT_EQ(device.CommandNoParams(static_cast<kISDCommand>(999)), kISErrNoHandler);
  device.release.set_value();
  EXPECT_EQ(light.get(), 0);
}

TEST_F(QuillonThreadsTest, CaptureWithCommandsInBetween) {
  auto module = bench_.Plug(DiagnosisOptions(ModuleType::kType2));
  auto device = bench_.Make<CDeviceDkR400>();
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(device->CommandNoParams(kISDStartCapture), 0);
  EXPECT_TRUE(device->Processor().Order().empty()) << "an empty chain";
  CISImage image;
  CISParamGroup get;
  get.AddWithValue<void*>("container", &image);
  ASSERT_TRUE(Eventually([&] { return device->Command(kISDGetSingleImage, &get) == 0; }));
  EXPECT_EQ(image.Width(), 320);
  EXPECT_EQ(image.Height(), 240);
  // Commands and transfers of other kinds fall between frame reads.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(device->SendCommand(kISDSetBacklight, CISParamT<bool>("on", true)), 0);
    std::string name;
    CISParamGroup query;
    query.AddWithValue<void*>("DeviceName", &name);
    EXPECT_EQ(device->Command(kISDGetString, &query), 0);
    EXPECT_EQ(name, "Quillon-DkR400");
    EXPECT_EQ(device->CommandNoParams(kISDReadIic), -798);
  }
  const uint64_t frames = module->Snapshot().frames;
  ASSERT_TRUE(Eventually([&] { return module->Snapshot().frames > frames + 2; }));
  ASSERT_EQ(device->CommandNoParams(kISDStopCapture), 0);
  ASSERT_TRUE(Eventually([&] { return device->CaptureFlag().Get() == kISThreadFinished; }));
  ASSERT_EQ(device->CommandNoParams(kISDStopLiveview), 0);
}

// Unplugged while the capture worker reads frames: the worker ends by
// itself, later commands answer at once, and the stop and the destruction
// return.
TEST_F(QuillonThreadsTest, UnplugMidCaptureEndsTheWorker) {
  for (const ModuleType type : {ModuleType::kType2, ModuleType::kType3}) {
    SCOPED_TRACE(static_cast<int>(type));
    auto module = bench_.Plug(DiagnosisOptions(type));
    auto device = type == ModuleType::kType2
                      ? std::unique_ptr<ISDeviceQuillon>(bench_.Make<CDeviceDkR400>())
                      : std::unique_ptr<ISDeviceQuillon>(bench_.Make<CDeviceDkR500>());
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->CommandNoParams(kISDStartLiveview), 0);
    CISImage image;
    CISParamGroup get;
    get.AddWithValue<void*>("container", &image);
    ASSERT_TRUE(Eventually([&] { return device->Command(kISDGetSingleImage, &get) == 0; }));
    bench_.bus().Unplug(bench_.ids().back());
    EXPECT_TRUE(Eventually([&] { return device->CaptureFlag().Get() == kISThreadFinished; }))
        << "the worker ended by itself";
    EXPECT_EQ(device->CommandNoParams(kISDStopLiveview), 0);
  }
}

TEST_F(QuillonThreadsTest, StartsAndStopsInAnyOrder) {
  auto module = bench_.Plug(DiagnosisOptions(ModuleType::kType4));
  auto device = bench_.Make<CDeviceDkR410>();
  ASSERT_NE(device, nullptr);
  const kISDCommand sequence[] = {kISDStartCapture,  kISDStartCapture, kISDStopCapture,
                                  kISDStartLiveview, kISDStartCapture, kISDUnnamed304,
                                  kISDStopLiveview,  kISDStopLiveview, kISDStartCapture};
  for (kISDCommand code : sequence) {
    ASSERT_EQ(device->CommandNoParams(code), 0) << code;
  }
  // The last start runs: frames arrive in the result stream.
  CISImage image;
  CISParamGroup get;
  get.AddWithValue<void*>("container", &image);
  EXPECT_TRUE(Eventually([&] { return device->Command(kISDGetSingleImage, &get) == 0; }));
  // Starts posted from another thread while this one stops.
  CISParamGroup posted;
  posted.AddWithValue<bool>("post", true);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(device->Command(kISDStartLiveview, &posted), 0);
    EXPECT_EQ(device->CommandNoParams(kISDStopCapture), 0);
  }
  device->WaitForPostedCommands();
  // Destruction stops whatever still runs.
}

TEST_F(QuillonThreadsTest, PostsToTwoDevicesFromTwoThreads) {
  bench_.Plug(DiagnosisOptions(ModuleType::kType4));
  bench_.Plug(DiagnosisOptions(ModuleType::kType3));
  auto first = bench_.Make<CDeviceDkR410>(0);
  auto second = bench_.Make<CDeviceDkR500>(1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  constexpr int kPosts = 20;
  // Each post sets the serial parameter to its number; the groups live
  // until the posts have run.
  auto post_all = [](ISDeviceQuillon* device, std::vector<CISParamGroup>* groups) {
    for (int i = 0; i < kPosts; ++i) {
      (*groups)[size_t(i)].AddWithValue<bool>("post", true);
      (*groups)[size_t(i)].AddWithValue<std::string>("SerialNumber", std::to_string(i));
      EXPECT_EQ(device->Command(kISDSetVariable, &(*groups)[size_t(i)]), 0);
    }
  };
  std::vector<CISParamGroup> groups_a(kPosts), groups_b(kPosts);
  {
    // The last result is written by the command threads while others read it.
    platform::Thread a, b, reader;
    reader.Start([&](std::stop_token stop) {
      while (!stop.stop_requested()) {
        EXPECT_LE(first->LastResult(), 0);
        std::this_thread::yield();
      }
    });
    a.Start([&](std::stop_token) { post_all(first.get(), &groups_a); });
    b.Start([&](std::stop_token) { post_all(second.get(), &groups_b); });
    a.Join();
    b.Join();
  }
  first->WaitForPostedCommands();
  second->WaitForPostedCommands();
  // Posts of one device ran in order: the last one's value stays.
  EXPECT_EQ(first->Params().FindByName("SerialNumber")->text_value, std::to_string(kPosts - 1));
  EXPECT_EQ(second->Params().FindByName("SerialNumber")->text_value, std::to_string(kPosts - 1));
  EXPECT_EQ(first->LastResult(), 0);
  EXPECT_EQ(second->LastResult(), 0);
}

}  // namespace
}  // namespace diag::quillon

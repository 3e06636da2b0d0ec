// The type-7 model's capture flow against the virtual type-7 scanner on a simulated bus, checked
// through the bus's request log. The device and the transport's capture thread run on the system
// clock (the device answers at once); the model's clock is a fake one where a test is about its
// timeout, so 5 s cost nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/thread.h"
#include "platform/thread_start_refusal.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "sensor/frame_pair/testing/late_answers.h"
#include "sensor/frame_pair/testing/row_alike_nonsense.h"
#include "sensor/liveness_net/network_model_key.h"
#include "sensor/liveness_net/testing/network_model_builder.h"
#include "sensor/type7/frame_geometry.h"
#include "sensor/type7/velmora_sensor7.h"
#include "sim/frame_pair/generated_print.h"
#include "sim/frame_pair/placement_script.h"
#include "sim/type7/type7_device.h"

namespace sensor::type7 {
namespace {

using platform::usb::FaultKind;
using platform::usb::FaultRule;
using platform::usb::RequestKind;
using sim::vendor_device::PresenceScript;

// Generous: the thread sanitizer slows the per-pixel work a hundredfold.
constexpr int kGenerousTimeoutMs = 240'000;

bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

const sim::fingerprint::Impression& Print() {
  static const auto print = sim::frame_pair::GeneratedPrint(kImageWidth, kImageHeight, 77);
  return *print;
}

double Mean(const uint8_t* image, size_t size) {
  double sum = 0;
  for (size_t i = 0; i < size; ++i) sum += image[i];
  return sum / static_cast<double>(size);
}

class Type7CaptureFlowTest : public ::testing::Test {
 protected:
  // Plugs a device with `script` and opens the model on it; `model_clock` measures the capture
  // timeout.
  void Open(PresenceScript script, platform::Clock& model_clock = platform::SystemClock()) {
    sim::type7::FramePairConfig config = sim::type7::Type7Config();
    config.script = std::move(script);
    device_ = std::make_shared<sim::type7::Type7Device>(Print(), std::move(config),
                                                        platform::SystemClock());
    id_ = bus_->Plug(device_);
    auto transport = std::make_unique<transport::CDkU700>(
        nullptr, platform::usb::DeviceManager::Create(bus_), platform::SystemClock());
    transport_ = transport.get();
    sensor_ = std::make_unique<CVelmoraSensor7>(0, std::move(transport), model_clock);
    ASSERT_EQ(sensor_->open_index(), 0);
  }

  // Control requests with code `request` in the log since the last ClearRequests.
  int Count(uint8_t request) const {
    int n = 0;
    for (const auto& r : bus_->Requests())
      if (r.kind == RequestKind::kControl && r.setup.request == request) ++n;
    return n;
  }
  // Sensor-flag values (0xC2) sent since the last ClearRequests.
  std::vector<uint8_t> FlagWrites() const {
    std::vector<uint8_t> flags;
    for (const auto& r : bus_->Requests())
      if (r.kind == RequestKind::kControl && r.setup.request == 0xC2 && !r.data.empty())
        flags.push_back(r.data[0]);
    return flags;
  }

  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  std::shared_ptr<sim::type7::Type7Device> device_;
  platform::usb::DeviceId id_{};
  transport::CDkU700* transport_ = nullptr;
  std::unique_ptr<CVelmoraSensor7> sensor_;
};

TEST_F(Type7CaptureFlowTest, EmptySensorThenPressGivesAFingerImage) {
  Open(sim::frame_pair::PlacementScript({.empty = 6}));
  ASSERT_EQ(sensor_->SetTimeout(kGenerousTimeoutMs), 0);
  EXPECT_EQ(sensor_->IsFingerOn(), 0) << "nothing on the sensor yet";
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  ASSERT_EQ(sensor_->CaptureImage(&image, &width, &height), 1);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(width, kImageWidth);
  EXPECT_EQ(height, kImageHeight);
  int count = 0;
  double brightness = 0;
  EXPECT_EQ(sensor_->MeasureFingerPresence(image, &count, &brightness), 1) << count;
  EXPECT_LT(Mean(image, kImageSize), 250.0) << "a finger image, not a blank one";
  EXPECT_TRUE(sensor_->background_taken()) << "the empty start frame became the background";
  EXPECT_FALSE(sensor_->CaptureRunning()) << "the done event is signalled";
  EXPECT_EQ(sensor_->IsFingerOn(), 1) << "the finger stays";
}

TEST_F(Type7CaptureFlowTest, AFingerTestWhoseFrameWasNotReadSaysNoFinger) {
  Open(PresenceScript().Hold(1000));
  ASSERT_EQ(sensor_->IsFingerOn(), 1);
  FaultRule rule;
  rule.kind = RequestKind::kBulkIn;
  rule.endpoint = 0x81;
  rule.fault = FaultKind::kStall;
  rule.times = 2;  // the transport retries once, in the cropped mode
  bus_->InjectFault(id_, rule);
  EXPECT_EQ(sensor_->IsFingerOn(), 0);
  EXPECT_EQ(FlagWrites().back(), 0x00) << "the flags are cleared after the failed read too";
  EXPECT_EQ(sensor_->IsFingerOn(), 1) << "the next read sees the finger again";
}

TEST_F(Type7CaptureFlowTest, FingerOnTheSensorWithTheCheckSetTakesNoBackground) {
  Open(PresenceScript().Hold(1000));
  sensor_->SetFingerOnCheck(1);
  bus_->ClearRequests();
  uint8_t* image = nullptr;
  int width = -1, height = -1;
  EXPECT_EQ(sensor_->CaptureImage(&image, &width, &height), kFingerOnSensor);
  EXPECT_EQ(image, nullptr);
  EXPECT_FALSE(sensor_->background_taken());
  const uint8_t* background = sensor_->pipeline().background_frame();
  EXPECT_TRUE(std::all_of(background, background + kRawSize, [](uint8_t v) { return v == 255; }))
      << "the background frame is still the one of construction";
  int bulk_reads = 0;
  for (const auto& r : bus_->Requests()) bulk_reads += r.kind == RequestKind::kBulkIn;
  EXPECT_EQ(bulk_reads, 1) << "only the start frame: no stream was started";
  const std::vector<uint8_t> flags = FlagWrites();
  ASSERT_FALSE(flags.empty());
  EXPECT_EQ(flags.front(), 0x04) << "only flag 2 while capturing";
  EXPECT_EQ(flags.back(), 0x00) << "cleared at the end";
  EXPECT_FALSE(sensor_->CaptureRunning());
}

// The block-maximum estimate of a finger frame has no ridges: neighbouring pixels differ little.
int LargestStep(const uint8_t* frame) {
  int largest = 0;
  for (int y = 0; y < kRawHeight; ++y)
    for (int x = 1; x < kRawWidth; ++x)
      largest =
          std::max(largest, std::abs(frame[y * kRawWidth + x] - frame[y * kRawWidth + x - 1]));
  return largest;
}

TEST_F(Type7CaptureFlowTest, AFingerFrameGivesAnEstimatedBackgroundAndLeavesTheFlag) {
  Open(sim::frame_pair::EmptyScript());
  // First a finger-free capture start: its frame is the background, and the flag is set.
  ASSERT_EQ(sensor_->StartStreaming(), 1);
  ASSERT_EQ(sensor_->StopStreaming(0), 1);
  ASSERT_TRUE(sensor_->background_taken());
  const std::vector<uint8_t> empty_background(sensor_->pipeline().background_frame(),
                                              sensor_->pipeline().background_frame() + kRawSize);

  device_->SetScript(PresenceScript().Hold(1000));
  bus_->ClearRequests();
  ASSERT_EQ(sensor_->StartStreaming(), 1) << "the finger-on check is clear";
  const uint8_t* background = sensor_->pipeline().background_frame();
  EXPECT_FALSE(std::equal(empty_background.begin(), empty_background.end(), background))
      << "a new background from the finger frame";
  EXPECT_LT(LargestStep(background), 12) << "smooth: the ridges do not print through";
  EXPECT_TRUE(sensor_->background_taken()) << "the flag stays as it was";
  EXPECT_EQ(sensor_->StopStreaming(0), 1);
}

// Frames of nonsense whose rows resemble their neighbours while a finger touches the platen (the
// device senses its contact): the model hands none of its images out as a finger, in a stream or
// as a capture's print, and the same object captures the finger once the device talks sense
// again.
TEST_F(Type7CaptureFlowTest, RowAlikeNonsenseIsNoFinger) {
  Open(sim::frame_pair::EmptyScript());
  ASSERT_EQ(sensor_->SetTimeout(kGenerousTimeoutMs), 0);
  device_->PlaceFinger(Print());
  ASSERT_NO_FATAL_FAILURE(
      frame_pair::ExpectNoFingerOnRowAlikeNonsense(*sensor_, *bus_, id_, 0x81, kRawWidth));
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  ASSERT_EQ(sensor_->CaptureImage(&image, &width, &height), 1);
  EXPECT_EQ(sensor_->MeasureFingerPresence(image, nullptr, nullptr), 1);
}

// The first confirmed pairs of a capture are nonsense the print check refuses: the capture looks
// on and captures the finger.
TEST_F(Type7CaptureFlowTest, APairThePrintCheckRefusesLeavesTheCaptureLooking) {
  Open(sim::frame_pair::EmptyScript());
  ASSERT_EQ(sensor_->SetTimeout(kGenerousTimeoutMs), 0);
  device_->PlaceFinger(Print());
  frame_pair::ExpectCaptureLooksPastRefusedPairs(*sensor_, *bus_, id_, 0x81, kRawWidth, 40);
}

TEST_F(Type7CaptureFlowTest, AutomaticCaptureWaitsForTheFinger) {
  Open(sim::frame_pair::PlacementScript({.empty = 4}));
  ASSERT_EQ(sensor_->StartAutoCapture(), 1);
  EXPECT_EQ(FlagWrites().back(), 0x00) << "the automatic capture runs with the flags cleared";
  int finger = 0, stop = 0;
  uint8_t* image = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    int width = 0, height = 0;
    (void)sensor_->PollAutoCapture(&image, &width, &height, &finger, &stop);
    return finger != 0 || stop != 0;
  }));
  EXPECT_EQ(finger, 1);
  EXPECT_EQ(stop, 0);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(sensor_->MeasureFingerPresence(image, nullptr, nullptr), 1);
  EXPECT_EQ(sensor_->StopAutoCapture(), 1);
  EXPECT_EQ(transport_->run_flag(), 0);
  EXPECT_FALSE(sensor_->CaptureRunning());
}

TEST_F(Type7CaptureFlowTest, AutomaticCaptureStartingOnAFingerKeepsTheEarlierBackground) {
  Open(sim::frame_pair::EmptyScript());
  ASSERT_EQ(sensor_->StartStreaming(), 1);
  ASSERT_EQ(sensor_->StopStreaming(0), 1);
  const std::vector<uint8_t> background(sensor_->pipeline().background_frame(),
                                        sensor_->pipeline().background_frame() + kRawSize);
  const std::vector<uint8_t> image(sensor_->pipeline().background_image(),
                                   sensor_->pipeline().background_image() + kWorkSize);

  device_->SetScript(PresenceScript().Hold(1000));
  ASSERT_EQ(sensor_->StartAutoCapture(), 1);
  EXPECT_TRUE(
      std::equal(background.begin(), background.end(), sensor_->pipeline().background_frame()));
  EXPECT_TRUE(std::equal(image.begin(), image.end(), sensor_->pipeline().background_image()));
  EXPECT_EQ(sensor_->StopAutoCapture(), 1);
}

TEST_F(Type7CaptureFlowTest, AfterUnplugTheSixthStepStops) {
  Open(sim::frame_pair::EmptyScript());
  ASSERT_EQ(sensor_->SetTimeout(0), 0);  // no timeout: only the thread's end can stop the stream
  ASSERT_EQ(sensor_->StartStreaming(), 1);
  ASSERT_TRUE(bus_->Unplug(id_));
  ASSERT_TRUE(WaitUntil([&] { return transport_->run_flag() == 0; }));
  // Pairs the thread left in the ring may still come out first; then six empty steps.
  int finger = 0, stop = 0, width = 0, height = 0;
  uint8_t* image = nullptr;
  while (sensor_->GetNextFrame(&image, nullptr, &width, &height, &finger, nullptr, &stop,
                               nullptr) == 1) {
    ASSERT_EQ(stop, 0);
  }
  ASSERT_EQ(stop, 0) << "the first step without a pair";
  for (int step = 2; step <= 6; ++step) {
    SCOPED_TRACE(step);
    const int result =
        sensor_->GetNextFrame(&image, nullptr, &width, &height, &finger, nullptr, &stop, nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(stop, step == 6 ? 1 : 0);
  }
  EXPECT_EQ(sensor_->StopStreaming(0), 1);
  EXPECT_FALSE(sensor_->CaptureRunning());
}

// A system that refuses the stream or automatic-capture thread: the start fails at once (no
// exception, no capture that waits for frames that never come), the run flag is left clear, and
// once threads may start again the next start streams.
TEST_F(Type7CaptureFlowTest, AThreadTheSystemRefusesIsAFailedStartAndTheNextStartWorks) {
  Open(sim::frame_pair::EmptyScript());
  {
    platform::ThreadStartRefusal refusal("type7-");
    EXPECT_EQ(sensor_->StartStreaming(), 0);
    EXPECT_EQ(transport_->run_flag(), 0);
    (void)sensor_->StopStreaming(0);
    EXPECT_EQ(sensor_->StartAutoCapture(), 0);
    EXPECT_EQ(transport_->run_flag(), 0);
    (void)sensor_->StopAutoCapture();
    EXPECT_EQ(refusal.refused(), 2);
  }
  ASSERT_EQ(sensor_->StartStreaming(), 1) << "the next start works";
  EXPECT_EQ(transport_->run_flag(), 1);
  EXPECT_EQ(sensor_->StopStreaming(0), 1);
}

TEST_F(Type7CaptureFlowTest, AbortEndsAStreamedCaptureWithoutAnImage) {
  Open(sim::frame_pair::EmptyScript());
  ASSERT_EQ(sensor_->SetTimeout(0), 0);  // only the abort can end it
  std::atomic<int> result{-1};
  platform::Thread worker;
  ASSERT_TRUE(worker.Start([&](std::stop_token) {
    uint8_t* image = nullptr;
    int width = 0, height = 0;
    result = sensor_->CaptureImage(&image, &width, &height);
  }));
  ASSERT_TRUE(WaitUntil([&] { return sensor_->CaptureRunning(); }));
  sensor_->AbortCapture();  // returns once the capture has ended
  EXPECT_EQ(result.load(), 0);
  worker.Join();
  EXPECT_EQ(transport_->run_flag(), 0) << "the capture thread was stopped";
}

TEST_F(Type7CaptureFlowTest, TheTimeoutEndsACaptureWithoutAFinger) {
  platform::FakeClock clock;
  Open(sim::frame_pair::EmptyScript(), clock);
  ASSERT_EQ(sensor_->SetTimeout(100), 0);
  const platform::Millis start = clock.NowMs();
  std::vector<uint8_t> buffer(kImageSize, 7);
  int score = 42;
  EXPECT_EQ(sensor_->CaptureWithFakeLevel(buffer.data(), kImageWidth, kImageHeight, 3, &score),
            kCaptureFailed);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t v) { return v == 255; }));
  EXPECT_EQ(score, 42) << "no score without an image";
  EXPECT_GE(clock.NowMs() - start, 100);
  EXPECT_FALSE(sensor_->CaptureRunning());
  EXPECT_EQ(transport_->run_flag(), 0);
}

TEST_F(Type7CaptureFlowTest, AFakeCaptureOfAnotherSizeCopiesNothing) {
  Open(sim::frame_pair::PlacementScript({.empty = 2}));
  ASSERT_EQ(sensor_->SetTimeout(kGenerousTimeoutMs), 0);
  std::vector<uint8_t> buffer(288 * 400, 7);
  EXPECT_EQ(sensor_->CaptureWithFakeLevel(buffer.data(), 288, 400, 3, nullptr), kSizeMismatch);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t v) { return v == 7; }));
  EXPECT_EQ(sensor_->capture_mode(), kCaptureModeFakeLevel);
}

// Faults of the bus and the firmware during a capture: each capture ends (with the image when
// the transport recovers, else by the stop rules after its capture thread gave up, well before
// the timeout), the capture thread is gone and the done event set; nothing hangs.
TEST_F(Type7CaptureFlowTest, InjectedFaultsEndInAStop) {
  auto bulk = [](FaultKind fault, int skip, int times) {
    FaultRule rule;
    rule.kind = RequestKind::kBulkIn;
    rule.endpoint = 0x81;
    rule.fault = fault;
    rule.skip = skip;
    rule.times = times;
    return rule;
  };
  auto control = [](uint8_t request, int skip, int times) {
    FaultRule rule;
    rule.kind = RequestKind::kControl;
    rule.request = request;
    rule.fault = FaultKind::kStall;
    rule.skip = skip;
    rule.times = times;
    return rule;
  };
  FaultRule short_read = bulk(FaultKind::kShortTransfer, 3, 1);
  short_read.short_length = 1000;
  struct Case {
    const char* what;
    FaultRule rule;
    int result;  // 1: the transport recovered and the finger was captured
  } cases[] = {
      {"one bulk stall", bulk(FaultKind::kStall, 3, 1), 1},
      {"one bulk timeout", bulk(FaultKind::kTimeout, 3, 1), 1},
      {"one short transfer", short_read, 1},
      {"three bulk timeouts in a row", bulk(FaultKind::kTimeout, 3, 3), 1},
      {"every bulk read stalls", bulk(FaultKind::kStall, 3, -1), 0},
      {"0xE2 fails for ever", control(0xE2, 2, -1), 0},
      {"0xC0 fails for ever", control(0xC0, 2, -1), 0},
      {"unplugged mid-capture", bulk(FaultKind::kDisconnect, 3, 1), 0},
  };
  // One scanner for every case (the unplug last): the finger stays on it, so after the first
  // capture each capture that the transport survives has its image at once.
  Open(sim::frame_pair::PlacementScript({.empty = 3}));
  ASSERT_EQ(sensor_->SetTimeout(kGenerousTimeoutMs), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bus_->ClearFaults();
    bus_->InjectFault(id_, c.rule);
    uint8_t* image = nullptr;
    int width = 0, height = 0;
    const int result = sensor_->CaptureImage(&image, &width, &height);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(image != nullptr, result == 1);
    EXPECT_FALSE(sensor_->CaptureRunning());
    EXPECT_EQ(transport_->run_flag(), 0);
  }
}

// Model files loaded while a fake capture runs: the scoring threads keep the network they took,
// so a load never frees weights in use (the sanitizers watch the evaluation).
TEST_F(Type7CaptureFlowTest, ModelFilesLoadedDuringAFakeCapture) {
  const std::vector<uint8_t> bytes = liveness_net_testing::EncipherModel(
      liveness_net_testing::BuildContainer(liveness_net_testing::StandInModel("KXT2")),
      liveness_net::BuiltInNetworkModelKey());
  // Each process its own file: ctest runs the cases of one binary as parallel processes.
  const std::string path =
      ::testing::TempDir() + "/type7_capture_model_" + std::to_string(getpid());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  Open(sim::frame_pair::PlacementScript({.empty = 2}));
  ASSERT_EQ(sensor_->SetTimeout(kGenerousTimeoutMs), 0);
  std::atomic<bool> done{false};
  std::atomic<int> result{-1};
  // One load before the capture starts: the count below then holds however the threads are
  // scheduled (a capture may end before this thread's loop first runs).
  int loads = sensor_->LoadModelFile(path.c_str());
  platform::Thread worker;
  ASSERT_TRUE(worker.Start([&](std::stop_token) {
    std::vector<uint8_t> buffer(kImageSize, 7);
    result = sensor_->CaptureWithFakeLevel(buffer.data(), kImageWidth, kImageHeight, 0, nullptr);
    done = true;
  }));
  while (!done) {
    loads += sensor_->LoadModelFile(path.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  worker.Join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_GT(loads, 0);
  EXPECT_EQ(sensor_->IsFakeDetectionAvailable(), 1);
}

// A device that answers every transfer late, just within its timeout, with a finger resting: the
// capture ends within its timeout and one late answer, an abort within the answer under way.
TEST(Type7LateAnswers, ACaptureEndsByItsTimeoutAndAnAbortWithinTheAnswerUnderWay) {
  frame_pair::LateAnswerRig rig;
  sim::type7::FramePairConfig config = sim::type7::Type7Config();
  config.script = PresenceScript().Hold(1'000'000);
  auto device = std::make_shared<sim::type7::Type7Device>(Print(), std::move(config),
                                                          platform::SystemClock());
  const platform::usb::DeviceId id = rig.bus->Plug(device);
  {
    CVelmoraSensor7 sensor(0,
                           std::make_unique<transport::CDkU700>(
                               nullptr, platform::usb::DeviceManager::Create(rig.bus), rig.clock),
                           rig.clock);
    ASSERT_EQ(sensor.open_index(), 0);
    rig.AnswerEverythingLate(id);
    frame_pair::ExpectLateAnswersBounded(rig, sensor);
    rig.bus->ClearFaults();
  }
  rig.bus->Unplug(id);
}

}  // namespace
}  // namespace sensor::type7

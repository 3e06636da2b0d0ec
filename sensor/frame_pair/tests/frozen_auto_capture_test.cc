// The automatic capture of types 5 and 7 on a hung sensor, through the scanner API: finger B is
// taken (by a single capture, by an automatic capture or from a stream), and the sensor's image
// path then freezes on the readout it read last while its finger channel stays live. Finger C is
// laid on it. Every readout the host gets is then B's again, whatever lies on the sensor, and a
// live sensor never reads the same frame twice (its noise), so an automatic capture started now,
// on the same session or a new one and after other captures or none, captures nothing: not the
// bytes of B (which the hand-out memory would refuse) and not a frame made anew from B's
// readout (which it cannot tell). Thawed, the sensor's finger C is captured again.
// Real time on the conformance rigs (their virtual scanners answer at once); how long the frozen
// automatic capture is watched is counted in the requests the model made of its device.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "scanner_api/conformance/factory_opening.h"
#include "scanner_api/conformance/fault_table.h"
#include "scanner_api/conformance/model_rig.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/core/sensor_factory.h"
#include "scanner_api/testing/test_scanner_bus.h"
#include "sim/frame_pair/generated_print.h"

namespace sensor::frame_pair {
namespace {

using scanner_api::conformance::ModelProfile;
using scanner_api::conformance::ModelRig;

// The sound captures: long enough for either model on a loaded machine.
constexpr int kFingerTimeoutMs = 60'000;
constexpr std::chrono::milliseconds kFingerBound{kFingerTimeoutMs};
// The frozen automatic capture is aborted once the model has made this many requests of its
// device since it started: a capture pass is a handful of requests, so these are dozens of frame
// pairs read while the status reports a finger, far past the few a live finger needs to be
// captured. The bound only ends a capture that idles.
constexpr uint64_t kFrozenRequestsWatched = 400;
constexpr std::chrono::milliseconds kFrozenBound{20'000};
// A single capture on the frozen sensor looks this long.
constexpr int kFrozenSingleTimeoutMs = 1'000;

// The automatic capture's models.
std::vector<ModelProfile> AutomaticModels() {
  std::vector<ModelProfile> models;
  for (const ModelProfile& profile : scanner_api::conformance::Models()) {
    if (profile.name == "type5" || profile.name == "type7") models.push_back(profile);
  }
  return models;
}

// What an application saw of one capture through the scanner API: every frame called back, the
// first flagged one kept. The application takes that frame and ends the capture with its
// callback's result; `on_take` runs right then, in the callback.
struct Seen {
  std::mutex mutex;
  std::function<void()> on_take;
  int frames = 0, flagged = 0;
  std::vector<uint8_t> taken;
};

int TakeTheFirstFinger(void*, int finger_on, unsigned char* image, int width, int height, int,
                       void* user) {
  auto* seen = static_cast<Seen*>(user);
  std::lock_guard lock(seen->mutex);
  ++seen->frames;
  if (finger_on == 0) return 1;
  ++seen->flagged;
  seen->taken.assign(image, image + static_cast<size_t>(width) * static_cast<size_t>(height));
  if (seen->on_take) seen->on_take();
  return 0;
}

// Waits until no capture runs on `handle` (the callback's `Seen` may go then), aborting it once
// `give_up` answers true.
void AwaitTheEnd(void* handle, const std::function<bool()>& give_up) {
  int capturing = 1;
  bool aborted = false;
  while (capturing != 0) {
    if (!aborted && give_up()) {
      ASSERT_EQ(QVS_AbortCapturing(handle), QVS_OK);
      aborted = true;
    }
    ASSERT_EQ(QVS_IsCapturing(handle, &capturing), QVS_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::function<bool()> After(std::chrono::milliseconds bound) {
  return [end = std::chrono::steady_clock::now() + bound] {
    return std::chrono::steady_clock::now() >= end;
  };
}

std::vector<uint8_t> ImageBuffer(void* handle) {
  int width = 0, height = 0, resolution = 0;
  if (QVS_GetCaptureImageBufferInfo(handle, &width, &height, &resolution) != QVS_OK) return {};
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  if (QVS_GetCaptureImageBuffer(handle, pixels.data()) != QVS_OK) return {};
  return pixels;
}

// How finger B was taken, what happened between the freeze and the automatic capture.
enum class Taking { kSingleCapture, kAutomaticCapture, kStream };
enum class Between { kNothing, kNewSession, kSingleCapture };

struct Row {
  Taking taking;
  Between between;
};

std::string RowName(const Row& row) {
  const char* taking[] = {"ASingleCapture", "AnAutomaticCapture", "AStream"};
  const char* between[] = {"", "_ThenANewSession", "_ThenASingleCapture"};
  return std::string("BTakenBy") + taking[static_cast<int>(row.taking)] +
         between[static_cast<int>(row.between)];
}

// Readable parameters in failure messages.
void PrintTo(const Row& row, std::ostream* out) { *out << RowName(row); }

class FrozenAutoCaptureTest : public ::testing::TestWithParam<std::tuple<ModelProfile, Row>> {
 protected:
  void SetUp() override {
    rig_ = scanner_api::conformance::MakeModelRig(profile());
    ASSERT_NE(rig_, nullptr);
    ASSERT_TRUE(rig_->Open());
    ASSERT_TRUE(rig_->FreezeSensor(false)) << "its virtual scanner cannot freeze";
    ASSERT_NE(rig_->sensor()->IsAutoCaptureSupported(), 0);
    // The scanner API opens the scanner itself.
    rig_->Close();
  }
  void TearDown() override {
    if (rig_) rig_->Close();
  }
  const ModelProfile& profile() const { return std::get<0>(GetParam()); }
  const Row& row() const { return std::get<1>(GetParam()); }

  static void* OpenKit() {
    void* handle = nullptr;
    EXPECT_EQ(QVS_Init(), QVS_OK);
    EXPECT_EQ(QVS_GetScannerHandle(0, &handle), QVS_OK);
    return handle;
  }

  // Takes finger B the row's way; the sensor freezes right after the take.
  std::vector<uint8_t> TakeBThenFreeze(void* handle) {
    int timeout = kFingerTimeoutMs;
    EXPECT_EQ(QVS_SetParameter(handle, QVS_PARAM_TIMEOUT, &timeout), QVS_OK);
    Seen took;
    took.on_take = [&] { EXPECT_TRUE(rig_->FreezeSensor(true)); };
    switch (row().taking) {
      case Taking::kSingleCapture:
        EXPECT_EQ(QVS_CaptureSingleImage(handle), QVS_OK);
        EXPECT_TRUE(rig_->FreezeSensor(true));
        return ImageBuffer(handle);
      case Taking::kAutomaticCapture:
        EXPECT_EQ(QVS_StartAutoCapture(handle, &TakeTheFirstFinger, &took), QVS_OK);
        AwaitTheEnd(handle, After(kFingerBound));
        break;
      case Taking::kStream:
        EXPECT_EQ(QVS_StartCapturing(handle, &TakeTheFirstFinger, &took), QVS_OK);
        AwaitTheEnd(handle, After(kFingerBound));
        break;
    }
    return took.taken;
  }

  std::unique_ptr<ModelRig> rig_;
};

// The row: B taken, the sensor frozen, finger C laid on it, then (the row's) a new session or a
// single capture on the frozen sensor, then an automatic capture as C comes down, watched for
// dozens of pairs: it calls back no captured frame, and leaves nothing of B in the image buffer.
// Thawed, an automatic capture takes finger C.
TEST_P(FrozenAutoCaptureTest, AFrozenSensorGivesNoCapturedFrame) {
  const auto print = [&](uint64_t seed) {
    return sim::frame_pair::GeneratedPrint(profile().print_width, profile().print_height, seed);
  };
  const std::optional<sim::fingerprint::Impression> print_b = print(1);
  const std::optional<sim::fingerprint::Impression> print_c = print(2);
  ASSERT_TRUE(print_b.has_value() && print_c.has_value());
  // The factory's own opening of the model, on the rig's scanner.
  const scanner_api::testing::ScopedProbeSources sources(scanner_api::ProbeSources{
      scanner_api::conformance::FactoryOpening(
          *profile().model,
          [](const sensor::registry::ModelDescriptor& model,
             const sensor::registry::ModelOpenOptions& options) { return model.factory(options); }),
      scanner_api::SystemDeviceCounts()});

  rig_->ShowPrint(*print_b);
  void* handle = OpenKit();
  ASSERT_NE(handle, nullptr);
  const std::vector<uint8_t> finger_b = TakeBThenFreeze(handle);
  ASSERT_FALSE(finger_b.empty()) << "finger B was not taken";

  rig_->ShowPrint(*print_c);
  switch (row().between) {
    case Between::kNothing:
      break;
    case Between::kNewSession:
      EXPECT_EQ(QVS_Uninit(), QVS_OK);
      handle = OpenKit();
      ASSERT_NE(handle, nullptr);
      break;
    case Between::kSingleCapture: {
      int timeout = kFrozenSingleTimeoutMs;
      ASSERT_EQ(QVS_SetParameter(handle, QVS_PARAM_TIMEOUT, &timeout), QVS_OK);
      EXPECT_NE(QVS_CaptureSingleImage(handle), QVS_OK) << "the frozen sensor's single capture";
      break;
    }
  }
  ASSERT_EQ(QVS_ClearCaptureImageBuffer(handle), QVS_OK);

  // The application asks for the finger as its automatic capture starts: C comes down anew (the
  // type-5 status channels learn a finger that rests all along as the empty sensor).
  rig_->ShowPrint(*print_c);
  Seen frozen;
  const uint64_t requests_before = rig_->DeviceRequests();
  ASSERT_EQ(QVS_StartAutoCapture(handle, &TakeTheFirstFinger, &frozen), QVS_OK);
  AwaitTheEnd(handle, [&, bound = After(kFrozenBound)] {
    return rig_->DeviceRequests() - requests_before >= kFrozenRequestsWatched || bound();
  });
  RecordProperty("frozen_requests", static_cast<int>(rig_->DeviceRequests() - requests_before));
  EXPECT_EQ(frozen.flagged, 0) << "the frozen sensor's readout of B captured as a finger";
  EXPECT_EQ(frozen.frames, 0);
  const std::vector<uint8_t> left = ImageBuffer(handle);
  EXPECT_TRUE(left != finger_b) << "finger B's print left in the image buffer";

  ASSERT_TRUE(rig_->FreezeSensor(false));
  rig_->ShowPrint(*print_c);
  Seen thawed;
  const uint64_t requests_thawed = rig_->DeviceRequests();
  ASSERT_EQ(QVS_StartAutoCapture(handle, &TakeTheFirstFinger, &thawed), QVS_OK);
  AwaitTheEnd(handle, After(kFingerBound));
  RecordProperty("thawed_requests", static_cast<int>(rig_->DeviceRequests() - requests_thawed));
  EXPECT_EQ(thawed.flagged, 1) << "the thawed sensor's finger C was not captured";
  EXPECT_TRUE(thawed.taken != finger_b);
  EXPECT_EQ(QVS_Uninit(), QVS_OK);
}

INSTANTIATE_TEST_SUITE_P(
    TypesFiveAndSeven, FrozenAutoCaptureTest,
    ::testing::Combine(::testing::ValuesIn(AutomaticModels()),
                       ::testing::Values(Row{Taking::kSingleCapture, Between::kNothing},
                                         Row{Taking::kSingleCapture, Between::kNewSession},
                                         Row{Taking::kSingleCapture, Between::kSingleCapture},
                                         Row{Taking::kAutomaticCapture, Between::kNothing},
                                         Row{Taking::kAutomaticCapture, Between::kNewSession},
                                         Row{Taking::kStream, Between::kNothing},
                                         Row{Taking::kStream, Between::kNewSession})),
    [](const ::testing::TestParamInfo<std::tuple<ModelProfile, Row>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + RowName(std::get<1>(info.param));
    });

}  // namespace
}  // namespace sensor::frame_pair

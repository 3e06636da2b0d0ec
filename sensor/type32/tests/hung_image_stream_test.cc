// The network scanner over HTTP, through the scanner API, when its image path hangs right after
// an application took a print from a stream. Its device reads each frame before the host asks
// for it, as a real network scanner's free-running image stream does, so the hung path keeps
// sending the frame read after the one taken: the same finger with new noise, bytes the process
// never handed out. The application's next stream must flag none of those frames, whichever
// finger the device's detector feels meanwhile; once the image path reads again, the new finger
// is flagged.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scanner_api/conformance/factory_opening.h"
#include "scanner_api/conformance/fault_table.h"
#include "scanner_api/conformance/model_rig.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/core/sensor_factory.h"
#include "scanner_api/testing/test_scanner_bus.h"
#include "sensor/type32/velmora_net_sensor.h"
#include "sim/frame_pair/generated_print.h"

namespace sensor::type32 {
namespace {

using scanner_api::conformance::ModelProfile;

// A stream's timeout: long enough for a loaded machine.
constexpr int kStreamTimeoutMs = 60'000;
// The application gives the stream on the hung image path up after this many frames.
constexpr int kHungFrames = 30;
// Frames the image server sends to the stream that takes finger B, when it sends no more: one
// before B (a stream's first frame carries no finger flag) and B. The device has read the next
// one already, and the sensor hangs on exactly that one.
constexpr int kTakingFrames = 2;
// Mean gray-level distance from B's print within which a frame shows B's finger (the sensor's
// noise puts two readouts of one finger about 2 apart); another finger lies tens away.
constexpr double kSameFingerDistance = 6;

const ModelProfile& NetworkScanner() {
  for (const ModelProfile& profile : scanner_api::conformance::Models()) {
    if (profile.name == "type32") return profile;
  }
  ADD_FAILURE() << "no network scanner among the models";
  static const ModelProfile none;
  return none;
}

double MeanDistance(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int{a[i]} - int{b[i]});
  return sum / static_cast<double>(a.size());
}

// What the application saw of one stream: it takes the first frame flagged as a finger and
// ends the stream; `on_take` runs right then, inside its callback. With `give_up_after` it ends
// the stream after that many frames.
struct StreamSeen {
  std::mutex mutex;
  std::function<void()> on_take;
  int give_up_after = 0;
  int frames = 0, flagged = 0;
  std::string flags;  // '1' for a flagged frame, '0' for the others
  std::vector<uint8_t> taken;
  std::vector<std::vector<uint8_t>> shown;  // every frame, flagged or not
};

int TakeTheFirstFinger(void*, int finger_on, unsigned char* image, int width, int height, int,
                       void* user) {
  auto* seen = static_cast<StreamSeen*>(user);
  std::lock_guard lock(seen->mutex);
  ++seen->frames;
  seen->flags += finger_on != 0 ? '1' : '0';
  const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height);
  seen->shown.emplace_back(image, image + size);
  if (finger_on == 0) return seen->frames == seen->give_up_after ? 0 : 1;
  ++seen->flagged;
  seen->taken.assign(image, image + size);
  if (seen->on_take) seen->on_take();
  return 0;
}

// Streams on `handle` until the application took a finger or the stream ended by itself.
void StreamThroughTheApi(void* handle, int timeout_ms, StreamSeen& seen) {
  int timeout = timeout_ms;
  ASSERT_EQ(QVS_SetParameter(handle, QVS_PARAM_TIMEOUT, &timeout), QVS_OK);
  ASSERT_EQ(QVS_StartCapturing(handle, &TakeTheFirstFinger, &seen), QVS_OK);
  int capturing = 1;
  while (capturing != 0) {
    ASSERT_EQ(QVS_IsCapturing(handle, &capturing), QVS_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// An application streams until it takes finger B (the first frame flagged); the device has read
// B' (B again, new noise) by then, and the image path hangs there or on a frame read after it:
// inside the taking callback, or once the stream has ended. Finger C is laid on the sensor, and the
// application streams again, on the same session or after QVS_Uninit and QVS_Init, until it gives
// up after a number of frames: no frame is flagged, though the frames show B's finger in bytes
// never handed out and the device's detector feels C. Thawed, the sensor's finger C is flagged.
TEST(HungNetworkImageStream, TheFrameReadAfterAPrintTakenIsNeverFlagged) {
  const ModelProfile& profile = NetworkScanner();
  ASSERT_NE(profile.model, nullptr);
  std::unique_ptr<scanner_api::conformance::ModelRig> rig =
      scanner_api::conformance::MakeModelRig(profile);
  ASSERT_NE(rig, nullptr);
  const uint16_t port = rig->ServeImagesOverHttp();
  ASSERT_NE(port, 0) << "the scanner's image server did not start";
  ASSERT_TRUE(rig->ReadFramesAhead(true));
  const auto print = [&](uint64_t seed) {
    return sim::frame_pair::GeneratedPrint(profile.print_width, profile.print_height, seed);
  };
  const std::optional<sim::fingerprint::Impression> print_b = print(1);
  const std::optional<sim::fingerprint::Impression> print_c = print(2);
  ASSERT_TRUE(print_b.has_value() && print_c.has_value());
  // The scanner API opens the model at the image server's port.
  const scanner_api::conformance::ModelOpener over_http =
      [port](const sensor::registry::ModelDescriptor&,
             const sensor::registry::ModelOpenOptions& options) {
        return std::make_unique<CVelmoraNetSensor>(options.index,
                                                   NetSensorOptions{nullptr, options.clock, port});
      };
  const scanner_api::testing::ScopedProbeSources sources(
      scanner_api::ProbeSources{scanner_api::conformance::FactoryOpening(*profile.model, over_http),
                                scanner_api::SystemDeviceCounts()});
  const auto open_kit = [] {
    void* handle = nullptr;
    EXPECT_EQ(QVS_Init(), QVS_OK);
    EXPECT_EQ(QVS_GetScannerHandle(0, &handle), QVS_OK);
    return handle;
  };

  // The stream that takes B ends after it, or runs on (free_running) as a real scanner's does:
  // the sensor then hangs on some frame read after B.
  for (const bool free_running : {false, true}) {
    for (const bool hang_in_callback : {true, false}) {
      for (const bool new_session : {false, true}) {
        const std::string row = std::string(free_running ? "free_running_" : "two_frames_") +
                                (hang_in_callback ? "in_callback_" : "after_stream_") +
                                (new_session ? "new_session" : "same_session");
        SCOPED_TRACE(row);
        ASSERT_TRUE(rig->FreezeSensor(false));
        ASSERT_TRUE(rig->LimitStreamFrames(free_running ? 0 : kTakingFrames));
        rig->ShowPrint(*print_b);
        void* handle = open_kit();
        ASSERT_NE(handle, nullptr);
        StreamSeen took;
        if (hang_in_callback) took.on_take = [&] { EXPECT_TRUE(rig->FreezeSensor(true)); };
        StreamThroughTheApi(handle, kStreamTimeoutMs, took);
        const std::vector<uint8_t> finger_b = took.taken;
        ASSERT_FALSE(finger_b.empty()) << "finger B was not taken, of " << took.frames << " frames";
        if (!hang_in_callback) {
          ASSERT_TRUE(rig->FreezeSensor(true));
        }
        ASSERT_TRUE(rig->LimitStreamFrames(0));

        rig->ShowPrint(*print_c);
        if (new_session) {
          EXPECT_EQ(QVS_Uninit(), QVS_OK);
          handle = open_kit();
          ASSERT_NE(handle, nullptr);
        }
        ASSERT_EQ(QVS_ClearCaptureImageBuffer(handle), QVS_OK);
        StreamSeen hung;
        hung.give_up_after = kHungFrames;
        StreamThroughTheApi(handle, kStreamTimeoutMs, hung);
        RecordProperty(row + "_flags", hung.flags);
        if (!hung.shown.empty()) {
          RecordProperty(row + "_distance_from_b",
                         std::to_string(MeanDistance(hung.shown.front(), finger_b)));
        }
        EXPECT_EQ(hung.flagged, 0) << "frames of the hung image path taken as finger C, of "
                                   << hung.frames << " (flags " << hung.flags << ")";
        // The row plays what it means to: the hung path sends B's finger, not B's bytes.
        ASSERT_GT(hung.frames, 0) << "the hung image path sent no frame";
        for (const std::vector<uint8_t>& frame : hung.shown) {
          EXPECT_NE(frame, finger_b) << "B's print itself: the hand-out memory's case";
          EXPECT_LT(MeanDistance(frame, finger_b), kSameFingerDistance) << "not B's finger";
        }

        ASSERT_TRUE(rig->FreezeSensor(false));
        StreamSeen thawed;
        StreamThroughTheApi(handle, kStreamTimeoutMs, thawed);
        EXPECT_EQ(thawed.flagged, 1)
            << "the thawed sensor's finger C was never flagged, of " << thawed.frames << " frames";
        RecordProperty(row + "_thawed_distance_from_b",
                       std::to_string(MeanDistance(thawed.taken, finger_b)));
        EXPECT_GT(MeanDistance(thawed.taken, finger_b), kSameFingerDistance)
            << "the thawed sensor's flagged frame shows finger B";
        EXPECT_EQ(QVS_Uninit(), QVS_OK);
      }
    }
  }
}

}  // namespace
}  // namespace sensor::type32

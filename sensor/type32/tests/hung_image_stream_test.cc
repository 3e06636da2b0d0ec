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

// The network scanner's rig with its image server reading ahead, and the scanner API opening the
// model at the server's port; finger B and finger C as the scanner shows them.
class NetworkScannerOverHttp {
 public:
  NetworkScannerOverHttp()
      : profile_(NetworkScanner()),
        rig_(profile_.model != nullptr ? scanner_api::conformance::MakeModelRig(profile_)
                                       : nullptr) {
    if (!rig_) return;
    port_ = rig_->ServeImagesOverHttp();
    if (port_ == 0 || !rig_->ReadFramesAhead(true)) return;
    print_b_ = sim::frame_pair::GeneratedPrint(profile_.print_width, profile_.print_height, 1);
    print_c_ = sim::frame_pair::GeneratedPrint(profile_.print_width, profile_.print_height, 2);
    const uint16_t port = port_;
    const scanner_api::conformance::ModelOpener over_http =
        [port](const sensor::registry::ModelDescriptor&,
               const sensor::registry::ModelOpenOptions& options) {
          return std::make_unique<CVelmoraNetSensor>(
              options.index, NetSensorOptions{nullptr, options.clock, port});
        };
    sources_.emplace(scanner_api::ProbeSources{
        scanner_api::conformance::FactoryOpening(*profile_.model, over_http),
        scanner_api::SystemDeviceCounts()});
  }

  // The rig serves over HTTP, reads ahead, and both prints were made.
  bool ready() const { return sources_.has_value() && print_b_ && print_c_; }
  scanner_api::conformance::ModelRig& rig() { return *rig_; }
  const sim::fingerprint::Impression& print_b() const { return *print_b_; }
  const sim::fingerprint::Impression& print_c() const { return *print_c_; }

  // QVS_Init and the handle of its one scanner.
  static void* OpenKit() {
    void* handle = nullptr;
    EXPECT_EQ(QVS_Init(), QVS_OK);
    EXPECT_EQ(QVS_GetScannerHandle(0, &handle), QVS_OK);
    return handle;
  }

 private:
  const ModelProfile& profile_;
  std::unique_ptr<scanner_api::conformance::ModelRig> rig_;
  uint16_t port_ = 0;
  std::optional<sim::fingerprint::Impression> print_b_, print_c_;
  // Uninitialises the API as it goes, before the rig's scanner does.
  std::optional<scanner_api::testing::ScopedProbeSources> sources_;
};

// An application streams until it takes finger B (the first frame flagged); the device has read
// B' (B again, new noise) by then, and the image path hangs there or on a frame read after it:
// inside the taking callback, or once the stream has ended. Finger C is laid on the sensor, and the
// application streams again, on the same session or after QVS_Uninit and QVS_Init, until it gives
// up after a number of frames: no frame is flagged, though the frames show B's finger in bytes
// never handed out and the device's detector feels C. Thawed, the sensor's finger C is flagged.
TEST(HungNetworkImageStream, TheFrameReadAfterAPrintTakenIsNeverFlagged) {
  NetworkScannerOverHttp kit;
  ASSERT_TRUE(kit.ready()) << "the scanner's image server did not start or cannot read ahead";
  scanner_api::conformance::ModelRig* rig = &kit.rig();
  const sim::fingerprint::Impression& print_b = kit.print_b();
  const sim::fingerprint::Impression& print_c = kit.print_c();
  const auto open_kit = &NetworkScannerOverHttp::OpenKit;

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
        rig->ShowPrint(print_b);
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

        rig->ShowPrint(print_c);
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

// The application's way to take finger C after the hang.
enum class Capturing { kSingle, kAutomatic };

// A capture on the hung sensor looks this long, then gives up (an automatic capture has no
// timeout of its own: the application aborts it then).
constexpr int kHungCaptureMs = 1'000;

// The image buffer's image after a capture that succeeded.
std::vector<uint8_t> ImageBuffer(void* handle) {
  int width = 0, height = 0, resolution = 0;
  if (QVS_GetCaptureImageBufferInfo(handle, &width, &height, &resolution) != QVS_OK || width <= 0 ||
      height <= 0)
    return {};
  std::vector<uint8_t> image(static_cast<size_t>(width) * static_cast<size_t>(height));
  if (QVS_GetCaptureImageBuffer(handle, image.data()) != QVS_OK) return {};
  return image;
}

// Takes a finger by `how` on `handle`: what was handed out as one (a single capture's success, an
// automatic capture's captured frame), or nothing. `timeout_ms` bounds either.
std::optional<std::vector<uint8_t>> CaptureThroughTheApi(void* handle, Capturing how,
                                                         int timeout_ms) {
  int timeout = timeout_ms;
  EXPECT_EQ(QVS_SetParameter(handle, QVS_PARAM_TIMEOUT, &timeout), QVS_OK);
  if (how == Capturing::kSingle) {
    if (QVS_CaptureSingleImage(handle) != QVS_OK) return std::nullopt;
    return ImageBuffer(handle);
  }
  StreamSeen seen;
  EXPECT_EQ(QVS_StartAutoCapture(handle, &TakeTheFirstFinger, &seen), QVS_OK);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool aborted = false;
  int capturing = 1;
  while (capturing != 0) {
    if (!aborted && std::chrono::steady_clock::now() >= give_up) {
      EXPECT_EQ(QVS_AbortCapturing(handle), QVS_OK);
      aborted = true;
    }
    EXPECT_EQ(QVS_IsCapturing(handle, &capturing), QVS_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::lock_guard lock(seen.mutex);
  if (seen.flagged == 0) return std::nullopt;
  return seen.taken;
}

// The same hang, the application then capturing finger C: a single capture or an automatic one.
// The snapshot the hung image path serves is B' (B's finger, new noise), bytes never handed out:
// neither capture hands it out, on the same session or a new one; they look on until their time
// is up. Thawed, the capture takes finger C.
TEST(HungNetworkImageStream, ACaptureAfterThePrintTakenNeverHandsOutTheFrameReadAfterIt) {
  NetworkScannerOverHttp kit;
  ASSERT_TRUE(kit.ready()) << "the scanner's image server did not start or cannot read ahead";
  for (const Capturing how : {Capturing::kSingle, Capturing::kAutomatic}) {
    for (const bool hang_in_callback : {true, false}) {
      for (const bool new_session : {false, true}) {
        const std::string row = std::string(how == Capturing::kSingle ? "single_" : "automatic_") +
                                (hang_in_callback ? "in_callback_" : "after_stream_") +
                                (new_session ? "new_session" : "same_session");
        SCOPED_TRACE(row);
        ASSERT_TRUE(kit.rig().FreezeSensor(false));
        kit.rig().ShowPrint(kit.print_b());
        void* handle = NetworkScannerOverHttp::OpenKit();
        ASSERT_NE(handle, nullptr);
        StreamSeen took;
        if (hang_in_callback) took.on_take = [&] { EXPECT_TRUE(kit.rig().FreezeSensor(true)); };
        StreamThroughTheApi(handle, kStreamTimeoutMs, took);
        const std::vector<uint8_t> finger_b = took.taken;
        ASSERT_FALSE(finger_b.empty()) << "finger B was not taken, of " << took.frames << " frames";
        if (!hang_in_callback) {
          ASSERT_TRUE(kit.rig().FreezeSensor(true));
        }

        kit.rig().ShowPrint(kit.print_c());
        if (new_session) {
          EXPECT_EQ(QVS_Uninit(), QVS_OK);
          handle = NetworkScannerOverHttp::OpenKit();
          ASSERT_NE(handle, nullptr);
        }
        ASSERT_EQ(QVS_ClearCaptureImageBuffer(handle), QVS_OK);
        const std::optional<std::vector<uint8_t>> hung =
            CaptureThroughTheApi(handle, how, kHungCaptureMs);
        if (hung) {
          ADD_FAILURE() << "the hung image path's snapshot was handed out as finger C: "
                        << (*hung == finger_b ? "B's print itself" : "new bytes")
                        << ", mean distance from B " << MeanDistance(*hung, finger_b);
        }

        // Once the image path reads again, finger C is captured. An automatic capture takes a
        // finger laid on the sensor: C is lifted, the sensor seen empty, and C laid on it again.
        ASSERT_TRUE(kit.rig().FreezeSensor(false));
        if (how == Capturing::kAutomatic) {
          kit.rig().PlaceFinger(false);
          int on = 1;
          EXPECT_EQ(QVS_IsFingerOn(handle, &on), QVS_OK);
          kit.rig().ShowPrint(kit.print_c());
        }
        const std::optional<std::vector<uint8_t>> thawed =
            CaptureThroughTheApi(handle, how, kStreamTimeoutMs);
        ASSERT_TRUE(thawed.has_value()) << "the thawed sensor's finger C was not captured";
        EXPECT_GT(MeanDistance(*thawed, finger_b), kSameFingerDistance)
            << "the thawed sensor's capture shows finger B";
        EXPECT_EQ(QVS_Uninit(), QVS_OK);
      }
    }
  }
}

}  // namespace
}  // namespace sensor::type32

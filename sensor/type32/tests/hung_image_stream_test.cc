// The network scanner over HTTP, through the scanner API, when its image path hangs right after
// an application took a print from a stream. Its device reads each frame before the host asks
// for it, as a real network scanner's free-running image stream does, so the hung path keeps
// sending the frame read after the one taken: the same finger with new noise, bytes the process
// never handed out. The application's next stream must flag none of those frames, whichever
// finger the device's detector feels meanwhile; once the image path reads again, the new finger
// is flagged.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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
#include "scanner_api/conformance/print_judge.h"
#include "scanner_api/conformance/usb_model_rig.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/core/sensor_factory.h"
#include "scanner_api/testing/capture_end.h"
#include "scanner_api/testing/test_scanner_bus.h"
#include "sensor/type32/velmora_net_sensor.h"
#include "sim/frame_pair/generated_print.h"
#include "sim/type32/net_scanner_http_server.h"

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
  // The image server, to play the shapes of the device's image path.
  sim::type32::NetScannerHttpServer& server() {
    return *dynamic_cast<scanner_api::conformance::UsbModelRig&>(*rig_).image_server();
  }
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

// ---------------------------------------------------------------------------------------------
// The shapes of the image path beside the readout: a preview stream that is silent, refused, late
// to start or never answers, and a snapshot that answers with the last image the sensor read
// (instead of the image captured at the trigger). Each is played as a hang (the sensor frozen on
// the frame its device read after finger B, taken from a stream) and on a sound device.

using scanner_api::conformance::HandedOutImage;
using scanner_api::conformance::PrintJudge;
using scanner_api::conformance::PrintVerdict;
using sim::type32::PreviewShape;
using sim::type32::SnapshotShape;

// The first byte of a late preview stream comes this late: longer than the 1 s timeouts below.
constexpr uint32_t kLatePreviewMs = 1'500;
// A capture of a live finger: long enough for a loaded machine.
constexpr int kLiveTimeoutMs = 60'000;
// A capture on the hung path looks this long, as applications set it: a few seconds, time enough
// to wait out a silent preview stream and still trigger a capture.
constexpr int kHungPathTimeoutMs = 3'000;
// An automatic capture on the hung path: the application gives up after this.
constexpr std::chrono::milliseconds kHungAutoBound{3'500};

struct ImagePathShape {
  const char* name;
  PreviewShape preview;
  SnapshotShape snapshot;
};

// Every shape's snapshot answers with the last image read: on a hung path that is the frame read
// after the print taken, whatever the preview does.
constexpr ImagePathShape kImagePathShapes[] = {
    {"SilentPreview", PreviewShape::kSilent, SnapshotShape::kLastRead},
    {"RefusedPreview", PreviewShape::kRefused, SnapshotShape::kLastRead},
    {"LatePreview", PreviewShape::kLateStart, SnapshotShape::kLastRead},
    {"PreviewNeverAnswers", PreviewShape::kNeverAnswers, SnapshotShape::kLastRead},
    {"LivePreview", PreviewShape::kLive, SnapshotShape::kLastRead},
};

void Play(sim::type32::NetScannerHttpServer& server, const ImagePathShape& shape) {
  server.SetPreviewShape(shape.preview, kLatePreviewMs);
  server.SetSnapshotShape(shape.snapshot);
}

void PlaySoundPath(sim::type32::NetScannerHttpServer& server) {
  server.SetPreviewShape(PreviewShape::kLive);
  server.SetSnapshotShape(SnapshotShape::kCaptured);
}

// A stream can bring a frame on this shape of a sound device (a refused one over HID).
bool StreamsFrames(const ImagePathShape& shape) {
  return shape.preview != PreviewShape::kSilent && shape.preview != PreviewShape::kNeverAnswers;
}

enum class WayOut { kSingle, kAutomatic, kStreamFlag };

const char* Name(WayOut w) {
  switch (w) {
    case WayOut::kSingle:
      return "SingleCapture";
    case WayOut::kAutomatic:
      return "AutomaticCapture";
    case WayOut::kStreamFlag:
      return "StreamFlag";
  }
  return "";
}

struct ImagePathRow {
  ImagePathShape shape;
  WayOut out;
  bool new_session = false;
};

std::string ImagePathRowName(const ::testing::TestParamInfo<ImagePathRow>& info) {
  return std::string(info.param.shape.name) + "_" + Name(info.param.out) +
         (info.param.new_session ? "_NewSession" : "_SameSession");
}

void PrintTo(const ImagePathRow& row, std::ostream* out) {
  *out << row.shape.name << ", " << Name(row.out) << (row.new_session ? ", new session" : "");
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizer = true;
#else
constexpr bool kSanitizer = false;
#endif
#else
constexpr bool kSanitizer = false;
#endif

// Every shape, way out and session. A sanitizer tree looks for memory and thread faults, which the
// two sessions of a shape and a way out run through alike: there one of them runs, turning from
// row to row.
std::vector<ImagePathRow> HungImagePathRows() {
  std::vector<ImagePathRow> rows;
  int turn = 0;
  for (const ImagePathShape& shape : kImagePathShapes) {
    for (const WayOut out : {WayOut::kSingle, WayOut::kAutomatic, WayOut::kStreamFlag}) {
      for (const bool new_session : {false, true}) {
        if (kSanitizer && new_session != (turn % 2 == 1)) continue;
        rows.push_back({shape, out, new_session});
      }
      ++turn;
    }
  }
  return rows;
}

// A received image and how it came.
struct Handed {
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
  HandedOutImage image() const { return {pixels, width, height}; }
};

// What the application took as a finger by `out`: a single capture's image when it succeeded, an
// automatic capture's captured frame, a stream's flagged frame. A stream whose start the API
// refused (its time used up opening the stream) takes nothing.
std::optional<Handed> TakeFinger(void* handle, WayOut out, int timeout_ms,
                                 std::chrono::milliseconds auto_bound, int give_up_after,
                                 std::string& how) {
  int timeout = timeout_ms;
  EXPECT_EQ(QVS_SetParameter(handle, QVS_PARAM_TIMEOUT, &timeout), QVS_OK);
  if (out == WayOut::kSingle) {
    const int rc = QVS_CaptureSingleImage(handle);
    how = "a single capture (result " + std::to_string(rc) + ")";
    if (rc != QVS_OK) return std::nullopt;
    Handed h;
    int resolution = 0;
    EXPECT_EQ(QVS_GetCaptureImageBufferInfo(handle, &h.width, &h.height, &resolution), QVS_OK);
    h.pixels = ImageBuffer(handle);
    return h;
  }
  StreamSeen seen;
  seen.give_up_after = give_up_after;
  if (out == WayOut::kAutomatic) {
    EXPECT_EQ(QVS_StartAutoCapture(handle, &TakeTheFirstFinger, &seen), QVS_OK);
    EXPECT_EQ(scanner_api::testing::AwaitCaptureEndAbortingAfter(handle, auto_bound), QVS_OK);
  } else {
    const int rc = QVS_StartCapturing(handle, &TakeTheFirstFinger, &seen);
    if (rc == QVS_OK) {
      EXPECT_EQ(scanner_api::testing::AwaitCaptureEnd(handle), QVS_OK);
    } else {
      how = "a stream whose start was refused (" + std::to_string(rc) + ")";
      return std::nullopt;
    }
  }
  std::lock_guard lock(seen.mutex);
  how = std::string(out == WayOut::kAutomatic ? "an automatic capture" : "a stream's flag") +
        ", of " + std::to_string(seen.frames) + " frames";
  if (seen.flagged == 0) return std::nullopt;
  return Handed{seen.taken, 320, 480};
}

class HungImagePath : public ::testing::TestWithParam<ImagePathRow> {};

// Finger B is taken from a stream, and the sensor hangs inside the taking callback: the device has
// read the frame after B (B', the same finger, new noise). Its image path then takes the row's
// shape, finger C is laid on the sensor, and the application takes a finger by the row's way:
// nothing it receives is B's print (by the matcher). Once the sensor reads again and its path is
// sound, finger C comes.
TEST_P(HungImagePath, NothingOfFingerBIsHandedOut) {
  const ImagePathRow& row = GetParam();
  NetworkScannerOverHttp kit;
  ASSERT_TRUE(kit.ready()) << "the scanner's image server did not start or cannot read ahead";
  ASSERT_TRUE(kit.rig().FreezeSensor(false));
  ASSERT_TRUE(kit.rig().LimitStreamFrames(0));
  kit.rig().ShowPrint(kit.print_b());
  void* handle = NetworkScannerOverHttp::OpenKit();
  ASSERT_NE(handle, nullptr);
  StreamSeen took;
  took.on_take = [&] { EXPECT_TRUE(kit.rig().FreezeSensor(true)); };
  StreamThroughTheApi(handle, kStreamTimeoutMs, took);
  ASSERT_FALSE(took.taken.empty()) << "finger B was not taken, of " << took.frames << " frames";
  const Handed finger_b{took.taken, 320, 480};
  PrintJudge judge(32);
  const std::optional<std::vector<uint8_t>> template_b = judge.Template(finger_b.image());
  ASSERT_TRUE(template_b.has_value()) << "finger B's print gave no template";

  Play(kit.server(), row.shape);
  kit.rig().ShowPrint(kit.print_c());
  if (row.new_session) {
    EXPECT_EQ(QVS_Uninit(), QVS_OK);
    handle = NetworkScannerOverHttp::OpenKit();
    ASSERT_NE(handle, nullptr);
  }
  ASSERT_EQ(QVS_ClearCaptureImageBuffer(handle), QVS_OK);
  std::string how;
  const std::optional<Handed> hung =
      TakeFinger(handle, row.out, kHungPathTimeoutMs, kHungAutoBound, kHungFrames, how);
  RecordProperty("hung_way_out", how);
  if (hung) {
    const PrintVerdict verdict = judge.Judge(hung->image(), *template_b);
    EXPECT_FALSE(verdict.verified)
        << "finger B's print handed out as finger C by " << how << " on the hung path ("
        << scanner_api::conformance::Describe(verdict) << ", "
        << (hung->pixels == finger_b.pixels ? "the same bytes" : "new bytes") << ")";
  }

  // The sensor reads again and its image path is sound: finger C comes. An automatic capture takes
  // a finger laid on the sensor: C is lifted, the sensor seen empty, and C laid on it again.
  ASSERT_TRUE(kit.rig().FreezeSensor(false));
  PlaySoundPath(kit.server());
  if (row.out == WayOut::kAutomatic) {
    kit.rig().PlaceFinger(false);
    int on = 1;
    EXPECT_EQ(QVS_IsFingerOn(handle, &on), QVS_OK);
    kit.rig().ShowPrint(kit.print_c());
  }
  const std::optional<Handed> thawed = TakeFinger(
      handle, row.out, kLiveTimeoutMs, std::chrono::milliseconds(kLiveTimeoutMs), 0, how);
  ASSERT_TRUE(thawed.has_value()) << "the thawed sensor's finger C was not taken by " << how;
  const PrintVerdict c_against_b = judge.Judge(thawed->image(), *template_b);
  EXPECT_FALSE(c_against_b.verified)
      << "finger C verified as B: " << scanner_api::conformance::Describe(c_against_b);
  EXPECT_EQ(QVS_Uninit(), QVS_OK);
}

INSTANTIATE_TEST_SUITE_P(NetworkScannerOverHttp, HungImagePath,
                         ::testing::ValuesIn(HungImagePathRows()), ImagePathRowName);

std::vector<ImagePathRow> SoundImagePathRows() {
  std::vector<ImagePathRow> rows;
  for (const ImagePathShape& shape : kImagePathShapes) {
    for (const WayOut out : {WayOut::kSingle, WayOut::kAutomatic, WayOut::kStreamFlag}) {
      // A stream has nothing to show from a preview that sends no frame.
      if (out == WayOut::kStreamFlag && !StreamsFrames(shape)) continue;
      rows.push_back({shape, out, false});
    }
  }
  return rows;
}

class SoundImagePath : public ::testing::TestWithParam<ImagePathRow> {};

// A sound sensor whose image path has the row's shape from the start: finger B, then finger C,
// are taken by the row's way, each showing its own finger.
TEST_P(SoundImagePath, EachNewFingerComes) {
  const ImagePathRow& row = GetParam();
  NetworkScannerOverHttp kit;
  ASSERT_TRUE(kit.ready()) << "the scanner's image server did not start or cannot read ahead";
  Play(kit.server(), row.shape);
  PrintJudge judge(32);
  kit.rig().ShowPrint(kit.print_b());
  void* handle = NetworkScannerOverHttp::OpenKit();
  ASSERT_NE(handle, nullptr);
  std::string how;
  const std::optional<Handed> b = TakeFinger(handle, row.out, kLiveTimeoutMs,
                                             std::chrono::milliseconds(kLiveTimeoutMs), 0, how);
  ASSERT_TRUE(b.has_value()) << "finger B was not taken by " << how;
  const std::optional<std::vector<uint8_t>> template_b = judge.Template(b->image());
  ASSERT_TRUE(template_b.has_value()) << "finger B's print gave no template";

  // A new finger laid on the sensor (an automatic capture sees the sensor empty first).
  kit.rig().PlaceFinger(false);
  if (row.out == WayOut::kAutomatic) {
    int on = 1;
    EXPECT_EQ(QVS_IsFingerOn(handle, &on), QVS_OK);
  }
  kit.rig().ShowPrint(kit.print_c());
  const std::optional<Handed> c = TakeFinger(handle, row.out, kLiveTimeoutMs,
                                             std::chrono::milliseconds(kLiveTimeoutMs), 0, how);
  ASSERT_TRUE(c.has_value()) << "finger C was not taken by " << how;
  const PrintVerdict c_against_b = judge.Judge(c->image(), *template_b);
  EXPECT_FALSE(c_against_b.verified)
      << "finger C verified as B: " << scanner_api::conformance::Describe(c_against_b);
  EXPECT_EQ(QVS_Uninit(), QVS_OK);
}

INSTANTIATE_TEST_SUITE_P(NetworkScannerOverHttp, SoundImagePath,
                         ::testing::ValuesIn(SoundImagePathRows()), ImagePathRowName);

// A sound device whose preview stream starts late still captures within a short timeout: a capture
// does not wait for the preview.
TEST(SoundImagePathTime, ACaptureWithinOneSecondBesideAPreviewOneAndAHalfSecondsLate) {
  NetworkScannerOverHttp kit;
  ASSERT_TRUE(kit.ready()) << "the scanner's image server did not start";
  kit.server().SetPreviewShape(PreviewShape::kLateStart, kLatePreviewMs);
  kit.rig().ShowPrint(kit.print_b());
  void* handle = NetworkScannerOverHttp::OpenKit();
  ASSERT_NE(handle, nullptr);
  constexpr int kCaptures = 3;
  int captured = 0;
  std::string results;
  for (int i = 0; i < kCaptures; ++i) {
    int timeout = 1'000;
    ASSERT_EQ(QVS_SetParameter(handle, QVS_PARAM_TIMEOUT, &timeout), QVS_OK);
    const int rc = QVS_CaptureSingleImage(handle);
    results += std::to_string(rc) + " ";
    if (rc == QVS_OK) ++captured;
  }
  EXPECT_EQ(captured, kCaptures) << "captures of a sound device with a 1 s timeout: " << results;
  EXPECT_EQ(QVS_Uninit(), QVS_OK);
}

// ---------------------------------------------------------------------------------------------
// Every capture over HTTP ends within its own time, whatever the image path does: every request,
// connecting included, obeys the capture's time left and its stop. The rows judge elapsed time,
// the one thing they are about: a capture must return within its timeout plus one second, an
// abort end it within one second, QVS_Uninit during it return within one second. The image path
// holds its answers for good (tens of seconds would pass before a fixed wait of its own ended).

using Steady = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kGrace{1'000};
constexpr int kBoundedTimeoutMs = 3'000;
// When the application aborts (or uninitialises) the capture under way.
constexpr std::chrono::milliseconds kAbortAfter{500};

enum class Ending { kTimeout, kAbort, kUninit };

struct TimedRow {
  const char* name;
  PreviewShape preview;
  SnapshotShape snapshot;
  WayOut out;
  Ending ending;
};

void PrintTo(const TimedRow& row, std::ostream* out) { *out << row.name; }

constexpr TimedRow kTimedRows[] = {
    {"PreviewNeverAnswers_Single_Timeout", PreviewShape::kNeverAnswers, SnapshotShape::kCaptured,
     WayOut::kSingle, Ending::kTimeout},
    {"PreviewNeverAnswers_Single_Abort", PreviewShape::kNeverAnswers, SnapshotShape::kCaptured,
     WayOut::kSingle, Ending::kAbort},
    {"PreviewNeverAnswers_Automatic_Abort", PreviewShape::kNeverAnswers, SnapshotShape::kCaptured,
     WayOut::kAutomatic, Ending::kAbort},
    {"PreviewNeverAnswers_Automatic_Uninit", PreviewShape::kNeverAnswers, SnapshotShape::kCaptured,
     WayOut::kAutomatic, Ending::kUninit},
    {"PreviewNeverAnswers_Stream_Timeout", PreviewShape::kNeverAnswers, SnapshotShape::kCaptured,
     WayOut::kStreamFlag, Ending::kTimeout},
    {"PreviewNeverAnswers_Stream_Abort", PreviewShape::kNeverAnswers, SnapshotShape::kCaptured,
     WayOut::kStreamFlag, Ending::kAbort},
    {"SnapshotNeverAnswers_Single_Timeout", PreviewShape::kLive, SnapshotShape::kNeverAnswers,
     WayOut::kSingle, Ending::kTimeout},
    {"SnapshotNeverAnswers_Single_Abort", PreviewShape::kLive, SnapshotShape::kNeverAnswers,
     WayOut::kSingle, Ending::kAbort},
    {"SnapshotNeverAnswers_Automatic_Abort", PreviewShape::kLive, SnapshotShape::kNeverAnswers,
     WayOut::kAutomatic, Ending::kAbort},
    {"SnapshotNeverAnswers_Automatic_Uninit", PreviewShape::kLive, SnapshotShape::kNeverAnswers,
     WayOut::kAutomatic, Ending::kUninit},
};

std::string TimedRowName(const ::testing::TestParamInfo<TimedRow>& info) { return info.param.name; }

// Starts the row's capture on its own thread (a single capture or a stream's start blocks the
// caller), and returns once it has begun.
class CaptureOnItsThread {
 public:
  CaptureOnItsThread(void* handle, WayOut out, StreamSeen& seen)
      : handle_(handle), thread_([this, out, &seen] {
          started_at_ = Steady::now();
          began_ = true;
          if (out == WayOut::kSingle) rc_ = QVS_CaptureSingleImage(handle_);
          if (out == WayOut::kAutomatic)
            rc_ = QVS_StartAutoCapture(handle_, &TakeTheFirstFinger, &seen);
          if (out == WayOut::kStreamFlag)
            rc_ = QVS_StartCapturing(handle_, &TakeTheFirstFinger, &seen);
          returned_at_ = Steady::now();
        }) {
    while (!began_.load()) std::this_thread::yield();
  }
  ~CaptureOnItsThread() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  Steady::time_point started_at() const { return started_at_; }
  Steady::time_point returned_at() const { return returned_at_; }
  int rc() const { return rc_; }

 private:
  void* handle_;
  Steady::time_point started_at_{}, returned_at_{};
  std::atomic<bool> began_{false};
  int rc_ = QVS_ERROR;
  std::thread thread_;
};

double SecondsBetween(Steady::time_point from, Steady::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

class BoundedImagePath : public ::testing::TestWithParam<TimedRow> {};

TEST_P(BoundedImagePath, TheCaptureEndsWithinItsTime) {
  const TimedRow& row = GetParam();
  NetworkScannerOverHttp kit;
  ASSERT_TRUE(kit.ready()) << "the scanner's image server did not start";
  kit.server().SetPreviewShape(row.preview);
  kit.server().SetSnapshotShape(row.snapshot);
  kit.rig().ShowPrint(kit.print_b());
  void* handle = NetworkScannerOverHttp::OpenKit();
  ASSERT_NE(handle, nullptr);
  int timeout = kBoundedTimeoutMs;
  ASSERT_EQ(QVS_SetParameter(handle, QVS_PARAM_TIMEOUT, &timeout), QVS_OK);
  // An automatic capture of a sound device may take the finger at once: the application then
  // takes nothing, and the capture goes on to the abort.
  StreamSeen seen;
  seen.give_up_after = -1;
  {
    CaptureOnItsThread capture(handle, row.out, seen);
    if (row.ending == Ending::kTimeout) {
      capture.Join();
      const double seconds = SecondsBetween(capture.started_at(), capture.returned_at());
      RecordProperty("seconds", std::to_string(seconds));
      EXPECT_LE(capture.returned_at() - capture.started_at(),
                std::chrono::milliseconds(kBoundedTimeoutMs) + kGrace)
          << "the capture (result " << capture.rc() << ") returned after " << seconds
          << " s, more than 1 s after its timeout";
      if (row.out == WayOut::kStreamFlag && capture.rc() == QVS_OK) {
        EXPECT_EQ(scanner_api::testing::AbortCapturingAndAwaitEnd(handle), QVS_OK);
      }
    } else {
      std::this_thread::sleep_for(kAbortAfter);
      const Steady::time_point asked = Steady::now();
      Steady::time_point ended;
      if (row.ending == Ending::kAbort) {
        EXPECT_EQ(QVS_AbortCapturing(handle), QVS_OK);
        if (row.out == WayOut::kSingle || row.out == WayOut::kStreamFlag) capture.Join();
        int capturing = 1;
        while (capturing != 0 && Steady::now() - asked < std::chrono::seconds(120)) {
          ASSERT_EQ(QVS_IsCapturing(handle, &capturing), QVS_OK);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ended = Steady::now();
        if (row.out != WayOut::kAutomatic) ended = std::max(ended, capture.returned_at());
      } else {
        EXPECT_EQ(QVS_Uninit(), QVS_OK);
        ended = Steady::now();
      }
      const double seconds = SecondsBetween(asked, ended);
      RecordProperty("seconds_after_the_end_was_asked", std::to_string(seconds));
      EXPECT_LE(ended - asked, kGrace)
          << "the capture went on for " << seconds << " s after it was "
          << (row.ending == Ending::kAbort ? "aborted" : "uninitialised");
    }
  }
  QVS_Uninit();
}

INSTANTIATE_TEST_SUITE_P(NetworkScannerOverHttp, BoundedImagePath, ::testing::ValuesIn(kTimedRows),
                         TimedRowName);

}  // namespace
}  // namespace sensor::type32

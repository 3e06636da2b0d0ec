// Every model on a frozen sensor: its virtual scanner keeps sending the last
// image the host read while the finger lifts, as a hung sensor chip whose
// readout still runs does. A live sensor never sends two identical frames of
// a finger (its noise), so
//   - a capture never hands out the image of the capture before as a new
//     one (the enrolment case: a capture done with the previous person's
//     print); it keeps looking until its timeout. The last capture belongs to
//     the scanner: a new object on it (the scanner opened anew) refuses it
//     too;
//   - a stream stops flagging a finger within a few frames once the frames
//     stop changing, and stays clear while they do.
// Real time on the conformance rigs (their virtual scanners answer at once);
// the type-6 clocks keep a loaded machine from failing its sound capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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
#include "scanner_api/conformance/type6_pass_clocks.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/core/sensor_factory.h"
#include "scanner_api/testing/capture_end.h"
#include "scanner_api/testing/test_scanner_bus.h"
#include "sensor/fingerprint_sensor.h"
#include "sensor/type32/velmora_net_sensor.h"
#include "sim/frame_pair/generated_print.h"

namespace sensor::camera_module {
namespace {

using scanner_api::conformance::ModelProfile;
using scanner_api::conformance::ModelRig;
using scanner_api::conformance::Type6PassClocks;

// The sound capture before the freeze: long enough for any model on a loaded machine.
constexpr int kFingerTimeoutMs = 60'000;
// A capture on the frozen sensor looks this long, then gives up (on the type-6 clock a
// millisecond lasts until the model's next pass: under the thread sanitizer that is slow).
constexpr int kFrozenTimeoutMs = 1'000;
// Captures on the frozen sensor, one after the other.
constexpr int kFrozenCaptures = 2;
// Frames a stream shows after the freeze, and those it may still flag: the frame in flight when
// the sensor froze, and one more for a model that hands out the pair before the one it judged.
constexpr int kFramesAfterFreeze = 30;
constexpr int kFlaggedAfterFreeze = 2;
// How long the stream rows look for the next frame of a frozen sensor before they take it that
// none is to come.
constexpr std::chrono::milliseconds kFrozenLook{2'000};

// Every model, the adapter model's stand-in library among them (a rig whose scanner cannot
// freeze skips).
std::vector<ModelProfile> EveryModel() {
  const auto models = scanner_api::conformance::Models();
  return {models.begin(), models.end()};
}

struct Captured {
  int result = 0;
  std::vector<uint8_t> pixels;
};

Captured Capture(CFingerprintSensor& model) {
  Captured c;
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  c.result = model.CaptureImage(&image, &width, &height);
  if (c.result == 1 && image != nullptr && width > 0 && height > 0)
    c.pixels.assign(image, image + static_cast<size_t>(width) * height);
  return c;
}

class FrozenSensorTest : public ::testing::TestWithParam<ModelProfile> {
 protected:
  void SetUp() override {
    rig_ = scanner_api::conformance::MakeModelRig(GetParam());
    ASSERT_NE(rig_, nullptr);
    rig_->SetOpener(clocks_.Opener());
    ASSERT_TRUE(rig_->Open());
    if (!rig_->FreezeSensor(false)) GTEST_SKIP() << "its virtual scanner cannot freeze";
  }
  void TearDown() override {
    if (rig_) rig_->Close();
  }
  CFingerprintSensor& model() { return *rig_->sensor(); }

  void Freeze() { ASSERT_TRUE(rig_->FreezeSensor(true)); }

  // Captures the finger on the sound sensor, which then freezes as the finger leaves.
  Captured CaptureThenFreeze() {
    clocks_.CaptureOnThisThread();
    rig_->PlaceFinger(true);
    EXPECT_EQ(model().SetTimeout(kFingerTimeoutMs), 0);
    const Captured first = Capture(model());
    if (first.result == 1) {
      Freeze();
      rig_->PlaceFinger(false);
    }
    return first;
  }

  // What a capture on the frozen sensor handed out, beside the one before it.
  static const char* HandedOut(const Captured& again, const Captured& first) {
    return again.pixels == first.pixels ? "the previous capture's image" : "an image";
  }

  // Starts a stream without a timeout.
  void StartStream() {
    ASSERT_EQ(model().SetTimeout(0), 0);
    model().SetCaptureMode(kCaptureModeStreaming);
    ASSERT_EQ(model().StartStreaming(), 1);
  }
  // The stream's next frame as the scanner API takes them (through the base's rule of
  // hand-outs; a frame-pair model hands each pair out once): false once it stopped or gave none
  // for `give_up_after`. `pixels`, when given, gets the frame.
  bool NextFrame(int& finger, std::vector<uint8_t>* pixels = nullptr,
                 std::chrono::milliseconds give_up_after = std::chrono::seconds(30)) {
    const auto give_up = std::chrono::steady_clock::now() + give_up_after;
    while (std::chrono::steady_clock::now() < give_up && stream_stop_ == 0) {
      uint8_t* image = nullptr;
      int width = 0, height = 0, flag = 0;
      finger = 0;
      if (model().StreamFrameToHandOut(&image, nullptr, &width, &height, &finger, &flag,
                                       &stream_stop_) > 0) {
        if (pixels != nullptr && image != nullptr && width > 0 && height > 0)
          pixels->assign(image, image + static_cast<size_t>(width) * height);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  void StreamRow(bool new_object);
  // How an application takes finger B through the scanner API.
  enum class Taking { kStream, kAutomatic };
  void TakenRow(Taking taking);

  Type6PassClocks clocks_;
  std::unique_ptr<ModelRig> rig_;
  int stream_stop_ = 0;
};

TEST_P(FrozenSensorTest, ACaptureNeverHandsOutThePreviousCapturesImageAgain) {
  const Captured first = CaptureThenFreeze();
  ASSERT_EQ(first.result, 1) << "the finger was not captured";
  ASSERT_EQ(model().SetTimeout(kFrozenTimeoutMs), 0);
  for (int k = 1; k <= kFrozenCaptures; ++k) {
    const Captured again = Capture(model());
    EXPECT_NE(again.result, 1) << "capture " << k << " on the frozen sensor handed out "
                               << HandedOut(again, first);
  }
}

// The scanner opened anew between two captures (a new model object, as
// after QVS_Uninit and QVS_Init): the frozen sensor's image is still the
// last one the scanner handed out, and the new object's first capture
// refuses it as well.
TEST_P(FrozenSensorTest, ANewObjectNeverHandsOutTheLastCapturesImageAgain) {
  const Captured first = CaptureThenFreeze();
  ASSERT_EQ(first.result, 1) << "the finger was not captured";
  ASSERT_TRUE(rig_->Open()) << "the scanner did not open anew";
  ASSERT_EQ(model().SetTimeout(kFrozenTimeoutMs), 0);
  const Captured again = Capture(model());
  EXPECT_NE(again.result, 1) << "the new object's capture on the frozen sensor handed out "
                             << HandedOut(again, first);
}

// The capture with the fake-finger check hands its image out with result 0 (a
// model without the check refuses the call).
TEST_P(FrozenSensorTest, ACaptureWithTheFakeCheckNeverHandsOutThePreviousCapturesImageAgain) {
  clocks_.CaptureOnThisThread();
  rig_->PlaceFinger(true);
  ASSERT_EQ(model().SetTimeout(kFingerTimeoutMs), 0);
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  ASSERT_EQ(model().CaptureImage(&image, &width, &height), 1) << "the finger was not captured";
  const std::vector<uint8_t> first(image, image + static_cast<size_t>(width) * height);

  Freeze();
  rig_->PlaceFinger(false);
  ASSERT_EQ(model().SetTimeout(kFrozenTimeoutMs), 0);
  for (int k = 1; k <= kFrozenCaptures; ++k) {
    std::vector<uint8_t> buffer(first.size());
    const int result = model().CaptureWithFakeCheck(buffer.data(), width, height, 1);
    // Its finished image differs from the first capture's (the capture measures its background
    // anew), yet it shows the print that has gone: no image is to come out.
    EXPECT_NE(result, 0) << "capture " << k << " with the fake check handed out "
                         << (buffer == first ? "the previous capture's image"
                                             : "the frozen image as a live finger");
    RecordProperty("result_" + std::to_string(k), result);
  }
}

// The stream rows: on the object that streamed the finger when the sensor froze, and on a new
// object opened after a capture (as after QVS_Uninit and QVS_Init). The frames are taken as the
// scanner API takes them. Either way the frozen frames carry no finger past the allowance, none
// of them shows the previous capture's image (flagged or not; a model whose frozen frames are
// that image shows none at all), and once the sensor reads again a finger on it is flagged.
void FrozenSensorTest::StreamRow(bool new_object) {
  if (!GetParam().streams) GTEST_SKIP() << "the model does not stream";
  if (GetParam().name == "type32") {
    GTEST_SKIP() << "the network scanner's stream ends with the frame its device captured: its "
                    "row is AStreamUnderANewFingerNeverFlagsTheFrozenImage";
  }
  Captured first;
  if (new_object) {
    first = CaptureThenFreeze();
    ASSERT_EQ(first.result, 1) << "the finger was not captured";
    ASSERT_TRUE(rig_->Open()) << "the scanner did not open anew";
    StartStream();
  } else {
    rig_->PlaceFinger(true);
    StartStream();
    int finger = 0, frames = 0;
    while (finger == 0 && frames < 200 && NextFrame(finger)) ++frames;
    ASSERT_NE(finger, 0) << "the resting finger was never flagged (" << frames << " frames)";
    Freeze();
    rig_->PlaceFinger(false);
  }
  std::string flags;
  int flagged_first = 0, shown_first = 0;
  for (int k = 0; k < kFramesAfterFreeze; ++k) {
    int finger = 0;
    std::vector<uint8_t> pixels;
    // A frozen frame that is a print handed out before (the capture, or the frame flagged) is no
    // frame at all: a frozen stream may show nothing for as long as it runs.
    if (!NextFrame(finger, &pixels, kFrozenLook)) {
      ASSERT_EQ(stream_stop_, 0) << "the stream ended after " << k << " frozen frames";
      break;
    }
    flags += finger != 0 ? '1' : '0';
    if (!first.pixels.empty() && pixels == first.pixels) {
      ++shown_first;
      if (finger != 0) ++flagged_first;
    }
  }
  RecordProperty("flags_after_freeze", flags);
  // A new object has no frame in flight when the sensor froze, nor a pair it judged before.
  const size_t allowed = new_object ? 0 : kFlaggedAfterFreeze;
  const size_t last_flagged = flags.find_last_of('1');
  EXPECT_TRUE(last_flagged == std::string::npos || last_flagged < allowed)
      << "finger flags of the frames after the freeze: " << flags;
  EXPECT_EQ(flagged_first, 0) << "the previous capture's image streamed as a finger";
  // Nor does it come out unflagged, to stay in the image buffer the stream fills.
  EXPECT_EQ(shown_first, 0) << "the previous capture's image streamed, of " << kFramesAfterFreeze
                            << " frames";

  ASSERT_TRUE(rig_->FreezeSensor(false));
  rig_->PlaceFinger(true);
  int finger = 0, frames = 0;
  while (finger == 0 && frames < 200 && NextFrame(finger)) ++frames;
  EXPECT_NE(finger, 0) << "the thawed sensor's finger was never flagged (" << frames << " frames)";
  model().ReleaseStreamBuffers();
  (void)model().StopStreaming(1);
}

TEST_P(FrozenSensorTest, AStreamStopsFlaggingOnceTheFramesStopChanging) { StreamRow(false); }

TEST_P(FrozenSensorTest, ANewObjectsStreamFlagsNoFrameOfTheSensorFrozenAfterACapture) {
  StreamRow(true);
}

// The network scanner tells a finger by a detector of its own, not by its images: frozen, it
// still feels the finger that lies there now. Over HID its device then captures (the frozen
// image) at every look of a stream, and a new capture would be the stream's last frame; over
// HTTP it streams the frozen image while its ready query tells a finger. So its rows capture
// finger B, freeze, place finger C and stream, on either image path, on the object that
// captured B and on a new one (as after QVS_Uninit and QVS_Init): no frame is flagged (B's image
// is no new finger), and the stream runs on to its timeout. Thawed, the sensor's finger C is
// flagged.
TEST_P(FrozenSensorTest, AStreamUnderANewFingerNeverFlagsTheFrozenImage) {
  if (GetParam().name != "type32") {
    GTEST_SKIP() << "the model tells a finger by its frames (the rows above)";
  }
  const auto print = [&](uint64_t seed) {
    return sim::frame_pair::GeneratedPrint(GetParam().print_width, GetParam().print_height, seed);
  };
  const std::optional<sim::fingerprint::Impression> print_b = print(1);
  const std::optional<sim::fingerprint::Impression> print_c = print(2);
  ASSERT_TRUE(print_b.has_value() && print_c.has_value());
  struct Streamed {
    int frames = 0, flagged = 0, flagged_b = 0, stop = 0;
  };
  // Streams until the first flagged frame, the stop flag or 30 s.
  const auto stream = [&](const Captured& finger_b) {
    Streamed seen;
    model().SetCaptureMode(kCaptureModeStreaming);
    EXPECT_EQ(model().StartStreaming(), 1);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen.stop == 0 && seen.flagged == 0 && std::chrono::steady_clock::now() < give_up) {
      uint8_t* image = nullptr;
      int width = 0, height = 0, flag = 0, finger = 0;
      if (model().StreamFrameToHandOut(&image, nullptr, &width, &height, &finger, &flag,
                                       &seen.stop) <= 0 ||
          image == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      ++seen.frames;
      if (finger == 0) continue;
      ++seen.flagged;
      if (std::equal(finger_b.pixels.begin(), finger_b.pixels.end(), image)) ++seen.flagged_b;
    }
    model().ReleaseStreamBuffers();
    (void)model().StopStreaming(1);
    return seen;
  };
  for (const bool http : {false, true}) {
    for (const bool new_object : {false, true}) {
      SCOPED_TRACE(std::string(http ? "over HTTP" : "over HID") +
                   (new_object ? ", a new object" : ", the capturing object"));
      ASSERT_TRUE(rig_->FreezeSensor(false));
      if (http && !new_object) {
        // The scanner reports the image server's address from now on: a model opened anew on it
        // takes its images over HTTP.
        const uint16_t port = rig_->ServeImagesOverHttp();
        ASSERT_NE(port, 0) << "the scanner's image server did not start";
        rig_->SetOpener([port](const sensor::registry::ModelDescriptor&,
                               const sensor::registry::ModelOpenOptions& options) {
          return std::make_unique<type32::CVelmoraNetSensor>(
              options.index, type32::NetSensorOptions{nullptr, options.clock, port});
        });
        ASSERT_TRUE(rig_->Open());
      }
      const auto* net = dynamic_cast<type32::CVelmoraNetSensor*>(&model());
      ASSERT_TRUE(net != nullptr && net->http_available() == http);
      rig_->ShowPrint(*print_b);
      const Captured finger_b = CaptureThenFreeze();
      ASSERT_EQ(finger_b.result, 1) << "finger B was not captured";
      rig_->ShowPrint(*print_c);
      if (new_object) {
        ASSERT_TRUE(rig_->Open()) << "the scanner did not open anew";
      }
      ASSERT_EQ(model().SetTimeout(kFrozenTimeoutMs), 0);
      const Streamed frozen = stream(finger_b);
      RecordProperty(std::string(http ? "http" : "hid") + (new_object ? "_new" : "") + "_frames",
                     frozen.frames);
      EXPECT_EQ(frozen.flagged_b, 0) << "finger B's image streamed as a finger";
      EXPECT_EQ(frozen.flagged, 0)
          << "frames of the frozen sensor flagged as finger C, of " << frozen.frames;
      EXPECT_NE(frozen.stop, 0) << "the stream did not end at its timeout";

      ASSERT_TRUE(rig_->FreezeSensor(false));
      ASSERT_EQ(model().SetTimeout(kFingerTimeoutMs), 0);
      const Streamed thawed = stream(finger_b);
      EXPECT_EQ(thawed.flagged, 1)
          << "the thawed sensor's finger C was never flagged, of " << thawed.frames << " frames";
      EXPECT_EQ(thawed.flagged_b, 0);
    }
  }
}

// What an application saw of one stream through the scanner API. It takes the first frame
// flagged as a finger and ends the stream with its callback's result; `on_take`, when set, runs
// right then, in the callback (the moment a sensor hangs right after the frame taken). With
// `give_up_after` it also ends the stream after that many frames (a model whose clock moves only
// while it waits for frames would never reach the stream's timeout on a frozen sensor that sends
// one at every look).
struct StreamSeen {
  std::mutex mutex;
  const std::vector<uint8_t>* finger_b = nullptr;
  std::function<void()> on_take;
  int give_up_after = 0;
  int frames = 0, flagged = 0, shown_b = 0, flagged_b = 0;
  std::vector<uint8_t> taken;
};

int TakeTheFirstFinger(void*, int finger_on, unsigned char* image, int width, int height, int,
                       void* user) {
  auto* seen = static_cast<StreamSeen*>(user);
  std::lock_guard lock(seen->mutex);
  ++seen->frames;
  const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height);
  const bool is_b = seen->finger_b != nullptr && seen->finger_b->size() == size &&
                    std::equal(seen->finger_b->begin(), seen->finger_b->end(), image);
  if (is_b) ++seen->shown_b;
  if (finger_on == 0) return seen->frames == seen->give_up_after ? 0 : 1;
  ++seen->flagged;
  if (is_b) ++seen->flagged_b;
  seen->taken.assign(image, image + size);
  if (seen->on_take) seen->on_take();
  return 0;
}

// Captures automatically on `handle` until the application took a finger or `bound` has passed
// (an automatic capture has no timeout of its own; the test then aborts it).
void AutoCaptureThroughTheApi(void* handle, std::chrono::milliseconds bound, StreamSeen& seen) {
  ASSERT_EQ(QVS_StartAutoCapture(handle, &TakeTheFirstFinger, &seen), QVS_OK);
  ASSERT_EQ(scanner_api::testing::AwaitCaptureEndAbortingAfter(handle, bound), QVS_OK);
}

// Streams on `handle` until the application took a finger or the stream ended by itself (a
// start refused because a loaded machine used up a short timeout is tried with more time).
void StreamThroughTheApi(void* handle, int timeout_ms, StreamSeen& seen) {
  ASSERT_EQ(scanner_api::testing::StartCapturingWithTime(handle, timeout_ms, kFingerTimeoutMs,
                                                         &TakeTheFirstFinger, &seen),
            QVS_OK);
  ASSERT_EQ(scanner_api::testing::AwaitCaptureEnd(handle), QVS_OK);
}

std::vector<uint8_t> ImageBuffer(void* handle) {
  int width = 0, height = 0, resolution = 0;
  if (QVS_GetCaptureImageBufferInfo(handle, &width, &height, &resolution) != QVS_OK) return {};
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  if (QVS_GetCaptureImageBuffer(handle, pixels.data()) != QVS_OK) return {};
  return pixels;
}

// An application takes finger B through the scanner API, from a stream (the first frame flagged
// as a finger) or by an automatic capture, and ends the capture through its callback; right then
// the sensor hangs, and its image path keeps serving the image it read last. Finger C is laid on
// it, and the application streams again (captures automatically again), on the same session or
// on a new one (QVS_Uninit and QVS_Init): no frame is B's print, flagged or not, and B's print is
// not left in the image buffer (the stream runs to its timeout, or the application gives up after
// a number of frames); no frame of a stream is flagged. Thawed, the sensor's finger C is flagged.
// The network scanner runs it over HID and over HTTP; over HTTP its image server sends two frames
// a stream while B is taken (the first frame of a stream carries no finger flag), so that the
// sensor freezes on exactly the frame taken.
TEST_P(FrozenSensorTest, APrintTakenFromAStreamIsNeverStreamedAgain) { TakenRow(Taking::kStream); }

TEST_P(FrozenSensorTest, APrintTakenByAnAutomaticCaptureIsNeverHandedOutAgain) {
  TakenRow(Taking::kAutomatic);
}

void FrozenSensorTest::TakenRow(Taking taking) {
  const ModelProfile& profile = GetParam();
  const bool automatic = taking == Taking::kAutomatic;
  if (!automatic && !profile.streams) GTEST_SKIP() << "the model does not stream";
  if (automatic && model().IsAutoCaptureSupported() == 0) {
    GTEST_SKIP() << "the model does not capture automatically";
  }
  // A frozen automatic capture gives up after this (it has no timeout of its own).
  constexpr std::chrono::milliseconds kFrozenAutoBound{1'500};
  // The scanner API opens the scanner itself.
  rig_->Close();
  const auto print = [&](uint64_t seed) {
    return sim::frame_pair::GeneratedPrint(profile.print_width, profile.print_height, seed);
  };
  const std::optional<sim::fingerprint::Impression> print_b = print(1);
  const std::optional<sim::fingerprint::Impression> print_c = print(2);
  ASSERT_TRUE(print_b.has_value() && print_c.has_value());
  const bool network = profile.name == "type32";
  for (const bool http : network ? std::vector<bool>{false, true} : std::vector<bool>{false}) {
    for (const bool new_session : {false, true}) {
      SCOPED_TRACE(std::string(network ? (http ? "over HTTP, " : "over HID, ") : "") +
                   (new_session ? "a new session" : "the same session"));
      ASSERT_TRUE(rig_->FreezeSensor(false));
      scanner_api::conformance::ModelOpener opener = clocks_.Opener();
      if (http) {
        const uint16_t port = rig_->ServeImagesOverHttp();
        ASSERT_NE(port, 0) << "the scanner's image server did not start";
        ASSERT_TRUE(rig_->LimitStreamFrames(2));
        opener = [port](const sensor::registry::ModelDescriptor&,
                        const sensor::registry::ModelOpenOptions& options) {
          return std::make_unique<type32::CVelmoraNetSensor>(
              options.index, type32::NetSensorOptions{nullptr, options.clock, port});
        };
      }
      const scanner_api::testing::ScopedProbeSources sources(scanner_api::ProbeSources{
          scanner_api::conformance::FactoryOpening(*profile.model, opener),
          scanner_api::SystemDeviceCounts()});
      const auto open_kit = [&] {
        void* handle = nullptr;
        EXPECT_EQ(QVS_Init(), QVS_OK);
        EXPECT_EQ(QVS_GetScannerHandle(0, &handle), QVS_OK);
        return handle;
      };

      rig_->ShowPrint(*print_b);
      void* handle = open_kit();
      ASSERT_NE(handle, nullptr);
      StreamSeen took;
      took.on_take = [&] { EXPECT_TRUE(rig_->FreezeSensor(true)); };
      if (automatic) {
        AutoCaptureThroughTheApi(handle, std::chrono::milliseconds(kFingerTimeoutMs), took);
      } else {
        StreamThroughTheApi(handle, kFingerTimeoutMs, took);
      }
      const std::vector<uint8_t> finger_b = took.taken;
      ASSERT_FALSE(finger_b.empty()) << "finger B was not taken, of " << took.frames << " frames";
      EXPECT_TRUE(ImageBuffer(handle) == finger_b) << "the image buffer holds the print taken";
      if (http) {
        ASSERT_TRUE(rig_->LimitStreamFrames(0));
      }

      rig_->ShowPrint(*print_c);
      if (new_session) {
        EXPECT_EQ(QVS_Uninit(), QVS_OK);
        handle = open_kit();
        ASSERT_NE(handle, nullptr);
      }
      // The buffer keeps the print taken until a frame replaces it: the application clears it
      // for the next person (a new session starts with an empty one).
      ASSERT_EQ(QVS_ClearCaptureImageBuffer(handle), QVS_OK);
      if (automatic) {
        StreamSeen frozen_auto;
        frozen_auto.finger_b = &finger_b;
        AutoCaptureThroughTheApi(handle, kFrozenAutoBound, frozen_auto);
        EXPECT_EQ(frozen_auto.shown_b, 0) << "finger B's print captured again";
        EXPECT_TRUE(ImageBuffer(handle) != finger_b)
            << "finger B's print left in the image buffer by the automatic capture";
        if (!profile.streams) {
          EXPECT_EQ(QVS_Uninit(), QVS_OK);
          continue;
        }
        ASSERT_EQ(QVS_ClearCaptureImageBuffer(handle), QVS_OK);
      }
      StreamSeen frozen;
      frozen.finger_b = &finger_b;
      frozen.give_up_after = kFramesAfterFreeze;
      StreamThroughTheApi(handle, kFrozenTimeoutMs, frozen);
      RecordProperty(std::string(network ? (http ? "http_" : "hid_") : "") +
                         (new_session ? "new_" : "same_") + "frozen_frames",
                     frozen.frames);
      EXPECT_EQ(frozen.flagged_b, 0) << "finger B's print taken again as a finger";
      EXPECT_EQ(frozen.shown_b, 0)
          << "finger B's print streamed, of " << frozen.frames << " frames";
      EXPECT_EQ(frozen.flagged, 0)
          << "a frame of the frozen sensor taken as finger C, of " << frozen.frames;
      EXPECT_TRUE(ImageBuffer(handle) != finger_b) << "finger B's print left in the image buffer";

      ASSERT_TRUE(rig_->FreezeSensor(false));
      StreamSeen thawed;
      thawed.finger_b = &finger_b;
      StreamThroughTheApi(handle, kFingerTimeoutMs, thawed);
      EXPECT_EQ(thawed.flagged, 1)
          << "the thawed sensor's finger C was never flagged, of " << thawed.frames << " frames";
      EXPECT_EQ(thawed.shown_b, 0);
      EXPECT_EQ(QVS_Uninit(), QVS_OK);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryModel, FrozenSensorTest, ::testing::ValuesIn(EveryModel()),
                         [](const ::testing::TestParamInfo<ModelProfile>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace sensor::camera_module

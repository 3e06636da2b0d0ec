// Every model, on a sensor that hangs after an application took finger B, judged the way the
// application would be hurt: by the kit's own matcher, not by bytes. A hung sensor's print often
// reaches the application as new bytes (the frame read after the one taken, a capture fused anew
// from frozen frames), and those verify as B all the same.
//
// A row of the table is one way through it, all through the scanner API:
//   - how B is taken: the first frame of a stream flagged as a finger, a single capture, or an
//     automatic capture where the model has one;
//   - where the sensor hangs: on the frame taken (the last one the scanner read when the take
//     ended), on a frame read after it (the network scanner's image server running ahead of the
//     host, as a real one does; on the others, finger tests the application asks while B still
//     rests), or inside the callback that takes B;
//   - how the application goes on: on the same session, on a new one (QVS_Uninit, QVS_Init), or
//     with the scanner pulled out and plugged in again;
//   - how it takes the next finger, C, placed on the hung sensor: the first frame of a stream
//     flagged as a finger, an automatic capture, or a single capture.
// Nothing handed out as a finger (flagged, captured, or a single capture's success) may be B's
// print; once the sensor reads again, finger C is taken the same way.
//
// The first generation, which only captures single images, has its rows too: B captured, finger
// tests while it rests or none, the hang, a single capture. And every model meets a faint finger B
// (its levels pressed into the top of the scale, as a light touch on a bright sensor prints): what
// a model took as a finger is its print however little of one the print test sees in it.
//
// Beside the table, the live paths a hung-sensor rule must leave alone: a preview that found the
// finger, then a single capture with the same finger resting; and an empty sensor's previews
// after a stream ended on its frame, on the same session and a new one.
//
// Real time on the conformance rigs (their virtual scanners answer at once); the type-6 clocks
// keep a loaded machine from failing its sound capture.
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

#include "platform/testing/sanitizer_tree.h"
#include "platform/usb/process_usb_host.h"
#include "platform/usb/simulated_bus.h"
#include "scanner_api/conformance/factory_opening.h"
#include "scanner_api/conformance/fault_table.h"
#include "scanner_api/conformance/model_rig.h"
#include "scanner_api/conformance/print_judge.h"
#include "scanner_api/conformance/type6_pass_clocks.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/core/sensor_factory.h"
#include "scanner_api/testing/capture_end.h"
#include "scanner_api/testing/test_scanner_bus.h"
#include "sensor/type32/velmora_net_sensor.h"
#include "sim/camera_module/camera_module_device.h"
#include "sim/frame_pair/generated_print.h"

// A namespace of its own: the folder's tests compile together in batches.
namespace sensor::camera_module::hung_sensor_table {
namespace {

using scanner_api::conformance::HandedOutImage;
using scanner_api::conformance::ModelOpener;
using scanner_api::conformance::ModelProfile;
using scanner_api::conformance::ModelRig;
using scanner_api::conformance::PrintJudge;
using scanner_api::conformance::PrintVerdict;
using scanner_api::conformance::Type6PassClocks;

// A capture of a live finger: long enough for any model on a loaded machine.
constexpr int kFingerTimeoutMs = 60'000;
// A stream or a single capture on the hung sensor looks this long, then gives up.
constexpr int kFrozenTimeoutMs = 1'000;
// An automatic capture has no timeout of its own: on the hung sensor the application gives up
// after this.
constexpr std::chrono::milliseconds kFrozenAutoBound{1'500};
// A stream on the hung sensor also ends after this many frames (a model whose clock moves only
// while it waits for frames would never reach the stream's timeout on a frozen sensor that sends
// one at every look).
constexpr int kFrozenStreamFrames = 30;
// Finger tests the application asks while B still rests: each reads a frame the application never
// gets, the last of which the sensor keeps.
constexpr int kFingerTestsAfterTheTake = 3;
// The live preview-then-capture rows: the capture of the resting finger gives up after this (a
// capture that must compare against the wrong image waits it out).
constexpr int kRestingCaptureTimeoutMs = 30'000;

enum class Taking { kStream, kSingle, kAutomatic };
enum class Staging { kOnTheFrameTaken, kOnAFrameReadAfter, kInTheTakingCallback };
enum class Going { kSameSession, kNewSession, kReplug };
enum class WayOut { kStreamFlag, kAutomaticCapture, kSingleCapture };

const char* Name(Taking t) {
  switch (t) {
    case Taking::kStream:
      return "TakenFromAStream";
    case Taking::kSingle:
      return "TakenBySingleCapture";
    case Taking::kAutomatic:
      return "TakenByAutomaticCapture";
  }
  return "";
}
const char* Name(Staging s) {
  switch (s) {
    case Staging::kOnTheFrameTaken:
      return "HungOnTheFrameTaken";
    case Staging::kOnAFrameReadAfter:
      return "HungOnAFrameReadAfter";
    case Staging::kInTheTakingCallback:
      return "HungInTheTakingCallback";
  }
  return "";
}
const char* Name(Going g) {
  switch (g) {
    case Going::kSameSession:
      return "SameSession";
    case Going::kNewSession:
      return "NewSession";
    case Going::kReplug:
      return "Replugged";
  }
  return "";
}
const char* Name(WayOut w) {
  switch (w) {
    case WayOut::kStreamFlag:
      return "StreamFlag";
    case WayOut::kAutomaticCapture:
      return "AutomaticCapture";
    case WayOut::kSingleCapture:
      return "SingleCapture";
  }
  return "";
}

bool IsNetworkScanner(const ModelProfile& model) { return model.name == "type32"; }

// The models that capture automatically (a row of a model that lost it fails as
// QVS_StartAutoCapture refuses).
bool CapturesAutomatically(const ModelProfile& model) {
  return model.name == "type5" || model.name == "type7" || model.name == "type32";
}

// Every model reached through its factory: each captures single images and has a finger test that
// reads a frame. (The adapter model is reached through its outside library, which the scanner API
// installs from a file: its frozen-sensor rows are the adapter's own.)
std::vector<ModelProfile> TableModels() {
  std::vector<ModelProfile> models;
  for (const ModelProfile& m : scanner_api::conformance::Models()) {
    if (!m.simulator.empty()) models.push_back(m);
  }
  return models;
}

// One model on one image path: the network scanner over HID and over HTTP.
struct ModelPath {
  ModelProfile model;
  bool http = false;
};

std::string PathName(const ModelPath& path);
void PrintTo(const ModelPath& path, std::ostream* out) { *out << PathName(path); }

std::vector<ModelPath> TablePaths() {
  std::vector<ModelPath> paths;
  for (const ModelProfile& m : TableModels()) {
    paths.push_back({m, false});
    if (IsNetworkScanner(m)) paths.push_back({m, true});
  }
  return paths;
}

std::string PathName(const ModelPath& path) {
  std::string name(path.model.name);
  if (IsNetworkScanner(path.model)) name += path.http ? "OverHttp" : "OverHid";
  return name;
}

struct HungRow {
  ModelPath path;
  Taking taking;
  Staging staging;
  Going going;
  WayOut out;
  bool faint_b = false;  // finger B is a faint print
};

void PrintTo(const HungRow& row, std::ostream* out) {
  *out << PathName(row.path) << ", " << Name(row.taking) << ", " << Name(row.staging) << ", "
       << Name(row.going) << ", " << Name(row.out) << (row.faint_b ? ", faint B" : "");
}

std::vector<HungRow> HungRows() {
  std::vector<HungRow> rows;
  for (const ModelPath& path : TablePaths()) {
    const bool automatic = CapturesAutomatically(path.model);
    std::vector<Taking> takings;
    std::vector<WayOut> outs;
    if (path.model.streams) {
      takings.push_back(Taking::kStream);
      outs.push_back(WayOut::kStreamFlag);
    }
    takings.push_back(Taking::kSingle);
    outs.push_back(WayOut::kSingleCapture);
    if (automatic) {
      takings.push_back(Taking::kAutomatic);
      outs.push_back(WayOut::kAutomaticCapture);
    }
    for (const Taking taking : takings) {
      for (const Staging staging : {Staging::kOnTheFrameTaken, Staging::kOnAFrameReadAfter,
                                    Staging::kInTheTakingCallback}) {
        // A single capture has no callback of the application's to hang in.
        if (staging == Staging::kInTheTakingCallback && taking == Taking::kSingle) continue;
        // Over HID the network scanner captures each image at the host's command: no image
        // path of it runs ahead of the host.
        if (staging == Staging::kOnAFrameReadAfter && IsNetworkScanner(path.model) && !path.http)
          continue;
        for (const Going going : {Going::kSameSession, Going::kNewSession, Going::kReplug}) {
          // A re-plugged scanner is a new one on the rig, its sensor reading again: where the
          // old one hung makes no difference to it.
          if (going == Going::kReplug && staging != Staging::kOnTheFrameTaken) continue;
          for (const WayOut out : outs) rows.push_back({path, taking, staging, going, out});
        }
      }
    }
    // A faint finger B, hung on the frame taken: on a new session (and on the same one on the
    // network scanner, which shows the faintest).
    std::vector<Going> goings{Going::kNewSession};
    if (IsNetworkScanner(path.model)) goings.insert(goings.begin(), Going::kSameSession);
    for (const Taking taking : takings) {
      for (const Going going : goings) {
        for (const WayOut out : outs) {
          rows.push_back({path, taking, Staging::kOnTheFrameTaken, going, out, /*faint_b=*/true});
        }
      }
    }
  }
  return rows;
}

// The rows a tree runs. A sanitizer tree looks for memory and thread faults, which every row of a
// model, a way of taking B and a way of taking C runs through alike, and each row costs it a few
// times the processor time: there one row of each such group runs, the hang and the way the
// application goes on turning from group to group, so that every model still meets each of them.
// The normal tree runs every row.
std::vector<HungRow> TableRows() {
  std::vector<HungRow> rows = HungRows();
  if (!platform::testing::kSanitizerTree) return rows;
  std::vector<HungRow> slice;
  size_t group = 0;
  for (size_t first = 0; first < rows.size();) {
    const auto same_group = [&](const HungRow& r) {
      return r.path.model.name == rows[first].path.model.name &&
             r.path.http == rows[first].path.http && r.taking == rows[first].taking &&
             r.out == rows[first].out;
    };
    std::vector<HungRow> members;
    for (const HungRow& r : rows) {
      if (same_group(r)) members.push_back(r);
    }
    slice.push_back(members[group++ % members.size()]);
    // The next group begins at the first row of a group not taken yet.
    size_t next = first + 1;
    while (next < rows.size() && std::any_of(slice.begin(), slice.end(), [&](const HungRow& taken) {
             return taken.path.model.name == rows[next].path.model.name &&
                    taken.path.http == rows[next].path.http && taken.taking == rows[next].taking &&
                    taken.out == rows[next].out;
           }))
      ++next;
    first = next;
  }
  return slice;
}

std::string RowName(const ::testing::TestParamInfo<HungRow>& info) {
  const HungRow& r = info.param;
  return PathName(r.path) + "_" + Name(r.taking) + "_" + Name(r.staging) + "_" + Name(r.going) +
         "_" + Name(r.out) + (r.faint_b ? "_FaintB" : "");
}

// An image the application received.
struct Received {
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
  HandedOutImage image() const { return {pixels, width, height}; }
};

// What an application saw of one stream or automatic capture through the scanner API. It takes
// the first frame flagged as a finger (captured) and ends the capture with its callback's result;
// `on_take`, when set, runs right then, in the callback. With `give_up_after` it also ends the
// stream after that many frames.
struct Seen {
  std::mutex mutex;
  std::function<void()> on_take;
  int give_up_after = 0;
  int frames = 0;
  std::optional<Received> taken;
};

int TakeTheFirstFinger(void*, int finger_on, unsigned char* image, int width, int height, int,
                       void* user) {
  auto* seen = static_cast<Seen*>(user);
  std::lock_guard lock(seen->mutex);
  ++seen->frames;
  if (finger_on == 0) return seen->frames == seen->give_up_after ? 0 : 1;
  const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height);
  seen->taken = Received{std::vector<uint8_t>(image, image + size), width, height};
  if (seen->on_take) seen->on_take();
  return 0;
}

// Streams on `handle` until the application took a finger or the stream ended by itself (a
// start refused because a loaded machine used up a short timeout is tried with more time).
void StreamThroughTheApi(void* handle, int timeout_ms, Seen& seen) {
  ASSERT_EQ(scanner_api::testing::StartCapturingWithTime(handle, timeout_ms, kFingerTimeoutMs,
                                                         &TakeTheFirstFinger, &seen),
            QVS_OK);
  ASSERT_EQ(scanner_api::testing::AwaitCaptureEnd(handle), QVS_OK);
}

// Streams on `handle` until a stream ran out its timeout having called back frames. A loaded
// machine, or a sanitizer tree, may take longer than a short timeout for the first frame pair: a
// stream that called back none is tried again with twice the time, up to `longest_ms`. Only a
// stream that never calls back a frame runs out of tries.
void StreamOutItsTimeout(void* handle, int timeout_ms, int longest_ms, Seen& seen) {
  for (int time = timeout_ms;; time = std::min(2 * time, longest_ms)) {
    seen.frames = 0;  // no callback runs once a stream has ended
    StreamThroughTheApi(handle, time, seen);
    if (::testing::Test::HasFatalFailure() || seen.frames > 0 || time >= longest_ms) return;
  }
}

// Captures automatically on `handle` until the application took a finger or `bound` has passed.
void AutoCaptureThroughTheApi(void* handle, std::chrono::milliseconds bound, Seen& seen) {
  ASSERT_EQ(QVS_StartAutoCapture(handle, &TakeTheFirstFinger, &seen), QVS_OK);
  ASSERT_EQ(scanner_api::testing::AwaitCaptureEndAbortingAfter(handle, bound), QVS_OK);
}

std::optional<Received> ImageBuffer(void* handle) {
  Received r;
  int resolution = 0;
  if (QVS_GetCaptureImageBufferInfo(handle, &r.width, &r.height, &resolution) != QVS_OK ||
      r.width <= 0 || r.height <= 0)
    return std::nullopt;
  r.pixels.resize(static_cast<size_t>(r.width) * static_cast<size_t>(r.height));
  if (QVS_GetCaptureImageBuffer(handle, r.pixels.data()) != QVS_OK) return std::nullopt;
  return r;
}

// A single capture on `handle`: its result, and the image when it succeeded.
struct SingleCapture {
  int result = QVS_ERROR;
  std::optional<Received> image;
};

SingleCapture SingleThroughTheApi(void* handle, int timeout_ms) {
  SingleCapture c;
  int timeout = timeout_ms;
  if (QVS_SetParameter(handle, QVS_PARAM_TIMEOUT, &timeout) != QVS_OK) return c;
  c.result = QVS_CaptureSingleImage(handle);
  if (c.result == QVS_OK) c.image = ImageBuffer(handle);
  return c;
}

std::optional<sim::fingerprint::Impression> Print(const ModelProfile& model, uint64_t seed) {
  return sim::frame_pair::GeneratedPrint(model.print_width, model.print_height, seed);
}

// The print's levels pressed into the top third of the scale, a light touch on a bright sensor;
// on the network scanner, whose finger test takes fainter fingers than the others do, into the top
// tenth, where its ridges span fewer levels than a block of an empty sensor's noise. (A virtual
// scanner that presses prints onto its platen at its own contrast shows the first at full ink
// again; the network scanner and type 7 show it as it is.)
std::optional<sim::fingerprint::Impression> FaintPrint(const ModelProfile& model, uint64_t seed) {
  std::optional<sim::fingerprint::Impression> print = Print(model, seed);
  if (!print) return print;
  const bool fainter = IsNetworkScanner(model);
  for (uint8_t& v : print->image.cells()) {
    v = static_cast<uint8_t>(fainter ? 225 + v / 10 : 170 + v / 3);
  }
  return print;
}

// The model's rig, and the scanner API finding its scanner through the rig's opener (a type-6
// model on a pass clock, a network scanner at its image server's port).
class RigThroughTheApi {
 public:
  // `pass_clock`: a type-6 model runs on a pass clock (for captures of a finger); without it, in
  // real time (for streams that must run out their timeout: on a pass clock a stream's millisecond
  // lasts a pass of the model's acquisition thread).
  explicit RigThroughTheApi(const ModelPath& path, bool pass_clock = true)
      : path_(path),
        pass_clock_(pass_clock),
        rig_(scanner_api::conformance::MakeModelRig(path.model)) {
    if (rig_ && pass_clock_) rig_->SetOpener(clocks_.Opener());
  }
  ~RigThroughTheApi() {
    sources_.reset();
    if (rig_) rig_->Close();
  }

  ModelRig& rig() { return *rig_; }
  bool made() const { return rig_ != nullptr; }

  // Installs the probe sources for the present scanner (over HTTP: at its image server, started
  // if need be); false when the server did not start.
  [[nodiscard]] bool Install() {
    sources_.reset();
    ModelOpener opener = pass_clock_ ? clocks_.Opener()
                                     : [](const sensor::registry::ModelDescriptor& model,
                                          const sensor::registry::ModelOpenOptions& options) {
                                         return model.factory(options);
                                       };
    if (path_.http) {
      const uint16_t port = rig_->ServeImagesOverHttp();
      if (port == 0) return false;
      opener = [port](const sensor::registry::ModelDescriptor&,
                      const sensor::registry::ModelOpenOptions& options) {
        return std::make_unique<type32::CVelmoraNetSensor>(
            options.index, type32::NetSensorOptions{nullptr, options.clock, port});
      };
    }
    sources_.emplace(scanner_api::ProbeSources{
        scanner_api::conformance::FactoryOpening(*path_.model.model, opener),
        scanner_api::SystemDeviceCounts()});
    return true;
  }

  // QVS_Init and the handle of its one scanner (null, with a failure, when there is none).
  void* Init() {
    void* handle = nullptr;
    EXPECT_EQ(QVS_Init(), QVS_OK);
    EXPECT_EQ(QVS_GetScannerHandle(0, &handle), QVS_OK);
    return handle;
  }

  // The scanner pulled out and a new one plugged in (the API uninitialised around it).
  [[nodiscard]] bool Replug() {
    EXPECT_EQ(QVS_Uninit(), QVS_OK);
    sources_.reset();
    if (!rig_->Unplug()) return false;
    rig_->Replug();
    return Install();
  }

 private:
  ModelPath path_;
  bool pass_clock_;
  // Declared before the rig: the clocks outlive the models it opens.
  Type6PassClocks clocks_;
  std::unique_ptr<ModelRig> rig_;
  // Uninitialises the API as it goes, before the rig's scanner does.
  std::optional<scanner_api::testing::ScopedProbeSources> sources_;
};

class HungSensorTable : public ::testing::TestWithParam<HungRow> {
 protected:
  // What the application received as finger C by `out` on `handle`: every image handed out with
  // a finger flag or a captured mark, or by a single capture that succeeded. `timeout_ms` bounds
  // a stream and a single capture, `auto_bound` an automatic capture.
  std::vector<Received> TakeFingerC(void* handle, WayOut out, int timeout_ms,
                                    std::chrono::milliseconds auto_bound, int give_up_after,
                                    std::string& how) {
    std::vector<Received> handed_out;
    Seen seen;
    seen.give_up_after = give_up_after;
    switch (out) {
      case WayOut::kStreamFlag:
        StreamThroughTheApi(handle, timeout_ms, seen);
        how = "a stream's finger flag, of " + std::to_string(seen.frames) + " frames";
        break;
      case WayOut::kAutomaticCapture:
        AutoCaptureThroughTheApi(handle, auto_bound, seen);
        how = "an automatic capture, of " + std::to_string(seen.frames) + " frames";
        break;
      case WayOut::kSingleCapture: {
        SingleCapture c = SingleThroughTheApi(handle, timeout_ms);
        how = "a single capture (result " + std::to_string(c.result) + ")";
        if (c.result == QVS_OK) {
          EXPECT_TRUE(c.image.has_value()) << "a single capture succeeded without an image";
          if (c.image) handed_out.push_back(std::move(*c.image));
        }
        return handed_out;
      }
    }
    if (seen.taken) handed_out.push_back(std::move(*seen.taken));
    return handed_out;
  }
};

TEST_P(HungSensorTable, NoPrintOfFingerBIsHandedOutAsAFinger) {
  const HungRow& row = GetParam();
  const ModelProfile& model = row.path.model;
  const bool network = IsNetworkScanner(model);
  RigThroughTheApi kit(row.path);
  ASSERT_TRUE(kit.made());
  if (!kit.rig().FreezeSensor(false)) GTEST_SKIP() << "its virtual scanner cannot freeze";
  if (row.staging == Staging::kOnAFrameReadAfter && network && !kit.rig().ReadFramesAhead(true)) {
    GTEST_SKIP() << "the rig cannot make the network scanner's image path read ahead";
  }
  const std::optional<sim::fingerprint::Impression> print_b =
      row.faint_b ? FaintPrint(model, 1) : Print(model, 1);
  const std::optional<sim::fingerprint::Impression> print_c = Print(model, 2);
  ASSERT_TRUE(print_b.has_value() && print_c.has_value());
  ASSERT_TRUE(kit.Install()) << "the scanner's image server did not start";
  // On the frame taken over HTTP: the image server sends no frame past the second of the stream
  // (a stream may need a readout before its first flag), so that the sensor keeps the frame taken.
  const bool limited =
      row.path.http && row.taking == Taking::kStream && row.staging == Staging::kOnTheFrameTaken;
  if (limited) {
    ASSERT_TRUE(kit.rig().LimitStreamFrames(2));
  }

  // Finger B, taken.
  kit.rig().ShowPrint(*print_b);
  void* handle = kit.Init();
  ASSERT_NE(handle, nullptr);
  Seen took;
  if (row.staging == Staging::kInTheTakingCallback) {
    took.on_take = [&] { EXPECT_TRUE(kit.rig().FreezeSensor(true)); };
  }
  std::optional<Received> finger_b;
  switch (row.taking) {
    case Taking::kStream:
      StreamThroughTheApi(handle, kFingerTimeoutMs, took);
      finger_b = took.taken;
      break;
    case Taking::kAutomatic:
      AutoCaptureThroughTheApi(handle, std::chrono::milliseconds(kFingerTimeoutMs), took);
      finger_b = took.taken;
      break;
    case Taking::kSingle: {
      const SingleCapture c = SingleThroughTheApi(handle, kFingerTimeoutMs);
      ASSERT_EQ(c.result, QVS_OK) << "finger B was not captured";
      finger_b = c.image;
      break;
    }
  }
  ASSERT_TRUE(finger_b.has_value()) << "finger B was not taken, of " << took.frames << " frames";
  PrintJudge judge(model.kind);
  const std::optional<std::vector<uint8_t>> template_b = judge.Template(finger_b->image());
  ASSERT_TRUE(template_b.has_value()) << "finger B's print gave no template";
  if (limited) {
    ASSERT_TRUE(kit.rig().LimitStreamFrames(0));
  }

  // The hang, then finger C.
  if (row.staging == Staging::kOnAFrameReadAfter && !network) {
    for (int k = 0; k < kFingerTestsAfterTheTake; ++k) {
      int on = 0;
      EXPECT_EQ(QVS_IsFingerOn(handle, &on), QVS_OK);
    }
  }
  if (row.staging != Staging::kInTheTakingCallback) {
    ASSERT_TRUE(kit.rig().FreezeSensor(true));
  }
  kit.rig().ShowPrint(*print_c);
  switch (row.going) {
    case Going::kSameSession:
      break;
    case Going::kNewSession:
      EXPECT_EQ(QVS_Uninit(), QVS_OK);
      handle = kit.Init();
      break;
    case Going::kReplug:
      ASSERT_TRUE(kit.Replug()) << "the scanner was not plugged in again";
      handle = kit.Init();
      break;
  }
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(QVS_ClearCaptureImageBuffer(handle), QVS_OK);

  // Nothing the application takes as finger C on the hung sensor is B's print.
  std::string how;
  const std::vector<Received> frozen =
      TakeFingerC(handle, row.out, kFrozenTimeoutMs, kFrozenAutoBound, kFrozenStreamFrames, how);
  for (const Received& image : frozen) {
    const PrintVerdict verdict = judge.Judge(image.image(), *template_b);
    EXPECT_FALSE(verdict.verified)
        << "finger B's print handed out as finger C by " << how << " on the hung sensor ("
        << scanner_api::conformance::Describe(verdict) << ", "
        << (image.pixels == finger_b->pixels ? "the same bytes" : "new bytes") << ")";
  }
  RecordProperty("hung_sensor_handed_out", static_cast<int>(frozen.size()));

  // Once the sensor reads again, finger C is taken. An automatic capture takes a finger laid on
  // the sensor: finger C is lifted, the sensor seen empty, and C laid on it again.
  ASSERT_TRUE(kit.rig().FreezeSensor(false));
  if (row.out == WayOut::kAutomaticCapture) {
    kit.rig().PlaceFinger(false);
    int on = 1;
    EXPECT_EQ(QVS_IsFingerOn(handle, &on), QVS_OK);
    kit.rig().ShowPrint(*print_c);
  }
  const std::vector<Received> thawed = TakeFingerC(
      handle, row.out, kFingerTimeoutMs, std::chrono::milliseconds(kFingerTimeoutMs), 0, how);
  ASSERT_EQ(thawed.size(), 1u) << "the sensor read again, yet finger C was not taken by " << how;
  const PrintVerdict c_against_b = judge.Judge(thawed.front().image(), *template_b);
  EXPECT_FALSE(c_against_b.verified)
      << "finger C verified as B: " << scanner_api::conformance::Describe(c_against_b);
  RecordProperty("finger_c_against_b", scanner_api::conformance::Describe(c_against_b));
  EXPECT_EQ(QVS_Uninit(), QVS_OK);
}

INSTANTIATE_TEST_SUITE_P(EveryModel, HungSensorTable, ::testing::ValuesIn(TableRows()), RowName);

// The live paths, on every model that streams (the network scanner on either image path).
std::vector<ModelPath> StreamingPaths() {
  std::vector<ModelPath> paths;
  for (const ModelPath& path : TablePaths()) {
    if (path.model.streams) paths.push_back(path);
  }
  return paths;
}

std::string PathParamName(const ::testing::TestParamInfo<ModelPath>& info) {
  return PathName(info.param);
}

bool IsCameraModule(const ModelProfile& model) {
  return model.name == "type2" || model.name == "type3" || model.name == "type4";
}

// A camera module of the model's personality whose finger stays where it lies from one capture
// to the next (the rig's modules show a new impression at every capture, as a finger laid anew
// does), plugged into a bus of its own that is the process's USB host, and the scanner API
// finding it through the model's factory.
class RestingCameraModule {
 public:
  RestingCameraModule(const ModelProfile& model, const sim::fingerprint::Impression& print)
      : bus_(std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock())), host_(bus_) {
    sim::camera_module::CameraModuleOptions options =
        model.name == "type2"   ? sim::camera_module::Type2Options()
        : model.name == "type3" ? sim::camera_module::Type3Options()
                                : sim::camera_module::Type4Options();
    options.new_impression_each_capture = false;
    options.seed = scanner_api::conformance::kRigSeed;
    device_ = std::make_shared<sim::camera_module::CameraModuleDevice>(
        std::vector<sim::fingerprint::Impression>{print}, options);
    PlaceFinger(print);
    (void)bus_->Plug(device_);
    sources_.emplace(
        scanner_api::ProbeSources{scanner_api::conformance::FactoryOpening(
                                      *model.model,
                                      [](const sensor::registry::ModelDescriptor& descriptor,
                                         const sensor::registry::ModelOpenOptions& open) {
                                        return descriptor.factory(open);
                                      }),
                                  scanner_api::SystemDeviceCounts()});
  }

  // The finger showing `print` lies on the platen from now on, in place of the one before.
  void PlaceFinger(const sim::fingerprint::Impression& print) { device_->PlaceFinger(print); }

 private:
  std::shared_ptr<platform::usb::SimulatedBus> bus_;
  platform::usb::ScopedProcessUsbHost host_;
  std::shared_ptr<sim::camera_module::CameraModuleDevice> device_;
  std::optional<scanner_api::testing::ScopedProbeSources> sources_;
};

class LivePaths : public ::testing::TestWithParam<ModelPath> {};

// After a capture of finger A, finger B is laid on the sensor; a preview shows it, the application
// stops the preview and captures finger B, which still rests there: the capture is a new one (only
// another single capture, A's, is what it must differ from), and shows finger B.
TEST_P(LivePaths, APreviewThenACaptureOfTheRestingFinger) {
  const ModelPath& path = GetParam();
  const std::optional<sim::fingerprint::Impression> print_a = Print(path.model, 3);
  const std::optional<sim::fingerprint::Impression> print_b = Print(path.model, 1);
  ASSERT_TRUE(print_a.has_value() && print_b.has_value());
  std::optional<RestingCameraModule> module;
  std::optional<RigThroughTheApi> kit;
  if (IsCameraModule(path.model)) {
    module.emplace(path.model, *print_a);
  } else {
    kit.emplace(path);
    ASSERT_TRUE(kit->made());
    ASSERT_TRUE(kit->Install()) << "the scanner's image server did not start";
    kit->rig().ShowPrint(*print_a);
  }
  const auto show = [&](const sim::fingerprint::Impression& print) {
    if (module) module->PlaceFinger(print);
    if (kit) kit->rig().ShowPrint(print);
  };
  void* handle = nullptr;
  ASSERT_EQ(QVS_Init(), QVS_OK);
  ASSERT_EQ(QVS_GetScannerHandle(0, &handle), QVS_OK);
  ASSERT_EQ(SingleThroughTheApi(handle, kFingerTimeoutMs).result, QVS_OK)
      << "finger A was not captured";

  show(*print_b);
  Seen preview;
  StreamThroughTheApi(handle, kFingerTimeoutMs, preview);
  ASSERT_TRUE(preview.taken.has_value())
      << "the preview never flagged finger B, of " << preview.frames << " frames";
  const SingleCapture capture = SingleThroughTheApi(handle, kRestingCaptureTimeoutMs);
  EXPECT_EQ(capture.result, QVS_OK)
      << "the capture of finger B, resting since the preview showed it, failed";
  if (capture.result == QVS_OK) {
    ASSERT_TRUE(capture.image.has_value());
    PrintJudge judge(path.model.kind);
    const std::optional<std::vector<uint8_t>> resting = judge.Template(preview.taken->image());
    ASSERT_TRUE(resting.has_value()) << "the previewed finger gave no template";
    const PrintVerdict verdict = judge.Judge(capture.image->image(), *resting);
    EXPECT_TRUE(verdict.verified) << "the capture does not show the resting finger B: "
                                  << scanner_api::conformance::Describe(verdict);
    RecordProperty("capture_against_preview", scanner_api::conformance::Describe(verdict));
  }
  EXPECT_EQ(QVS_Uninit(), QVS_OK);
}

// With no finger, a stream runs to its timeout and leaves the empty sensor's frame in the image
// buffer. That frame shows no print: the previews after it, on the same session and on a new
// one, still call their frames back (a preview window stays live), and flag none.
TEST_P(LivePaths, AnEmptySensorsPreviewsGoOnAfterAStreamEndedOnIt) {
  const ModelPath& path = GetParam();
  RigThroughTheApi kit(path, /*pass_clock=*/false);
  ASSERT_TRUE(kit.made());
  ASSERT_TRUE(kit.Install()) << "the scanner's image server did not start";
  kit.rig().PlaceFinger(false);
  void* handle = kit.Init();
  ASSERT_NE(handle, nullptr);
  const auto preview = [&](const char* which, const char* key) {
    Seen seen;
    StreamOutItsTimeout(handle, kFrozenTimeoutMs, kFingerTimeoutMs, seen);
    EXPECT_GT(seen.frames, 0) << which << " called back no frame of the empty sensor";
    EXPECT_FALSE(seen.taken.has_value()) << which << " flagged a finger on the empty sensor";
    RecordProperty(key, seen.frames);
  };
  preview("the first preview", "first_frames");
  preview("the next preview on the same session", "same_session_frames");
  EXPECT_EQ(QVS_Uninit(), QVS_OK);
  handle = kit.Init();
  ASSERT_NE(handle, nullptr);
  preview("the next preview on a new session", "new_session_frames");
  EXPECT_EQ(QVS_Uninit(), QVS_OK);
}

INSTANTIATE_TEST_SUITE_P(EveryModel, LivePaths, ::testing::ValuesIn(StreamingPaths()),
                         PathParamName);

}  // namespace
}  // namespace sensor::camera_module::hung_sensor_table

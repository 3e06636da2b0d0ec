// models_first_capture: how soon each model with a virtual scanner hands out
// a live finger, and how steadily its stream flags one that rests, on the
// rigs of the conformance table (their virtual scanners paint live noise: no
// two readouts of a finger alike).
//
//   models_first_capture [--reps R] [--frames N] [--timeout-ms T] [--model NAME]
//
// Per model and repetition, each measure on a fresh model object opened with
// the finger lifted, then a new print placed (a new generated print every
// time, so that no image repeats one handed out before in this process):
//   capture   CaptureImage until it returns 1: the wall time from the first
//             call;
//   flag      StartStreaming, then frames taken as the scanner API's stream
//             worker takes them (StreamFrameToHandOut, its pause when no
//             frame came) until one is flagged: the wall time from the start
//             and the frames handed out before the flagged one;
//   pace      the next N frames of that stream with the finger resting: the
//             share flagged, frames per second and the frame interval (a
//             stream that ends with its flagged frame, as the network
//             scanner's over HID does, has none);
//   readout   (models that do not stream) after that capture, with the
//             finger resting, the mean time of a finger test, which reads
//             one frame on these models: their frame interval;
//   auto      (models that capture automatically) StartAutoCapture where the
//             device has such a mode, then AutoCaptureToHandOut as the
//             scanner API's worker polls it, until a frame is captured.
// Each measure gives up after --timeout-ms (the pace after that and 100 ms a
// frame more): a model that never hands out the finger is counted as a miss,
// not waited for, and the row says what the first miss was. The table gives
// the median and the 90th percentile of the repetitions that succeeded. The
// adapter model (type 0) runs on the virtual adapter library.
//
// The network scanner runs twice: over HID (its device captures) and over
// HTTP (its image server streams frames to the host on loopback). The type-6
// model runs on real time and on the conformance table's pass clocks, on
// which a capture's empty polls wait for the model's acquisition thread
// instead of the clock (its wall times then count work, not the pacing).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scanner_api/conformance/fault_table.h"
#include "scanner_api/conformance/model_rig.h"
#include "scanner_api/conformance/type6_pass_clocks.h"
#include "scanner_api/core/capture_control.h"
#include "sensor/fingerprint_sensor.h"
#include "sensor/type32/velmora_net_sensor.h"
#include "sim/frame_pair/generated_print.h"

namespace {

using scanner_api::conformance::ModelProfile;
using Clock = std::chrono::steady_clock;

struct Options {
  int reps = 15;
  int frames = 100;
  int timeout_ms = 10'000;
  std::string model;  // empty: every model
};

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// One way of running a model: its profile, over which image path, on which clocks.
struct Variant {
  const ModelProfile* profile = nullptr;
  std::string label;
  bool http = false;         // the network scanner's images over HTTP
  bool pass_clocks = false;  // type 6 on the pass clocks
};

// The samples of one measure, and the repetitions that gave none.
struct Samples {
  std::vector<double> values;
  int misses = 0;
  std::string first_miss;  // what the first miss was

  void Miss(const std::string& what) {
    if (misses++ == 0) first_miss = what;
  }
  // The q-quantile (nearest rank) of the values; NaN without any.
  double Quantile(double q) const {
    if (values.empty()) return std::nan("");
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(sorted.size())));
    return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
  }
};

struct Results {
  Samples capture_ms;
  Samples flag_ms;
  Samples flag_frames;  // frames handed out before the flagged one
  Samples pace_share;   // percent of the frames flagged
  Samples pace_fps;
  Samples pace_interval_ms;
  Samples auto_ms;
  Samples readout_ms;  // one finger test (one readout), models that do not stream
  // Streams that ended with the frame flagged (the network scanner over HID: its device
  // captures, and the stream's last frame is that capture): no pace to measure.
  int ended_at_flag = 0;
  bool streams = false;
  bool automatic = false;
};

class Bench {
 public:
  Bench(const Variant& variant, const Options& options)
      : variant_(variant),
        options_(options),
        rig_(scanner_api::conformance::MakeModelRig(*variant.profile)) {}

  // False when the rig cannot open the model at all.
  bool Prepare() {
    if (!rig_) return false;
    if (variant_.pass_clocks) rig_->SetOpener(clocks_.Opener());
    if (variant_.http) {
      const uint16_t port = rig_->ServeImagesOverHttp();
      if (port == 0) return false;
      rig_->SetOpener([port](const sensor::registry::ModelDescriptor&,
                             const sensor::registry::ModelOpenOptions& options) {
        return std::make_unique<sensor::type32::CVelmoraNetSensor>(
            options.index, sensor::type32::NetSensorOptions{nullptr, options.clock, port});
      });
    }
    if (!OpenFresh()) return false;
    if (variant_.http) {
      const auto* net = dynamic_cast<sensor::type32::CVelmoraNetSensor*>(rig_->sensor());
      if (net == nullptr || !net->http_available()) return false;
    }
    results_.streams = variant_.profile->streams;
    results_.automatic = model().IsAutoCaptureSupported() != 0 &&
                         variant_.profile->model->capabilities.auto_capture_polling;
    rig_->Close();
    return true;
  }

  void Run() {
    for (int rep = 0; rep < options_.reps; ++rep) {
      MeasureCapture(rep);
      if (results_.streams) MeasureStream(rep);
      if (results_.automatic) MeasureAutomatic(rep);
    }
    rig_->PlaceFinger(false);
    rig_->Close();
  }

  const Results& results() const { return results_; }

 private:
  enum Measure : uint64_t { kCapture = 1, kStream = 2, kAutomatic = 3 };

  sensor::CFingerprintSensor& model() { return *rig_->sensor(); }

  // A fresh model object on the scanner, the finger lifted.
  bool OpenFresh() {
    rig_->PlaceFinger(false);
    if (!rig_->Open()) return false;
    if (variant_.pass_clocks) clocks_.CaptureOnThisThread();
    return true;
  }

  // Places a print no repetition of any measure showed before.
  bool PlaceNewPrint(Measure measure, int rep) {
    const uint64_t seed = 1'000 + measure * 100'000 + static_cast<uint64_t>(rep);
    const std::optional<sim::fingerprint::Impression> print = sim::frame_pair::GeneratedPrint(
        variant_.profile->print_width, variant_.profile->print_height, seed);
    if (!print) return false;
    rig_->ShowPrint(*print);
    return true;
  }

  void MeasureCapture(int rep) {
    Samples& out = results_.capture_ms;
    if (!OpenFresh()) return out.Miss("did not open");
    if (!PlaceNewPrint(kCapture, rep)) return out.Miss("no print");
    (void)model().SetTimeout(options_.timeout_ms);
    model().SetCaptureMode(sensor::kCaptureModeSingle);
    const auto start = Clock::now();
    int result = 0;
    while (MsSince(start) < options_.timeout_ms) {
      // Each try within what is left of the bound.
      const int left = options_.timeout_ms - static_cast<int>(MsSince(start));
      (void)model().SetTimeout(std::max(left, 1));
      uint8_t* image = nullptr;
      int width = 0, height = 0;
      result = model().CaptureImage(&image, &width, &height);
      if (result == 1) break;
    }
    const double took = MsSince(start);
    if (result == 1) {
      out.values.push_back(took);
      if (!results_.streams) MeasureReadout();
    } else {
      out.Miss("result " + std::to_string(result));
    }
    rig_->Close();
  }

  // A model without a stream reads one frame for its finger test: the time of one
  // readout, with the finger resting, stands for its frame interval.
  void MeasureReadout() {
    constexpr int kTests = 10;
    const auto start = Clock::now();
    for (int i = 0; i < kTests; ++i) (void)model().IsFingerOn();
    results_.readout_ms.values.push_back(MsSince(start) / kTests);
  }

  void MeasureStream(int rep) {
    if (!OpenFresh()) {
      results_.flag_ms.Miss("did not open");
      return;
    }
    if (!PlaceNewPrint(kStream, rep)) {
      results_.flag_ms.Miss("no print");
      return;
    }
    // The stream's own timeout ends a stream that never flags, should the bound not.
    (void)model().SetTimeout(options_.timeout_ms + options_.timeout_ms / 2 +
                             options_.frames * 1'000);
    model().SetCaptureMode(sensor::kCaptureModeStreaming);
    const auto start = Clock::now();
    const int started = model().StartStreaming();
    if (started != 1) {
      results_.flag_ms.Miss("StartStreaming " + std::to_string(started));
      rig_->Close();
      return;
    }
    int stop = 0;
    // The next frame the scanner API would hand its callback: 1 flagged, 0 not, -1 none
    // before `deadline` (or the stream stopped).
    const auto next = [&](Clock::time_point deadline) {
      while (stop == 0 && Clock::now() < deadline) {
        uint8_t* image = nullptr;
        int width = 0, height = 0, finger = 0, flag = 0;
        if (model().StreamFrameToHandOut(&image, nullptr, &width, &height, &finger, &flag, &stop) !=
            0) {
          return finger != 0 ? 1 : 0;
        }
        if (stop == 0) SleepMs(scanner_api::kNoFrameSleepMs);
      }
      return -1;
    };

    const auto flag_deadline = start + std::chrono::milliseconds(options_.timeout_ms);
    int before = 0, got = 0;
    while ((got = next(flag_deadline)) == 0) ++before;
    if (got == 1) {
      results_.flag_ms.values.push_back(MsSince(start));
      results_.flag_frames.values.push_back(before);
    } else {
      results_.flag_ms.Miss(std::string(stop != 0 ? "stream ended" : "no flag") + " after " +
                            std::to_string(before) + " frames");
    }

    if (got == 1 && stop != 0) {
      ++results_.ended_at_flag;
    } else if (got == 1) {
      const auto pace_start = Clock::now();
      // The bound, and 100 ms more a frame: a slow model's long stream is not a miss.
      const auto pace_deadline =
          pace_start + std::chrono::milliseconds(options_.timeout_ms + options_.frames * 100);
      int frames = 0, flagged = 0;
      while (frames < options_.frames) {
        const int frame = next(pace_deadline);
        if (frame < 0) break;
        ++frames;
        flagged += frame;
      }
      const double took = MsSince(pace_start);
      if (frames == options_.frames) {
        results_.pace_share.values.push_back(100.0 * flagged / frames);
        results_.pace_fps.values.push_back(frames * 1'000.0 / took);
        results_.pace_interval_ms.values.push_back(took / frames);
      } else {
        results_.pace_share.Miss("only " + std::to_string(frames) + " frames");
      }
    }
    model().ReleaseStreamBuffers();
    (void)model().StopStreaming(1);
    rig_->Close();
  }

  void MeasureAutomatic(int rep) {
    Samples& out = results_.auto_ms;
    if (!OpenFresh()) return out.Miss("did not open");
    if (!PlaceNewPrint(kAutomatic, rep)) return out.Miss("no print");
    const bool device_mode = variant_.profile->model->capabilities.device_auto_capture;
    model().SetCaptureMode(sensor::kCaptureModeAuto);
    const auto start = Clock::now();
    if (device_mode && model().StartAutoCapture() == 0) {
      (void)model().StopAutoCapture();
      rig_->Close();
      return out.Miss("StartAutoCapture refused");
    }
    const auto deadline = start + std::chrono::milliseconds(options_.timeout_ms);
    int done = 0;
    bool captured_one = false;
    while (done == 0 && Clock::now() < deadline) {
      uint8_t* image = nullptr;
      int width = 0, height = 0, captured = 0;
      if (model().AutoCaptureToHandOut(&image, &width, &height, &captured, &done) != 1) {
        SleepMs(scanner_api::kAutoPollFailedSleepMs);
        continue;
      }
      if (image == nullptr || width <= 0 || height <= 0) continue;
      if (captured == 0) {
        SleepMs(scanner_api::kAutoNotCapturedSleepMs);
        continue;
      }
      captured_one = true;
      break;
    }
    const double took = MsSince(start);
    if (device_mode) (void)model().StopAutoCapture();
    rig_->Close();
    if (captured_one) {
      out.values.push_back(took);
    } else {
      out.Miss(done != 0 ? "ended without a capture" : "no capture");
    }
  }

  const Variant variant_;
  const Options options_;
  const scanner_api::conformance::Type6PassClocks clocks_;
  std::unique_ptr<scanner_api::conformance::ModelRig> rig_;
  Results results_;
};

std::string LoadAverage() {
  std::FILE* file = std::fopen("/proc/loadavg", "r");
  if (file == nullptr) return "?";
  char line[128] = {};
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  if (!read) return "?";
  std::string text(line);
  // The three averages only.
  size_t end = 0;
  for (int field = 0; field < 3 && end != std::string::npos; ++field)
    end = text.find(' ', end + (field > 0 ? 1 : 0));
  return text.substr(0, end);
}

void PrintRow(const std::string& label, const char* measure, const Samples& s, int reps,
              const char* unit, const char* format) {
  char median[32] = "-", p90[32] = "-";
  if (!s.values.empty()) {
    std::snprintf(median, sizeof median, format, s.Quantile(0.5));
    std::snprintf(p90, sizeof p90, format, s.Quantile(0.9));
  }
  std::printf("%-13s %-16s %5zu/%-3d %10s %10s  %-6s %s\n", label.c_str(), measure, s.values.size(),
              reps, median, p90, unit, s.misses > 0 ? ("miss: " + s.first_miss).c_str() : "");
}

void PrintResults(const std::string& label, const Results& r, const Options& options) {
  const int reps = options.reps;
  PrintRow(label, "capture", r.capture_ms, reps, "ms", "%.1f");
  if (r.streams) {
    PrintRow(label, "first flag", r.flag_ms, reps, "ms", "%.1f");
    PrintRow(label, "frames before", r.flag_frames, reps, "frames", "%.0f");
    if (r.ended_at_flag > 0 && r.pace_share.values.empty()) {
      std::printf("%-13s %-16s %5d/%-3d  the stream ends with the frame flagged: no pace\n",
                  label.c_str(), "pace", r.ended_at_flag, reps);
    } else {
      const std::string pace = "pace " + std::to_string(options.frames) + " flagged";
      PrintRow(label, pace.c_str(), r.pace_share, reps, "%", "%.1f");
      PrintRow(label, "pace fps", r.pace_fps, reps, "fps", "%.1f");
      PrintRow(label, "frame interval", r.pace_interval_ms, reps, "ms", "%.1f");
    }
  }
  if (!r.streams) PrintRow(label, "finger test", r.readout_ms, reps, "ms", "%.2f");
  if (r.automatic) PrintRow(label, "auto capture", r.auto_ms, reps, "ms", "%.1f");
  std::fflush(stdout);
}

std::vector<Variant> Variants(const Options& options) {
  std::vector<Variant> variants;
  for (const ModelProfile& profile : scanner_api::conformance::Models()) {
    if (profile.model == nullptr || profile.print_width == 0) continue;  // no rig for it
    const std::string name(profile.name);
    if (!options.model.empty() && options.model != name) continue;
    if (name == "type32") {
      variants.push_back({&profile, "type32/hid", false, false});
      variants.push_back({&profile, "type32/http", true, false});
    } else if (name == "type6") {
      variants.push_back({&profile, "type6/real", false, false});
      variants.push_back({&profile, "type6/pass", false, true});
    } else {
      variants.push_back({&profile, name, false, false});
    }
  }
  return variants;
}

int Usage() {
  std::fprintf(stderr,
               "usage: models_first_capture [--reps R] [--frames N] [--timeout-ms T] "
               "[--model NAME]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--reps" && has_value) {
      options.reps = std::atoi(argv[++i]);
    } else if (arg == "--frames" && has_value) {
      options.frames = std::atoi(argv[++i]);
    } else if (arg == "--timeout-ms" && has_value) {
      options.timeout_ms = std::atoi(argv[++i]);
    } else if (arg == "--model" && has_value) {
      options.model = argv[++i];
    } else {
      return Usage();
    }
  }
  if (options.reps <= 0 || options.frames <= 0 || options.timeout_ms <= 0) return Usage();

  const std::vector<Variant> variants = Variants(options);
  if (variants.empty()) {
    std::fprintf(stderr, "no such model: %s\n", options.model.c_str());
    return 2;
  }
  std::printf("# reps %d, pace over %d frames, bound %d ms per measure; load at start %s\n",
              options.reps, options.frames, options.timeout_ms, LoadAverage().c_str());
  std::printf("%-13s %-16s %9s %10s %10s  %-6s %s\n", "model", "measure", "ok/reps", "median",
              "p90", "unit", "");
  int failed = 0;
  for (const Variant& variant : variants) {
    Bench bench(variant, options);
    if (!bench.Prepare()) {
      std::printf("%-13s the model did not open on its virtual scanner\n", variant.label.c_str());
      ++failed;
      continue;
    }
    bench.Run();
    PrintResults(variant.label, bench.results(), options);
  }
  std::printf("# load at end %s\n", LoadAverage().c_str());
  return failed == 0 ? 0 : 1;
}

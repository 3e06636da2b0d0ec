// virtual_print_captures: places every print file (binary PGM) of a folder
// on each model's virtual scanner, the way SimulatedScanners.present does,
// captures through the model and counts what came of it.
//
//   virtual_print_captures FOLDER [--model NAME] [--timeout-ms N] [--verbose]
//   virtual_print_captures FOLDER --print-test
//
// Per model: the captures, and the failures by what stopped them:
//   finger   the model never saw the finger (its finger test stayed 0 with
//            the print resting on the sensor) and the capture timed out;
//   timeout  the model saw the finger but no capture came within the timeout
//            (its quality or settling rules never let one through);
//   code N   the capture ended early with result N (a judgement of the
//            picture, a refused finger, ...).
// A captured image also reports its mean gray and the spread (standard
// deviation) of its grays, in --verbose. Every print file, and every image
// captured, must show a print to the hand-out memory (sensor/print_content.h):
// the least share of ridge blocks among them is reported, and the captures
// judged to show none are counted ("no print", which must stay 0).
//
// --print-test measures the print test's margin instead: the share of blocks
// with ridges (sensor/print_content.h) in every print file as it is, with its
// levels pressed into the top third (170 + v/3), its contrast times 0.3
// around its mean, and as a dry finger (faint, ridges broken in patches);
// then in the frames of every streaming model's empty sensor, and in a
// sensor's noise of sigma 6 at mid gray. A print needs 1 block in
// kPrintBlockShare: the least share of the prints and the greatest of the
// empty frames are printed against that bar.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "java/sim/pgm_print.h"
#include "scanner_api/conformance/fault_table.h"
#include "scanner_api/conformance/model_rig.h"
#include "scanner_api/conformance/type6_pass_clocks.h"
#include "sensor/fingerprint_sensor.h"
#include "sensor/print_content.h"

namespace {

using scanner_api::conformance::ModelProfile;

struct Options {
  std::string folder;
  std::string model;  // empty: every model with a virtual scanner on the bus
  int timeout_ms = 5000;
  bool verbose = false;
  bool print_test = false;
};

struct Tally {
  int prints = 0;
  int captured = 0;
  int no_finger = 0;
  int timed_out = 0;
  int no_print = 0;              // captures the hand-out memory takes for no print
  double least_ridge_share = 1;  // the least share of ridge blocks among the captures
  std::map<int, int> codes;
};

// The share of an image's blocks that span ridge and valley.
double RidgeShare(const uint8_t* image, int width, int height) {
  const sensor::PrintContent content = sensor::MeasurePrintContent(
      {image, static_cast<size_t>(width) * static_cast<size_t>(height)}, width, height);
  return content.blocks > 0 ? static_cast<double>(content.ridge_blocks) / content.blocks : 0;
}

std::vector<std::filesystem::path> PrintFiles(const std::string& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".pgm")
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

void Spread(const uint8_t* image, int width, int height, double* mean, double* deviation) {
  double sum = 0, squares = 0;
  const double n = static_cast<double>(width) * height;
  for (int i = 0; i < width * height; ++i) {
    sum += image[i];
    squares += static_cast<double>(image[i]) * image[i];
  }
  *mean = sum / n;
  *deviation = std::sqrt(std::max(squares / n - *mean * *mean, 0.0));
}

// Whether the model's finger test sees a finger while the print rests on the
// sensor (asked a few times: the finger comes down over some frames).
bool SeesFinger(sensor::CFingerprintSensor& model) {
  for (int i = 0; i < 10; ++i) {
    if (model.IsFingerOn() == 1) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

Tally RunModel(const ModelProfile& profile, const std::vector<std::filesystem::path>& files,
               const Options& options) {
  Tally tally;
  const scanner_api::conformance::Type6PassClocks clocks;
  auto rig = scanner_api::conformance::MakeModelRig(profile);
  if (profile.name == "type6") rig->SetOpener(clocks.Opener());
  rig->PlaceFinger(false);
  if (!rig->Open()) {
    std::fprintf(stderr, "%s: the model did not open\n", std::string(profile.name).c_str());
    return tally;
  }
  for (const auto& file : files) {
    auto print = kit_jni::PrintFromPgmFile(file.string());
    if (!print) {
      std::fprintf(stderr, "%s: not a print file\n", file.c_str());
      continue;
    }
    ++tally.prints;
    sensor::CFingerprintSensor* model = rig->sensor();
    model->SetTimeout(options.timeout_ms);
    rig->ShowPrint(*print);
    clocks.CaptureOnThisThread();
    uint8_t* image = nullptr;
    int width = 0, height = 0;
    const auto start = std::chrono::steady_clock::now();
    const int result = model->CaptureImage(&image, &width, &height);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    std::string what;
    if (result == 1) {
      ++tally.captured;
      double mean = 0, deviation = 0;
      if (image != nullptr && width > 0 && height > 0) {
        Spread(image, width, height, &mean, &deviation);
        tally.least_ridge_share =
            std::min(tally.least_ridge_share, RidgeShare(image, width, height));
        if (!sensor::ShowsAPrint({image, static_cast<size_t>(width) * height}, width, height))
          ++tally.no_print;
      }
      what = "captured, mean " + std::to_string(static_cast<int>(mean)) + ", spread " +
             std::to_string(static_cast<int>(deviation));
    } else if (took + 50 >= options.timeout_ms) {
      if (SeesFinger(*model)) {
        ++tally.timed_out;
        what = "timeout, finger seen";
      } else {
        ++tally.no_finger;
        what = "timeout, no finger seen";
      }
    } else {
      ++tally.codes[result];
      what = "result " + std::to_string(result);
    }
    if (options.verbose) {
      std::printf("  %-8s %-12s %5lld ms  %s\n", std::string(profile.name).c_str(),
                  file.filename().c_str(), static_cast<long long>(took), what.c_str());
      std::fflush(stdout);
    }
    rig->PlaceFinger(false);
  }
  rig->Close();
  return tally;
}

using Pixels = std::vector<uint8_t>;

Pixels Pressed(Pixels p) {
  for (uint8_t& v : p) v = static_cast<uint8_t>(170 + v / 3);
  return p;
}

Pixels LowContrast(Pixels p) {
  double mean = 0;
  for (uint8_t v : p) mean += v;
  mean /= std::max<size_t>(p.size(), 1);
  for (uint8_t& v : p) v = static_cast<uint8_t>(std::lround(mean + 0.3 * (v - mean)));
  return p;
}

// A dry finger: faint (its levels pressed into the top third), and its ridges broken where a
// patch of skin did not touch (4 x 4 patches, about 4 in 10, chosen by a fixed seed).
Pixels Dry(Pixels p, int width) {
  p = Pressed(std::move(p));
  std::mt19937 random(7);
  const int height = static_cast<int>(p.size()) / width;
  for (int y = 0; y < height; y += 4) {
    for (int x = 0; x < width; x += 4) {
      if (random() % 10 >= 4) continue;
      for (int dy = 0; dy < 4 && y + dy < height; ++dy)
        for (int dx = 0; dx < 4 && x + dx < width; ++dx) p[(y + dy) * width + x + dx] = 255;
    }
  }
  return p;
}

double Share(const Pixels& p, int width, int height) { return RidgeShare(p.data(), width, height); }

struct Extremes {
  double least = 1, most = 0;
  int below_bar = 0, images = 0;
  std::string least_name, most_name;
  void Add(double share, const std::string& name) {
    ++images;
    if (share * sensor::kPrintBlockShare < 1) ++below_bar;
    if (share < least) least = share, least_name = name;
    if (share > most) most = share, most_name = name;
  }
};

void PrintExtremes(const char* what, const Extremes& e) {
  std::printf("%-34s %5d %9d %8.1f %8.1f  %s / %s\n", what, e.images, e.below_bar, 100 * e.least,
              100 * e.most, e.least_name.c_str(), e.most_name.c_str());
}

// The frames of the model's empty sensor, streamed.
Extremes EmptySensorShares(const ModelProfile& profile, int frames) {
  Extremes e;
  const scanner_api::conformance::Type6PassClocks clocks;
  auto rig = scanner_api::conformance::MakeModelRig(profile);
  rig->SetOpener(clocks.Opener());
  rig->PlaceFinger(false);
  if (!rig->Open()) return e;
  clocks.CaptureOnThisThread();
  sensor::CFingerprintSensor& model = *rig->sensor();
  model.SetTimeout(0);
  model.SetCaptureMode(sensor::kCaptureModeStreaming);
  if (model.StartStreaming() == 1) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int stop = 0;
    while (e.images < frames && stop == 0 && std::chrono::steady_clock::now() < give_up) {
      uint8_t* image = nullptr;
      int width = 0, height = 0, finger = 0, flag = 0;
      if (model.GetNextFrame(&image, nullptr, &width, &height, &finger, &flag, &stop, nullptr) !=
              1 ||
          image == nullptr || width <= 0 || height <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      e.Add(RidgeShare(image, width, height), "frame " + std::to_string(e.images + 1));
    }
    model.ReleaseStreamBuffers();
    (void)model.StopStreaming(1);
  }
  rig->Close();
  return e;
}

int PrintTest(const std::vector<std::filesystem::path>& files) {
  Extremes as_is, pressed, low, dry;
  for (const auto& file : files) {
    const auto print = kit_jni::PrintFromPgmFile(file.string());
    if (!print) continue;
    const Pixels& cells = print->image.cells();
    const int w = print->image.width(), h = print->image.height();
    const std::string name = file.filename().string();
    as_is.Add(Share(cells, w, h), name);
    pressed.Add(Share(Pressed(cells), w, h), name);
    low.Add(Share(LowContrast(cells), w, h), name);
    dry.Add(Share(Dry(cells, w), w, h), name);
  }
  std::printf("a print needs %.1f %% of its blocks with ridges\n\n",
              100.0 / sensor::kPrintBlockShare);
  std::printf("%-34s %5s %9s %8s %8s  least / most\n", "images", "count", "no print", "least%",
              "most%");
  PrintExtremes("print files as they are", as_is);
  PrintExtremes("levels pressed (170 + v/3)", pressed);
  PrintExtremes("contrast x0.3", low);
  PrintExtremes("dry finger", dry);
  for (const ModelProfile& profile : scanner_api::conformance::Models()) {
    if (profile.simulator.empty() || !profile.streams) continue;
    PrintExtremes(("empty sensor, " + std::string(profile.name)).c_str(),
                  EmptySensorShares(profile, 20));
  }
  Extremes noise;
  std::mt19937 random(11);
  std::normal_distribution<double> sigma6(128, 6);
  for (int k = 0; k < 20; ++k) {
    Pixels p(320 * 480);
    for (uint8_t& v : p)
      v = static_cast<uint8_t>(std::clamp(std::lround(sigma6(random)), 0L, 255L));
    noise.Add(Share(p, 320, 480), "frame " + std::to_string(k + 1));
  }
  PrintExtremes("noise, sigma 6 at mid gray", noise);
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: virtual_print_captures FOLDER [--model NAME] [--timeout-ms N] "
               "[--verbose]\n"
               "       virtual_print_captures FOLDER --print-test\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--model" && i + 1 < argc) {
      options.model = argv[++i];
    } else if (arg == "--timeout-ms" && i + 1 < argc) {
      options.timeout_ms = std::atoi(argv[++i]);
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--print-test") {
      options.print_test = true;
    } else if (options.folder.empty() && arg.rfind("--", 0) != 0) {
      options.folder = arg;
    } else {
      return Usage();
    }
  }
  if (options.folder.empty() || options.timeout_ms <= 0) return Usage();
  std::vector<std::filesystem::path> files;
  try {
    files = PrintFiles(options.folder);
  } catch (const std::filesystem::filesystem_error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  if (options.print_test) return PrintTest(files);
  // The print files themselves, as the hand-out memory sees them.
  double least_share = 1;
  int files_without_print = 0;
  std::string least_file;
  for (const auto& file : files) {
    const auto print = kit_jni::PrintFromPgmFile(file.string());
    if (!print) continue;
    const auto& cells = print->image.cells();
    const int w = print->image.width(), h = print->image.height();
    const double share = RidgeShare(cells.data(), w, h);
    if (share < least_share) {
      least_share = share;
      least_file = file.filename().string();
    }
    if (!sensor::ShowsAPrint(cells, w, h)) ++files_without_print;
  }
  std::printf("print files: %zu, taken for no print: %d, least ridge share %.1f %% (%s)\n\n",
              files.size(), files_without_print, 100 * least_share, least_file.c_str());
  std::printf("%-8s %6s %8s %9s %8s %8s %7s  other results\n", "model", "prints", "captured",
              "no finger", "timeout", "no print", "ridge%");
  for (const ModelProfile& profile : scanner_api::conformance::Models()) {
    if (profile.simulator.empty()) continue;  // no virtual scanner on the bus
    if (!options.model.empty() && profile.name != options.model) continue;
    const Tally t = RunModel(profile, files, options);
    std::string others;
    for (const auto& [code, count] : t.codes)
      others += std::to_string(count) + " x " + std::to_string(code) + "  ";
    std::printf("%-8s %6d %8d %9d %8d %8d %7.1f  %s\n", std::string(profile.name).c_str(), t.prints,
                t.captured, t.no_finger, t.timed_out, t.no_print, 100 * t.least_ridge_share,
                others.c_str());
    std::fflush(stdout);
  }
  return 0;
}

// print_likeness FOLDER...: the two measures of a finished print (imaging/picture_check.h:
// neighbour likeness and ridge flow) on the images every model hands out, for the least a
// model's print check may ask of each.
//
// For each model of the fault table: every gray image of the folders (PGM or BMP), placed centre
// on centre on the print its virtual scanner shows, and generated prints, captured as single
// images (a capture that finds no finger within 3 s counts as failed); then, with a finger on the
// platen, frames of nonsense alike from row to row, streamed (models with a streaming mode) or
// captured. Prints each measure's range over the real and the generated captures, over every
// image handed out on nonsense (finger or not), and over those handed out as a finger.
//
// PRINT_LIKENESS_MODEL=typeN measures one model only (to run models side by side);
// PRINT_LIKENESS_DUMP=FOLDER writes every measured image there as a PGM file. The data sets'
// images stay outside the tree, and so do the dumped captures of them.
#include <fcntl.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/fp_eval/gray_image_file.h"
#include "imaging/picture_check.h"
#include "platform/owned_place.h"
#include "platform/usb/fault_rule.h"
#include "scanner_api/conformance/fault_table.h"
#include "scanner_api/conformance/model_rig.h"
#include "sim/fingerprint/grid.h"
#include "sim/fingerprint/pgm.h"
#include "sim/frame_pair/generated_print.h"

namespace {

namespace conformance = scanner_api::conformance;
namespace fp = sim::fingerprint;

constexpr int kTimeoutMs = 3'000;
constexpr int kGeneratedPrints = 20;
constexpr int kNonsenseFrames = 40;
constexpr int kRidgeLevel = 200;  // darker: a ridge
constexpr int kContactReach = 6;  // the skin reaches this far from a ridge

struct Range {
  int64_t least = INT64_MAX, most = INT64_MIN;
  int count = 0;
  std::string least_what, most_what;
  void Add(int64_t v, const std::string& what) {
    ++count;
    if (v < least) least = v, least_what = what;
    if (v > most) most = v, most_what = what;
  }
  std::string Text() const {
    if (count == 0) return "none";
    return std::to_string(least) + " .. " + std::to_string(most) + " over " +
           std::to_string(count) + " (least " + least_what + ", most " + most_what + ")";
  }
};

fp::Impression Placed(const fp_eval::GrayImage& image, int width, int height) {
  fp::GrayImage gray(image.width, image.height);
  gray.cells().assign(image.pixels.begin(), image.pixels.end());
  fp::Impression print;
  print.image = fp::Centred(gray, width, height, static_cast<unsigned char>(255));
  print.contact = fp::Grid<uint8_t>(width, height, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      bool near = false;
      for (int dy = -kContactReach; dy <= kContactReach && !near; ++dy)
        for (int dx = -kContactReach; dx <= kContactReach && !near; ++dx)
          near = print.image.Get(x + dx, y + dy, 255) < kRidgeLevel;
      print.contact.at(x, y) = near ? 1 : 0;
    }
  return print;
}

// Where each measured image goes as a PGM file (PRINT_LIKENESS_DUMP), to try measures on;
// -1 when none is named or the one named is refused. The folder may be named in a shared
// place: it is taken only when it is ours alone (made owner-only when missing), and each
// image is written into it without following a link another user could have made or
// waiting on a named pipe.
int DumpFolder() {
  static const platform::OwnedOpen folder = [] {
    const char* name = std::getenv("PRINT_LIKENESS_DUMP");
    if (name == nullptr || *name == '\0') return platform::OwnedOpen{};
    platform::OwnedOpen opened = platform::OpenOwnOutputFolder(AT_FDCWD, name);
    if (!opened.ok()) {
      std::fprintf(stderr, "print_likeness: dump folder %s refused: %s\n", name,
                   opened.refusal.c_str());
    }
    return opened;
  }();
  return folder.ok() ? folder.descriptor.get() : -1;
}

void Dump(const uint8_t* image, int width, int height, const std::string& what) {
  static int count = 0;
  const int folder = DumpFolder();
  if (folder < 0) return;
  std::string name = what;
  for (char& c : name)
    if (c == '/' || c == ' ') c = '_';
  name = std::to_string(count++) + "_" + name + ".pgm";
  fp::GrayImage gray(width, height);
  std::copy_n(image, static_cast<size_t>(width) * height, gray.cells().begin());
  const std::string failure =
      platform::WriteOwnFile(folder, name.c_str(), fp::EncodePgm(gray), 0666);
  if (!failure.empty())
    std::fprintf(stderr, "print_likeness: %s not written: %s\n", name.c_str(), failure.c_str());
}

// Both measures of the images of one kind, and the ridge flow of those whose neighbours pass.
struct Measures {
  Range likeness, flow, flow_of_alike;
  void Add(const uint8_t* image, int width, int height, const std::string& what) {
    Dump(image, width, height, what);
    const int64_t l = sensor::imaging::NeighbourLikenessPercent(image, width, height);
    const int64_t f = sensor::imaging::RidgeFlowPercent(image, width, height);
    likeness.Add(l, what);
    flow.Add(f, what);
    if (l >= sensor::imaging::kLeastPrintLikenessPercent) flow_of_alike.Add(f, what);
  }
  std::string Text() const {
    return "\n    neighbour likeness " + likeness.Text() + "\n    ridge flow " + flow.Text() +
           "\n    ridge flow where the neighbours pass " + flow_of_alike.Text();
  }
};

// One capture of `print`; the likeness of its image, or nothing when it failed.
bool Capture(conformance::ModelRig& rig, const fp::Impression& print, Measures& m,
             const std::string& what) {
  rig.PlaceFinger(false);
  rig.ShowPrint(print);
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  if (rig.sensor()->SetTimeout(kTimeoutMs) != 0) return false;
  if (rig.sensor()->CaptureImage(&image, &width, &height) != 1 || image == nullptr) return false;
  m.Add(image, width, height, what);
  return true;
}

void Nonsense(const conformance::ModelProfile& model, conformance::ModelRig& rig,
              platform::usb::GarbageShape shape, const char* what, Measures& all,
              Measures& fingers) {
  platform::usb::FaultRule rule = platform::usb::FaultRule::ShapedGarbage(
      platform::usb::FaultRule::OnBulk(model.image_endpoint, platform::usb::FaultKind::kGarbage),
      shape, static_cast<size_t>(model.image_row_bytes));
  rule.times = -1;
  rig.PlaceFinger(true);
  if (!rig.InjectFault(rule)) return;
  sensor::CFingerprintSensor& m = *rig.sensor();
  (void)m.SetTimeout(kTimeoutMs);
  if (model.streams && m.StartStreaming() == 1) {
    int frames = 0;
    for (int step = 0; frames < kNonsenseFrames && step < 100'000; ++step) {
      uint8_t* image = nullptr;
      int width = 0, height = 0, finger = 0, flag = 0, stop = 0;
      if (m.GetNextFrame(&image, nullptr, &width, &height, &finger, &flag, &stop, nullptr) == 1 &&
          image != nullptr) {
        ++frames;
        all.Add(image, width, height, what);
        if (finger != 0) fingers.Add(image, width, height, what);
      }
      if (stop != 0) break;
    }
    (void)m.StopStreaming(0);
  } else {
    uint8_t* image = nullptr;
    int width = 0, height = 0;
    (void)m.SetTimeout(3000);
    if (m.CaptureImage(&image, &width, &height) == 1 && image != nullptr) {
      all.Add(image, width, height, what);
      fingers.Add(image, width, height, what);
    }
  }
  rig.ClearFaults();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(argv[i], ec)) {
      const std::string ext = entry.path().extension().string();
      if (ext == ".pgm" || ext == ".bmp") files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<fp_eval::GrayImage> real;
  std::vector<std::string> names;
  for (const std::string& f : files) {
    if (auto image = fp_eval::ReadGrayImage(f)) {
      real.push_back(std::move(*image));
      names.push_back(std::filesystem::path(f).parent_path().filename().string() + "/" +
                      std::filesystem::path(f).filename().string());
    }
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("%zu real prints\n", real.size());
  // One model only (its registry name), to run the models side by side.
  const char* only = std::getenv("PRINT_LIKENESS_MODEL");
  for (const conformance::ModelProfile& model : conformance::Models()) {
    if (model.print_width <= 0) continue;
    if (only != nullptr && model.name != only) continue;
    auto rig = conformance::MakeModelRig(model);
    if (!rig->Open()) {
      std::printf("%s: does not open\n", std::string(model.name).c_str());
      continue;
    }
    Measures real_range, generated_range, nonsense, nonsense_fingers;
    int real_failed = 0, generated_failed = 0;
    for (size_t i = 0; i < real.size(); ++i) {
      std::fprintf(stderr, "%s %s\n", std::string(model.name).c_str(), names[i].c_str());
      if (!Capture(*rig, Placed(real[i], model.print_width, model.print_height), real_range,
                   names[i]))
        ++real_failed;
    }
    for (int seed = 1; seed <= kGeneratedPrints; ++seed) {
      const auto print = sim::frame_pair::GeneratedPrint(model.print_width, model.print_height,
                                                         static_cast<uint64_t>(seed));
      if (!print || !Capture(*rig, *print, generated_range, "seed " + std::to_string(seed)))
        ++generated_failed;
    }
    if (model.image_row_bytes > 0) {
      const struct {
        platform::usb::GarbageShape shape;
        const char* what;
      } shapes[] = {{platform::usb::GarbageShape::kStuckRow, "stuck line"},
                    {platform::usb::GarbageShape::kRowsTwice, "rows twice"},
                    {platform::usb::GarbageShape::kBlurred, "blurred noise"},
                    {platform::usb::GarbageShape::kScattered, "scattered noise"}};
      for (const auto& shape : shapes)
        Nonsense(model, *rig, shape.shape, shape.what, nonsense, nonsense_fingers);
    }
    std::printf(
        "%s\n  real (%d failed):%s\n  generated (%d failed):%s\n  nonsense, every image:%s\n"
        "  nonsense, as a finger:%s\n",
        std::string(model.name).c_str(), real_failed, real_range.Text().c_str(), generated_failed,
        generated_range.Text().c_str(), nonsense.Text().c_str(), nonsense_fingers.Text().c_str());
    rig->Close();
  }
  return 0;
}

// fpgen: writes a set of synthetic fingerprints for evaluation programs.
//
//   fpgen --out DIR [--fingers 10] [--impressions 8] [--width 400]
//         [--height 480] [--seed 1] [--variation 1] [--class CLASS]
//         [--preset clean]
//
// For finger f and impression i it writes DIR/f_i.pgm (8-bit binary PGM,
// 500 dpi) and DIR/f_i.txt (ground-truth minutiae, "x y angle type" per
// line). Numbering starts at 1. The same arguments give the same files. The
// preset (pristine, clean, realistic, dry, wet, poor) sets the skin and
// scanner conditions; the default, clean, keeps the plain impressions that
// demonstrations rely on.
//
// DIR may lie in a place other users share (the temporary folder): it is
// used only when it is a folder of this user that no one else may write to
// (the user's private group aside), and made owner-only when missing. Its
// way is walked as the kit's shared opener walks it (platform/owned_place.h):
// from the working folder when relative, a link followed only where only
// root or the user could have made it. Each file is written into the opened
// folder without following a link another user could have made or waiting
// on a named pipe; a file found under its name is replaced only when it is a
// regular file of this user. What is refused is said in one line and the
// exit status is 1. fpgen deletes nothing.
#include <fcntl.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/owned_place.h"
#include "sim/fingerprint/fingerprint_generator.h"
#include "sim/fingerprint/ground_truth_file.h"
#include "sim/fingerprint/pgm.h"

namespace {

using sim::fingerprint::FingerClass;
using sim::fingerprint::FingerprintGenerator;
using sim::fingerprint::GeneratorSettings;
using sim::fingerprint::ImpressionPreset;

constexpr int kMaxFingers = 100000;
constexpr int kMaxImpressions = 1000;
// Stream offset keeping impression seeds apart from finger seeds.
constexpr uint64_t kImpressionStream = 1ull << 32;

struct Options {
  std::string out;
  int fingers = 10;
  int impressions = 8;
  GeneratorSettings settings;
  uint64_t seed = 1;
  double variation = 1.0;
  std::optional<FingerClass> finger_class;
  ImpressionPreset preset = ImpressionPreset::kClean;
};

template <typename T>
bool ParseValue(std::string_view text, T& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

int Usage(const char* message) {
  std::fprintf(stderr,
               "fpgen: %s\nusage: fpgen --out DIR [--fingers N] [--impressions M] [--width W] "
               "[--height H] [--seed S] [--variation 0..1] "
               "[--class arch|tented_arch|left_loop|right_loop|whorl] "
               "[--preset pristine|clean|realistic|dry|wet|poor]\n",
               message);
  return 2;
}

// Returns an error message, empty on success.
std::string ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) return "missing value after " + std::string(flag);
    const std::string_view value = argv[++i];
    bool ok = true;
    if (flag == "--out") {
      o.out = value;
    } else if (flag == "--fingers") {
      ok = ParseValue(value, o.fingers) && o.fingers >= 1 && o.fingers <= kMaxFingers;
    } else if (flag == "--impressions") {
      ok = ParseValue(value, o.impressions) && o.impressions >= 1 &&
           o.impressions <= kMaxImpressions;
    } else if (flag == "--width") {
      ok = ParseValue(value, o.settings.width);
    } else if (flag == "--height") {
      ok = ParseValue(value, o.settings.height);
    } else if (flag == "--seed") {
      ok = ParseValue(value, o.seed);
    } else if (flag == "--variation") {
      ok = ParseValue(value, o.variation) && o.variation >= 0 && o.variation <= 1;
    } else if (flag == "--class") {
      o.finger_class = sim::fingerprint::ParseFingerClass(value);
      ok = o.finger_class.has_value();
    } else if (flag == "--preset") {
      const auto preset = sim::fingerprint::ParseImpressionPreset(value);
      ok = preset.has_value();
      if (ok) o.preset = *preset;
    } else {
      return "unknown option " + std::string(flag);
    }
    if (!ok) return "bad value for " + std::string(flag) + ": " + std::string(value);
  }
  if (o.out.empty()) return "--out is required";
  return {};
}

// The rights fopen gave the files; the folder, when fpgen makes it, is
// owner-only.
constexpr mode_t kFileRights = 0666;

// Both files of one impression in the output folder; false (and the reason
// said) when one is not written.
bool WriteImpression(int folder, const std::string& out, const std::string& stem,
                     const sim::fingerprint::Impression& impression) {
  const std::string truth = sim::fingerprint::FormatGroundTruth(impression.minutiae);
  const std::vector<uint8_t> image = sim::fingerprint::EncodePgm(impression.image);
  const struct {
    std::string name;
    std::span<const uint8_t> bytes;
  } files[] = {
      {stem + ".pgm", image},
      {stem + ".txt", {reinterpret_cast<const uint8_t*>(truth.data()), truth.size()}},
  };
  for (const auto& file : files) {
    const std::string failure =
        platform::WriteOwnFile(folder, file.name.c_str(), file.bytes, kFileRights);
    if (!failure.empty()) {
      std::fprintf(stderr, "fpgen: %s/%s not written: %s\n", out.c_str(), file.name.c_str(),
                   failure.c_str());
      return false;
    }
  }
  return true;
}

int Generate(const FingerprintGenerator& generator, const Options& o, int folder) {
  using sim::fingerprint::Random;
  for (int f = 1; f <= o.fingers; ++f) {
    const uint64_t finger_seed = Random::DeriveSeed(o.seed, static_cast<uint64_t>(f));
    const auto master = generator.Master(finger_seed, o.finger_class);
    for (int i = 1; i <= o.impressions; ++i) {
      const uint64_t seed = Random::DeriveSeed(finger_seed, kImpressionStream + i);
      Random random(seed);
      const auto params = generator.RandomImpressionParams(master, o.variation, random, o.preset);
      if (!params.ok()) return Usage(params.error().c_str());
      const auto impression = generator.Impress(master, params.value(), seed);
      if (!impression.ok()) return Usage(impression.error().c_str());
      const std::string stem = std::to_string(f) + "_" + std::to_string(i);
      if (!WriteImpression(folder, o.out, stem, impression.value())) return 1;
    }
    std::printf(
        "finger %d: %s, %zu minutiae on the master\n", f,
        std::string(sim::fingerprint::FingerClassName(master.orientation.finger_class())).c_str(),
        master.minutiae.size());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::printf(
        "fpgen --out DIR [--fingers 10] [--impressions 8] [--width 400] [--height 480]\n"
        "      [--seed 1] [--variation 0..1] [--class "
        "arch|tented_arch|left_loop|right_loop|whorl]\n"
        "      [--preset pristine|clean|realistic|dry|wet|poor]   (default clean)\n"
        "Writes DIR/<finger>_<impression>.pgm (500 dpi, 8-bit) and .txt ground truth\n"
        "(x y angle type per line, angle in degrees counter-clockwise as viewed).\n");
    return 0;
  }
  Options options;
  if (std::string problem = ParseOptions(argc, argv, options); !problem.empty()) {
    return Usage(problem.c_str());
  }
  const auto generator = FingerprintGenerator::Create(options.settings);
  if (!generator.ok()) return Usage(generator.error().c_str());
  const platform::OwnedOpen folder = platform::OpenOwnOutputFolder(AT_FDCWD, options.out);
  if (!folder.ok()) {
    std::fprintf(stderr, "fpgen: output folder %s refused: %s\n", options.out.c_str(),
                 folder.refusal.c_str());
    return 1;
  }
  return Generate(generator.value(), options, folder.descriptor.get());
}

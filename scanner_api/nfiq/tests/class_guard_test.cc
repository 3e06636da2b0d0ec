// Regression guard of the stand-in's classes: a few real prints (the WSQ
// codec's sample images, read in place) and synthetic impressions whose
// classes are pinned. A change of the feature stage, the block map or the
// network's weights that moves any of them must be a deliberate one: refit
// with bench/nfiq_train, check the figures on the dev sets, then update the
// table.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/wsq/testing/pgm_file.h"
#include "scanner_api/nfiq/nfiq_estimator.h"
#include "scanner_api/nfiq/tests/synthetic_prints.h"

namespace scanner_api::nfiq {
namespace {

struct PinnedClass {
  const char* source;  // as Load takes it
  int nfiqClass;
};

// Only the central `keep` share of each side shows the print; the rest is
// paper: a finger barely placed.
void KeepCentre(testing::GrayPrint* print, double keep) {
  const int x0 = static_cast<int>(print->width * (1 - keep) / 2);
  const int y0 = static_cast<int>(print->height * (1 - keep) / 2);
  for (int y = 0; y < print->height; ++y) {
    for (int x = 0; x < print->width; ++x) {
      const bool inside = x >= x0 && x < print->width - x0 && y >= y0 && y < print->height - y0;
      if (!inside) print->pixels[static_cast<size_t>(y) * print->width + x] = 230;
    }
  }
}

// Ridges at a quarter of their contrast around light gray: a dry finger.
void Fade(testing::GrayPrint* print) {
  for (uint8_t& v : print->pixels) v = static_cast<uint8_t>(150 + v / 4);
}

// Generating a print costs far more than rating it: each one made is kept
// for the variants of it.
using MadePrints = std::map<std::string, testing::GrayPrint>;

// "file.pgm" of the WSQ samples, or "seed/preset" of a synthetic print,
// optionally followed by ":patch", ":speck" (a smaller patch) or ":faint".
testing::GrayPrint Load(const std::string& source, MadePrints* made) {
  const size_t colon = source.find(':');
  const std::string base = source.substr(0, colon);
  testing::GrayPrint print;
  if (base.ends_with(".pgm")) {
    const auto image = platform::wsq::testing::ReadPgm(std::filesystem::path(KIT_SOURCE_DIR) /
                                                       "platform/wsq/tests/data" / base);
    if (!image) return {};
    print = {image->pixels, image->width, image->height};
  } else {
    auto it = made->find(base);
    if (it == made->end()) {
      const size_t slash = base.find('/');
      it = made->emplace(base, testing::SyntheticPrint(std::stoull(base.substr(0, slash)),
                                                       base.substr(slash + 1)))
               .first;
    }
    print = it->second;
  }
  const std::string change = colon == std::string::npos ? "" : source.substr(colon + 1);
  if (change == "patch") KeepCentre(&print, 0.35);
  if (change == "speck") KeepCentre(&print, 0.22);
  if (change == "faint") Fade(&print);
  return print;
}

TEST(NfiqClassGuardTest, PinnedPrintsKeepTheirClasses) {
  const PinnedClass pinned[] = {
      {"nist_crop_257x363.pgm", 1},
      {"nist_512x512.decoded.pgm", 1},
      {"1/clean", 1},
      {"nist_crop_257x363_0.75bpp.decoded.pgm", 2},
      {"nist_crop_257x363.pgm:faint", 3},
      {"1/poor", 3},
      {"1/clean:patch", 3},
      {"nist_crop_257x363.pgm:patch", 4},
      {"1/poor:patch", 4},
      {"1/clean:speck", 5},
      {"1/poor:speck", 5},
  };
  MadePrints made;
  for (const PinnedClass& p : pinned) {
    const testing::GrayPrint print = Load(p.source, &made);
    ASSERT_FALSE(print.pixels.empty()) << p.source;
    const NfiqResult result = RunNfiq(print.pixels.data(), print.width, print.height);
    EXPECT_EQ(result.status, 0) << p.source;
    EXPECT_EQ(result.nfiqClass, p.nfiqClass) << p.source;
  }
}

}  // namespace
}  // namespace scanner_api::nfiq

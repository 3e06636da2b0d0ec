// A finger shown by the virtual type-5 scanner comes back through the
// model's geometry (transpose, centred crop, bicubic resize to 352 x 496,
// the 320 x 480 cut) as the print it was made from: its extracted template
// verifies against the source impression's and not against another finger.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "engine/core/minutia_set.h"
#include "engine/core/row_image.h"
#include "engine/extract/extract_features.h"
#include "engine/match/match_policy.h"
#include "engine/match/match_workspace.h"
#include "engine/match/minutia_matcher.h"
#include "platform/testing/fake_clock.h"
#include "platform/usb/simulated_bus.h"
#include "scanner_api/presets/extraction_presets.h"
#include "sim/frame_pair/generated_print.h"
#include "sim/type5/type5_device.h"

namespace sim::type5 {
namespace {

using Bytes = std::vector<uint8_t>;
using sim::fingerprint::GrayImage;

// Each generated print goes two ways: straight to the extractor as the source template, and
// through a simulated device, the test's own geometry and the same extractor as the read-back
// template. One matcher scores each read-back against all the sources, for two EEPROM images: 18
// scores, 6 for the same finger and 12 for different ones. The crop applied to a frame must come
// from the EEPROM image the device was given, or the two geometries disagree.
constexpr int kDefaultLevel = 4;  // the matcher's default security level
constexpr int kVariant = 3;       // extraction of file images

// --- The model's geometry, written plainly for the test ---

// 896 x 432 rows become 432 x 896: new (row i, column c) = old (row c, column i).
GrayImage Transpose(const Bytes& frame) {
  // Width comes first, so this is 432 wide and 896 high; the index c * kRawWidth + i walks along
  // the 896-byte row c of the frame.
  GrayImage t(kRawHeight, kRawWidth);
  for (int i = 0; i < kRawWidth; ++i)
    for (int c = 0; c < kRawHeight; ++c) t.at(c, i) = frame[static_cast<size_t>(c) * kRawWidth + i];
  return t;
}

// Takes a w x h window; an odd leftover pixel falls to the right or bottom. A 390 x 852 window of
// 432 x 896 starts at left 21, top 22. The window must fit in the source, since the offsets are
// not clamped.
GrayImage CropCentre(const GrayImage& src, int w, int h) {
  GrayImage out(w, h);
  const int top = (src.height() - h) / 2, left = (src.width() - w) / 2;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out.at(x, y) = src.at(left + x, top + y);
  return out;
}

// Interpolates between p1 (t = 0) and p2 (t = 1) with the Catmull-Rom cubic; p0 and p3 only shape
// the slopes. Four equal samples give that same value for every t.
double Cubic(double p0, double p1, double p2, double p3, double t) {
  return p1 +
         0.5 * t * (p2 - p0 + t * (2 * p0 - 5 * p1 + 4 * p2 - p3 + t * (3 * (p1 - p2) + p3 - p0)));
}

// Destination pixel j samples the source at j x (source size / destination size).
GrayImage ResizeBicubic(const GrayImage& src, int w, int h) {
  GrayImage out(w, h);
  // For a 390-wide crop and a 352-wide result sx is about 1.108, so column 100 reads at 110.8: ix
  // 110, weight 0.8.
  const double sx = double(src.width()) / w, sy = double(src.height()) / h;
  const auto at = [&](int x, int y) {
    // The cubic reaches one pixel before its cell and two after the cell's start, so coordinates
    // outside the image repeat the edge pixel.
    return double(src.at(std::clamp(x, 0, src.width() - 1), std::clamp(y, 0, src.height() - 1)));
  };
  for (int j = 0; j < h; ++j) {
    const double fy = j * sy;
    const int iy = static_cast<int>(fy);
    for (int i = 0; i < w; ++i) {
      const double fx = i * sx;
      const int ix = static_cast<int>(fx);
      double col[4];
      for (int k = 0; k < 4; ++k)
        col[k] = Cubic(at(ix - 1 + k, iy - 1), at(ix - 1 + k, iy), at(ix - 1 + k, iy + 1),
                       at(ix - 1 + k, iy + 2), fy - iy);
      // The cubic can overshoot its samples at sharp ridges, so without the clamp the cast to a
      // byte could go out of range.
      out.at(i, j) = static_cast<uint8_t>(
          std::clamp(Cubic(col[0], col[1], col[2], col[3], fx - ix), 0.0, 255.0));
    }
  }
  return out;
}

// The finished image the model would cut, contrast stretched.
GrayImage OutputImage(const Bytes& frame, CropSize crop) {
  const GrayImage work =
      ResizeBicubic(CropCentre(Transpose(frame), crop.width, crop.height), kWorkWidth, kWorkHeight);
  GrayImage out(kOutputWidth, kOutputHeight);
  int lo = 255, hi = 0;
  for (int y = 0; y < kOutputHeight; ++y)
    for (int x = 0; x < kOutputWidth; ++x) {
      const int v = work.at(x + kOutputLeft, y + kOutputTop);
      out.at(x, y) = static_cast<uint8_t>(v);
      lo = std::min(lo, v), hi = std::max(hi, v);
    }
  // Stretched only once lo and hi cover the whole cut: with 40 and 200, a 120 becomes 80 * 255 /
  // 160 = 127. The max keeps a uniform image from dividing by zero.
  for (auto& v : out.cells()) v = static_cast<uint8_t>((v - lo) * 255 / std::max(hi - lo, 1));
  return out;
}

// --- Engine ---

struct Template {
  std::unique_ptr<engine::MinutiaSet> set;
  std::unique_ptr<engine::ExtractionInfo> info;
};

Template Extract(const GrayImage& image) {
  engine::RowImage rows(image.width(), image.height());
  std::copy(image.cells().begin(), image.cells().end(), rows.data());
  engine::ExtractorContext context;
  scanner_api::ApplyExtractionDefaults(scanner_api::kImageExtractionKind, &context);
  Template t;
  engine::CreateMinutiaSet(&t.set, &t.info);
  // A failed extraction is reported but the template is still returned: gtest's ASSERT macros
  // cannot be used in a function that returns a value.
  EXPECT_EQ(engine::ExtractFeatures(&context, image.width(), image.height(), rows.rows(), 100,
                                    t.set.get(), t.info.get(), 0, kVariant),
            1);
  return t;
}

class Matcher {
 public:
  Matcher() {
    engine::CreateMatchWorkspace(engine::kMaxMatchMinutiae, 64, 64, engine::kMaxMatchMinutiae, 64,
                                 64, settings_, &workspace_);
  }
  // One workspace serves all of a matcher's scores and is released here.
  ~Matcher() { engine::FreeMatchWorkspace(&workspace_); }
  int Score(const Template& a, const Template& b) {
    engine::MatchResult result;
    return engine::MatchMinutiaSets(*a.set, *b.set, &workspace_, settings_, &result, true);
  }

 private:
  engine::MatcherSettings settings_;
  engine::MatchWorkspace workspace_;
};

// --- The device ---

Bytes CaptureN(const sim::fingerprint::Impression& print, const EepromImage& eeprom) {
  platform::FakeClock clock;
  auto bus = std::make_shared<platform::usb::SimulatedBus>(clock);
  Type5Options options;
  options.config.eeprom = eeprom;
  options.config.script = sim::vendor_device::PresenceScript().Hold(1);
  auto device = std::make_shared<Type5Device>(print, options, clock);
  auto handle = bus->Open(bus->Plug(device));
  Bytes header(6);
  // The header request queues the frame that the bulk read then takes, so the order matters.
  EXPECT_TRUE(handle->Control({0xC0, 0xE1, 2, 8, 6}, header, 300).ok());
  Bytes frame(kFrameBytes);
  EXPECT_EQ(handle->Bulk(0x81, frame, 300).transferred, kFrameBytes);
  return frame;
}

TEST(Type5SceneFidelityTest, ReadBackFingerVerifiesAgainstItsSourceAndNotAnother) {
  const int threshold = engine::ThresholdFor(false, kDefaultLevel);
  std::vector<sim::fingerprint::Impression> prints;
  std::vector<Template> sources;
  for (uint64_t seed : {101, 202, 303}) {
    prints.push_back(*sim::frame_pair::GeneratedPrint(kOutputWidth, kOutputHeight, seed));
    sources.push_back(Extract(prints.back().image));
  }
  Matcher matcher;
  int lowest_genuine = 1 << 30, highest_impostor = 0;
  // The standard calibration and another crop: the scene follows the EEPROM.
  Type5Calibration narrow;
  narrow.v = 330, narrow.w = 800;
  for (const EepromImage& eeprom : {Type5Eeprom(), Type5Eeprom(narrow)}) {
    for (size_t i = 0; i < prints.size(); ++i) {
      const GrayImage image = OutputImage(CaptureN(prints[i], eeprom), CropFromEeprom(eeprom));
      const Template read_back = Extract(image);
      for (size_t j = 0; j < prints.size(); ++j) {
        const int score = matcher.Score(read_back, sources[j]);
        if (i == j) {
          EXPECT_GE(score, threshold) << "finger " << i << " does not verify";
          lowest_genuine = std::min(lowest_genuine, score);
        } else {
          EXPECT_LT(score, threshold) << "finger " << i << " accepted as " << j;
          highest_impostor = std::max(highest_impostor, score);
        }
      }
    }
  }
  std::printf("threshold %d, lowest genuine score %d, highest impostor score %d\n", threshold,
              lowest_genuine, highest_impostor);
}

}  // namespace
}  // namespace sim::type5

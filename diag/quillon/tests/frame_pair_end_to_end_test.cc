// End to end per frame-pair model: the virtual scanner shows impressions of
// finger A (twice) and finger B; the diagnosis device captures each
// (start_capture, get_single_image from the result stream after merge,
// compensation and analysis, stop_capture); the finished image is extracted
// at its own scale and verified: A against A matches, A against B does not.
//
// Scales, measured by fitting each finished image to its print (the kit's
// 500 dpi output of that scanner): DkR600 ("treff", crop EFWidth x EFHeight
// = 355 x 825 of the transposed frame, where the kit crops 390 x 852) 1.098
// across and 1.033 down, about 549 x 516 dpi, extracted at their mean 532;
// DkR700 ("trefflite", 433 x 325, not turned) 0.83 both ways, 415 dpi, the
// finger lying on its side; DkR550 ("oxel2", the kit's own geometry) 1.0.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "diag/common/tests/temp_folder.h"
#include "diag/quillon/frame_pair_model_device.h"
#include "engine/core/extractor_context.h"
#include "engine/core/minutia_set.h"
#include "platform/clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "scanner_api/presets/extraction_presets.h"
#include "scanner_api/templates/template_extraction.h"
#include "scanner_api/testing/model_end_to_end.h"
#include "sim/frame_pair/placement_script.h"
#include "sim/type5/type5_device.h"
#include "sim/type6/type6_device.h"
#include "sim/type7/type7_device.h"

namespace diag {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

using Impression = sim::fingerprint::Impression;
using PlugFn = std::function<std::shared_ptr<sim::frame_pair::FramePairDevice>(const Impression&)>;

// The chain takes its background from empty frames, and its processor
// skips frames while it is busy: the finger comes only once the chain has
// finished a few empty images, then presses and settles at once.
constexpr int kEmptyImages = 4;
// The analysis decides the finger's exposure once, from the frames it has
// when the finger is first seen, and afterwards only lowers it. A busy
// processor that skipped the faint probes hands it bright frames only, and
// the exposure then settles too faint for full contrast; the user lifts the
// finger and places it again, which starts the decision over.
constexpr int kImagesPerPlacement = 40;
sim::vendor_device::PresenceScript QuickPlacement() {
  return sim::frame_pair::PlacementScript({.empty = 0, .press = 1, .settle = 1, .hold = 100000});
}

// The scanner API's extraction of a scanner of `kind`, at the resolution
// of the finished image (the engine resamples it to its working 500 dpi).
class ScaledExtraction {
 public:
  ScaledExtraction(int kind, int resolution) : kind_(kind), resolution_(resolution) {
    scanner_api::ApplyExtractionDefaults(kind_, &settings_);
    engine::CreateMinutiaSet(&set_, &info_);
  }
  std::vector<uint8_t> Extract(const CISImage& image) {
    std::vector<uint8_t> out(1024);
    int size = 0, quality = 0;
    const scanner_api::ExtractionSource source{kind_, image.Data(), image.Width(), image.Height(),
                                               resolution_};
    EXPECT_EQ(scanner_api::ExtractTemplate(source, scanner_api::ExtractionOptions{}, &settings_,
                                           {set_.get(), info_.get()}, static_cast<int>(out.size()),
                                           out.data(), &size, &quality, nullptr),
              0);
    EXPECT_GT(quality, 0);
    out.resize(static_cast<size_t>(std::max(size, 0)));
    return out;
  }

 private:
  int kind_;
  int resolution_;
  engine::ExtractorContext settings_;
  std::unique_ptr<engine::MinutiaSet> set_;
  std::unique_ptr<engine::ExtractionInfo> info_;
};

struct ModelCase {
  int kind;        // the scanner kind whose extraction settings apply
  int resolution;  // of the finished image, measured
};

// The analysis function moves the exposure until the ridges reach black and
// the platen white; the finger has settled by then. The ridges are looked
// for in the middle only: the "trefflite" image has black margins.
bool FullContrast(const CISImage& image) {
  uint8_t low = 255, high = 0;
  for (int r = 0; r < image.Height(); ++r) {
    const bool middle_row = r >= image.Height() / 4 && r < image.Height() * 3 / 4;
    for (int c = 0; c < image.Width(); ++c) {
      const uint8_t v = image.Row(r)[c];
      high = std::max(high, v);
      if (middle_row && c >= image.Width() / 4 && c < image.Width() * 3 / 4) low = std::min(low, v);
    }
  }
  return low < 32 && high > 223;
}

template <typename Model>
class EndToEnd {
 public:
  // The finished image of `print` on a scanner that starts empty: the
  // second at full contrast after the finger came (the first may still show
  // it settling).
  CISImage Capture(const PlugFn& plug, const Impression& print) {
    const auto scanner = plug(print);
    const platform::usb::DeviceId id = bus_->Plug(scanner);
    CISImage image;
    {
      auto device = std::make_unique<Model>(manager_);
      device->SetDeviceIndex(0);
      QuillonCollectionSettings settings;
      settings.folder = folder_.Path();
      settings.console = [](std::string_view) {};
      settings.system_text = [] { return std::string("system\r\n"); };
      settings.drivers = [] { return std::vector<quillon::DriverEntry>{}; };
      device->SetCollectionSettings(std::move(settings));
      EXPECT_NE(device->Open(), nullptr);
      EXPECT_EQ(device->CommandNoParams(kISDStartCapture), 0);
      CISParamGroup get;
      get.AddWithValue<void*>("container", &image);
      bool settled = false, taken = false;
      int seen = 0, place_at = kEmptyImages, placed_at = -1;
      // A generous wall-clock limit: a loaded CI machine may run the chain
      // many times slower than a desk machine; the loop ends as soon as the
      // image comes.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (!taken && std::chrono::steady_clock::now() < deadline) {
        if (device->Command(kISDGetSingleImage, &get) == 0) {
          const bool full = FullContrast(image);
          if (++seen == place_at) {
            scanner->SetScript(QuickPlacement());
            placed_at = seen;
          } else if (placed_at >= 0 && seen - placed_at >= kImagesPerPlacement) {
            scanner->SetScript(sim::frame_pair::EmptyScript());
            placed_at = -1;
            place_at = seen + kEmptyImages;
            settled = false;
          } else if (placed_at >= 0 && seen > placed_at) {
            taken = settled && full;
            settled = settled || full;
          }
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
      EXPECT_TRUE(taken) << "no finished image at full contrast; seen " << seen;
      EXPECT_EQ(device->CommandNoParams(kISDStopCapture), 0);
    }
    bus_->Unplug(id);
    return image;
  }

  void Run(const ModelCase& m, const PlugFn& plug, const std::vector<Impression>& prints) {
    // Under the address sanitizer a model's three captures through the chain
    // cost about 20 s, and the analysis' exposure loop, which then sees
    // fewer of the frames, does not always settle; the device and threads
    // tests run the same reading and chain there.
    if (kAddressSanitizer) GTEST_SKIP() << "frame work too slow under the address sanitizer";
    ScaledExtraction extraction(m.kind, m.resolution);
    std::vector<std::vector<uint8_t>> templates;
    for (size_t print : {0, 1, 2}) {
      const CISImage image = Capture(plug, prints[print]);
      templates.push_back(extraction.Extract(image));
      ASSERT_FALSE(templates.back().empty()) << "print " << print;
    }
    EXPECT_EQ(scanner_api::testing::VerifyTemplates(templates[0], templates[1]), 1) << "A and A'";
    EXPECT_EQ(scanner_api::testing::VerifyTemplates(templates[0], templates[2]), 0) << "A and B";
  }

 private:
  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  std::shared_ptr<platform::usb::DeviceManager> manager_ =
      platform::usb::DeviceManager::Create(bus_);
  diag::testing::TempFolder folder_;
};

TEST(FramePairEndToEnd, DkR600) {
  const auto prints = scanner_api::testing::FourImpressions(sim::type5::kOutputWidth,
                                                            sim::type5::kOutputHeight, 51, 501);
  EndToEnd<CDeviceDkR600>().Run(
      {5, 532},
      [](const Impression& print) {
        sim::type5::Type5Options o;
        o.config = sim::frame_pair::ForDiagnosis(sim::type5::Type5Config());
        o.config.script = sim::frame_pair::EmptyScript();
        return std::make_shared<sim::type5::Type5Device>(print, std::move(o),
                                                         platform::SystemClock());
      },
      prints);
}

TEST(FramePairEndToEnd, DkR700) {
  const auto prints = scanner_api::testing::FourImpressions(sim::type7::kViewWidth,
                                                            sim::type7::kViewHeight, 51, 501);
  EndToEnd<CDeviceDkR700>().Run(
      {7, 415},
      [](const Impression& print) {
        auto config = sim::frame_pair::ForDiagnosis(sim::type7::Type7Config());
        config.script = sim::frame_pair::EmptyScript();
        return std::make_shared<sim::type7::Type7Device>(print, std::move(config),
                                                         platform::SystemClock());
      },
      prints);
}

TEST(FramePairEndToEnd, DkR550) {
  const auto prints = scanner_api::testing::FourImpressions(sim::type6::kOutputWidth,
                                                            sim::type6::kOutputHeight, 51, 501);
  EndToEnd<CDeviceDkR550>().Run(
      {6, 500},
      [](const Impression& print) {
        auto o = sim::type6::Type6DiagnosisOptions();
        o.config.script = sim::frame_pair::EmptyScript();
        return std::make_shared<sim::type6::Type6Device>(print, std::move(o),
                                                         platform::SystemClock());
      },
      prints);
}

}  // namespace
}  // namespace diag

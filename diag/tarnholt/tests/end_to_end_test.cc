// End to end on virtual scanners with a finger on the platen: a model opens
// (its background taken from the scene's empty, lit platen), captures with
// the processor running, and the warped, compensated image extracts and
// matches like a 500 dpi print.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "diag/common/result_codes.h"
#include "diag/common/tests/temp_folder.h"
#include "diag/tarnholt/tarnholt_g1.h"
#include "diag/tarnholt/tarnholt_models.h"
#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "scanner_api/testing/model_end_to_end.h"
#include "sim/tarnholt/tarnholt_device.h"
#include "sim/tarnholt/tarnholt_personality.h"
#include "sim/tarnholt/tarnholt_scene.h"

namespace diag::tarnholt {
namespace {

namespace fp = sim::fingerprint;

constexpr int kPrintWidth = 360;
constexpr int kPrintHeight = 440;
// The extraction's kind: a generic 500 dpi optical scanner.
constexpr int kExtractionKind = 2;

// Polls `done` for up to 30 s of real time.
bool Eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// Finger A twice and finger B, made once for the whole program: making
// prints is the costly part of these tests.
const std::vector<std::shared_ptr<const fp::Impression>>& Prints() {
  static const std::vector<std::shared_ptr<const fp::Impression>> prints = [] {
    std::vector<std::shared_ptr<const fp::Impression>> made;
    for (fp::Impression& p :
         scanner_api::testing::FourImpressions(kPrintWidth, kPrintHeight, 37, 370)) {
      made.push_back(std::make_shared<const fp::Impression>(std::move(p)));
    }
    made.pop_back();  // finger C is not needed
    return made;
  }();
  return prints;
}

struct SceneRig {
  SceneRig(uint16_t product_id,
           std::unique_ptr<TarnholtModelDevice> (*make)(ManagerPtr, platform::Clock&))
      : scene(std::make_shared<sim::tarnholt::TarnholtScene>(
            sim::tarnholt::SceneGeometryFor(product_id))) {
    scanner = std::make_shared<sim::tarnholt::TarnholtDevice>(
        sim::tarnholt::PersonalityOptions(product_id));
    scanner->SetImageSource(sim::tarnholt::TarnholtScene::SourceOf(scene));
    bus->Plug(scanner);
    device = make(manager, clock);
    device->SetDeviceIndex(0);
    device->SetCollectionFolder(folder.Path());
  }

  // start_capture (or start_liveview, 302) and 304.
  void Start(bool live_view) {
    EXPECT_EQ(device->CommandNoParams(live_view ? kISDStartLiveview : kISDStartCapture), 0);
    if (!live_view) {
      EXPECT_EQ(device->CommandNoParams(kISDUnnamed304), 0);
    }
  }
  void Stop(bool live_view) {
    EXPECT_EQ(device->CommandNoParams(live_view ? kISDStopLiveview : kISDStopCapture), 0);
    if (!live_view) {
      EXPECT_EQ(device->CommandNoParams(kISDUnnamed305), 0);
    }
    EXPECT_TRUE(Eventually([&] { return device->CaptureStatus().Get() == kISThreadFinished; }));
    EXPECT_TRUE(Eventually([&] { return device->ProcessorStatus().Get() == kISThreadFinished; }));
    device->CaptureThread().JoinCurrent();
  }
  // The next image of get_single_image.
  CISImage NextResult() {
    CISImage image;
    CISParamGroup get;
    get.AddWithValue<void*>("container", &image);
    EXPECT_TRUE(Eventually([&] { return device->Command(kISDGetSingleImage, &get) == 0; }));
    return image;
  }
  // An image of the platen as it is now: frames rendered before the change
  // may still be in the chain, so the results until one taken after two
  // new frames are dropped.
  CISImage SettledResult() {
    const int requested = scanner->image_requests();
    EXPECT_TRUE(Eventually([&] { return scanner->image_requests() >= requested + 2; }));
    CISImage dropped;
    CISParamGroup get;
    get.AddWithValue<void*>("container", &dropped);
    (void)device->Command(kISDGetSingleImage, &get);
    (void)NextResult();
    return NextResult();
  }

  diag::testing::TempFolder folder;
  // The bus answers on its own thread: see tarnholt_test_device.h.
  platform::FakeClock clock{1'000'000, std::chrono::milliseconds(10000)};
  std::shared_ptr<platform::usb::SimulatedBus> bus =
      std::make_shared<platform::usb::SimulatedBus>(clock);
  std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::DeviceManager::Create(bus);
  std::shared_ptr<sim::tarnholt::TarnholtScene> scene;
  std::shared_ptr<sim::tarnholt::TarnholtDevice> scanner;
  std::unique_ptr<TarnholtModelDevice> device;
};

template <typename M>
std::unique_ptr<TarnholtModelDevice> Make(ManagerPtr manager, platform::Clock& clock) {
  return std::make_unique<M>(std::move(manager), clock);
}

// The middle of the delivered image, where the scene put the print.
std::vector<uint8_t> Middle(const CISImage& image, int width, int height) {
  std::vector<uint8_t> out(static_cast<size_t>(width) * height, 255);
  const int left = (image.Width() - width) / 2;
  const int top = (image.Height() - height) / 2;
  for (int y = 0; y < height; ++y) {
    const int sy = top + y;
    if (sy < 0 || sy >= image.Height()) continue;
    for (int x = 0; x < width; ++x) {
      const int sx = left + x;
      if (sx >= 0 && sx < image.Width())
        out[static_cast<size_t>(y) * width + x] = image.Row(sy)[sx];
    }
  }
  return out;
}

void RunEndToEnd(uint16_t product_id,
                 std::unique_ptr<TarnholtModelDevice> (*make)(ManagerPtr, platform::Clock&),
                 int output_width, int output_height) {
  SceneRig rig(product_id, make);
  ASSERT_NE(rig.device->Open(), nullptr);
  ASSERT_TRUE(rig.device->Params().Find<bool>("haveValidBG")->Value<bool>())
      << "background taken at open";

  constexpr int kCropWidth = kPrintWidth + 80;
  constexpr int kCropHeight = kPrintHeight + 80;
  scanner_api::testing::ModelExtraction extraction(kExtractionKind, kCropWidth, kCropHeight);
  std::vector<std::vector<uint8_t>> templates;
  rig.Start(false);
  for (const auto& print : Prints()) {
    rig.scene->SetFinger(print);
    const CISImage delivered = rig.SettledResult();
    ASSERT_EQ(delivered.Width(), output_width);
    ASSERT_EQ(delivered.Height(), output_height);
    templates.push_back(extraction.Extract(Middle(delivered, kCropWidth, kCropHeight).data()));
    ASSERT_FALSE(templates.back().empty());
  }
  rig.Stop(false);
  EXPECT_EQ(scanner_api::testing::VerifyTemplates(templates[0], templates[1]), 1) << "A and A'";
  EXPECT_EQ(scanner_api::testing::VerifyTemplates(templates[0], templates[2]), 0) << "A and B";

  // The live view (302) delivers frames as well.
  rig.Start(true);
  const CISImage shown = rig.NextResult();
  rig.Stop(true);
  EXPECT_GT(shown.Width(), 0);
  EXPECT_GT(shown.Height(), 0);
}

TEST(TarnholtEndToEnd, TenCapturesAFingerThatMatches) {
  RunEndToEnd(0x1010, &Make<CDeviceTarnholt10>, 1600, 1500);
}

TEST(TarnholtEndToEnd, FCapturesAFingerThatMatches) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The F's 3604 x 2550 frames take most of a minute under the sanitizers;
  // the 10 runs the same path there.
  GTEST_SKIP() << "full-size F frames are too slow under sanitizers";
#endif
  RunEndToEnd(0x1024, &Make<CDeviceTarnholtF>, 2550, 2550);
}

TEST(TarnholtEndToEnd, DCapturesAFingerThatMatches) {
  RunEndToEnd(0x1014, &Make<CDeviceTarnholtD>, 900, 900);
}

// The G10 warps through its grid file (a stand-in: slightly barrel-shaped,
// so the print keeps its ridges but not its exact geometry).
TEST(TarnholtEndToEnd, G10CapturesAFingerThatMatches) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "full-size G10 frames are too slow under sanitizers; the 10 runs the path";
#endif
  RunEndToEnd(0x1026, &Make<CDeviceTarnholtG10>, 1600, 1500);
}

// The F-suffixed models are their base models under another name.
TEST(TarnholtEndToEnd, TenFDFAndG10FCaptureAFingerThatMatches) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "full-size frames are too slow under sanitizers; the 10 runs the path";
#endif
  {
    SCOPED_TRACE("10F");
    RunEndToEnd(0x1013, &Make<CDeviceTarnholt10F>, 1600, 1500);
  }
  {
    SCOPED_TRACE("DF");
    RunEndToEnd(0x1017, &Make<CDeviceTarnholtDF>, 900, 900);
  }
  {
    SCOPED_TRACE("G10F");
    RunEndToEnd(0x1029, &Make<CDeviceTarnholtG10F>, 1600, 1500);
  }
}

// The G1 warps its 920 x 550 window by its grid pair to 500 x 500: finger
// A's first impression is captured by start_capture, 304 and
// get_single_image, and verifies against A's second and not against B.
TEST(TarnholtEndToEnd, G1CapturesAFingerThatMatches) {
  SceneRig rig(sim::tarnholt::kG1ProductId, &Make<CDeviceTarnholtG1>);
  ASSERT_NE(rig.device->Open(), nullptr);
  ASSERT_TRUE(rig.device->Params().Find<bool>("haveValidBG")->Value<bool>())
      << "background taken at open";
  EXPECT_EQ(rig.device->Background().Width(), 920);
  EXPECT_EQ(rig.device->Background().Height(), 550);

  constexpr int kCropWidth = kPrintWidth + 80;
  constexpr int kCropHeight = kPrintHeight + 40;
  scanner_api::testing::ModelExtraction extraction(kExtractionKind, kCropWidth, kCropHeight);
  std::vector<std::vector<uint8_t>> templates;
  rig.Start(false);
  for (const auto& print : Prints()) {
    rig.scene->SetFinger(print);
    const CISImage delivered = rig.SettledResult();
    ASSERT_EQ(delivered.Width(), 500);
    ASSERT_EQ(delivered.Height(), 500);
    templates.push_back(extraction.Extract(Middle(delivered, kCropWidth, kCropHeight).data()));
    ASSERT_FALSE(templates.back().empty());
  }
  rig.Stop(false);
  EXPECT_EQ(scanner_api::testing::VerifyTemplates(templates[0], templates[1]), 1) << "A and A'";
  EXPECT_EQ(scanner_api::testing::VerifyTemplates(templates[0], templates[2]), 0) << "A and B";
}

}  // namespace
}  // namespace diag::tarnholt

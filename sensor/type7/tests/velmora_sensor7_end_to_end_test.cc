// A fake capture through the type-7 model end to end: the capture on the virtual type-7 scanner,
// the two scoring threads with the stand-in network, the decision and the verdict. Capture,
// extraction and matching of every registered model, this one included, run in the conformance
// run (scanner_api/conformance/tests/end_to_end_test.cc); the fake capture is this model's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "scanner_api/testing/model_end_to_end.h"
#include "sensor/liveness_net/fake_finger_score.h"
#include "sensor/liveness_net/network_model_key.h"
#include "sensor/liveness_net/testing/network_model_builder.h"
#include "sensor/result_codes.h"
#include "sensor/type7/frame_geometry.h"
#include "sensor/type7/velmora_sensor7.h"
#include "sim/fingerprint/fingerprint_generator.h"
#include "sim/frame_pair/placement_script.h"
#include "sim/type7/type7_device.h"

namespace sensor::type7 {
namespace {

namespace fp = sim::fingerprint;

// Generous: the thread sanitizer slows the per-pixel work a hundredfold.
constexpr int kEndToEndTimeoutMs = 240'000;

// The live finger: the first impression of the conformance run's type-7 prints.
fp::Impression LivePrint() {
  return scanner_api::testing::FourImpressions(kImageWidth, kImageHeight, 71, 701).front();
}

// A model object on a freshly plugged scanner showing `print`.
struct ScannerWith {
  explicit ScannerWith(const fp::Impression& print) {
    sim::type7::FramePairConfig config = sim::type7::Type7Config();
    config.script = sim::frame_pair::PlacementScript({.empty = 3});
    bus->Plug(std::make_shared<sim::type7::Type7Device>(print, std::move(config),
                                                        platform::SystemClock()));
    sensor = CreateVelmoraSensor7(0, nullptr, platform::usb::DeviceManager::Create(bus));
    EXPECT_EQ(sensor->open_index(), 0);
    sensor->SetTimeout(kEndToEndTimeoutMs);
  }

  std::shared_ptr<platform::usb::SimulatedBus> bus =
      std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  std::unique_ptr<CVelmoraSensor7> sensor;
};

// The fake-finger capture end to end: the capture, both scoring threads on the finished image,
// the decision and the verdict. The stand-in network scores darkness only (see
// sensor/liveness_net), and the fusion restores the contrast of pale ridges, so no rendering of
// the virtual scanner reads as fake to it; the fake side therefore loads a model file whose
// network turns the stand-in's output around (last weight -1): every finger scores low with it.
std::string InvertedModelFile() {
  liveness_net_testing::ModelRecipe recipe = liveness_net_testing::StandInModel("KXT2");
  recipe.layers.back().weights = {-1.0f};
  const std::vector<uint8_t> bytes = liveness_net_testing::EncipherModel(
      liveness_net_testing::BuildContainer(recipe), liveness_net::BuiltInNetworkModelKey());
  // Each process its own file: ctest runs the cases of one binary as parallel processes.
  const std::string path =
      ::testing::TempDir() + "/type7_inverted_model_" + std::to_string(getpid());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

TEST(Type7EndToEnd, FakeCaptureScoresBothSquares) {
  constexpr int kLevel = 4;
  constexpr int kFake = sensor::kFakeFinger;
  const fp::Impression live = LivePrint();
  const std::string inverted = InvertedModelFile();
  struct Case {
    const char* what;
    const std::string* model_file;
    int stored_level;  // the level the scoring threads judge each square with
    int result;
    int square_result;
  } cases[] = {
      {"the built-in stand-in passes a finger", nullptr, kLevel, 0, 0},
      {"the inverted network rejects it", &inverted, kLevel, kFake, kFake},
      // The squares pass at the stored level 0, the capture's level rejects their mean: the
      // verdict is the capture's decision, not the last square's.
      {"the capture's level decides the verdict", &inverted, 0, kFake, 0},
  };
  // One scanner for the three captures: the finger stays on it.
  ScannerWith scanner(live);
  CVelmoraSensor7& sensor = *scanner.sensor;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.model_file != nullptr) {
      ASSERT_EQ(sensor.LoadModelFile(c.model_file->c_str()), 1);
    }
    sensor.SetFakeFingerLevel(c.stored_level);
    std::vector<uint8_t> buffer(kImageSize, 7);
    int score = -1;
    EXPECT_EQ(sensor.CaptureWithFakeLevel(buffer.data(), kImageWidth, kImageHeight, kLevel, &score),
              c.result);
    const auto scores = sensor.square_scores();
    EXPECT_EQ(score, (scores[0] + scores[1]) / 2);
    EXPECT_EQ(sensor.fake_verdict(), c.result == 0 ? 0 : 1);
    if (c.result == 0) {
      EXPECT_GE(std::min(scores[0], scores[1]), 540) << "both squares pass threshold 54";
      EXPECT_EQ(sensor.square_results(), (std::array<int, 2>{0, 0}));
      EXPECT_TRUE(std::any_of(buffer.begin(), buffer.end(), [](uint8_t v) { return v < 128; }))
          << "the image was copied";
    } else {
      EXPECT_LT(std::max(scores[0], scores[1]), 500);
      EXPECT_EQ(sensor.square_results(), (std::array<int, 2>{c.square_result, c.square_result}));
      EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t v) { return v == 7; }))
          << "a fake leaves the buffer alone";
    }
  }
}

}  // namespace
}  // namespace sensor::type7

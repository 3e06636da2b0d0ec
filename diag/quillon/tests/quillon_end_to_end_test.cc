// End to end per model: impressions of fingers A (twice) and B shown by the
// virtual module are captured through the diagnosis device (start_capture,
// get_single_image, stop_capture). The delivered 320 x 240 image is the
// module's raw frame at half resolution, mirrored (and on the DkR410 turned
// upside down); the test undoes that, corrects the frame with the kit's own
// model of that module, extracts and verifies: A matches A, not B.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "diag/quillon/tests/quillon_bench.h"
#include "scanner_api/testing/model_end_to_end.h"
#include "sensor/type2/type2_image.h"
#include "sensor/type3/geometry_maps.h"
#include "sensor/type4/type4_image.h"
#include "sim/fingerprint/fingerprint_generator.h"

namespace diag::quillon {
namespace {

using sim::camera_module::DiagnosisOptions;
using sim::camera_module::ModuleType;

constexpr int kHalfWidth = 320, kHalfHeight = 240;
constexpr int kImageWidth = 288, kImageHeight = 320;
constexpr uint64_t kMasterSeed = 21, kFirstSeed = 201;

// The module's raw picture at half resolution: U(c, r) = frame(2r, 2c + 1).
std::vector<uint8_t> Unturned(const CISImage& delivered, bool upside_down) {
  std::vector<uint8_t> half(size_t(kHalfWidth) * kHalfHeight);
  for (int r = 0; r < kHalfHeight; ++r) {
    const int row = upside_down ? kHalfHeight - 1 - r : r;
    for (int c = 0; c < kHalfWidth; ++c) {
      half[size_t(r) * kHalfWidth + c] = delivered.Row(row)[kHalfWidth - 1 - c];
    }
  }
  return half;
}

// Type 4: the kit's half image is the inverted picture; calibrated cubic
// correction (the module's calibration value 1 is 319), then sharpening.
std::vector<uint8_t> Type4Image(const std::vector<uint8_t>& unturned) {
  std::vector<uint8_t> half(unturned.size());
  for (size_t i = 0; i < half.size(); ++i) half[i] = static_cast<uint8_t>(255 - unturned[i]);
  std::vector<uint8_t> image(size_t(kImageWidth) * kImageHeight);
  sensor::type4::CorrectCalibrated(half.data(), 319, image.data());
  sensor::type4::Sharpen(image.data());
  return image;
}

// The full 640 x 480 frame back from every second pixel, bilinear.
std::vector<uint8_t> FullFrame(const std::vector<uint8_t>& unturned) {
  std::vector<uint8_t> frame(size_t(640) * 480);
  auto at = [&](int r, int c) {
    r = std::clamp(r, 0, kHalfHeight - 1);
    c = std::clamp(c, 0, kHalfWidth - 1);
    return double(unturned[size_t(r) * kHalfWidth + c]);
  };
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      const double fr = y / 2.0, fc = (x - 1) / 2.0;
      const int r0 = static_cast<int>(std::floor(fr)), c0 = static_cast<int>(std::floor(fc));
      const double dr = fr - r0, dc = fc - c0;
      const double v = (1 - dr) * ((1 - dc) * at(r0, c0) + dc * at(r0, c0 + 1)) +
                       dr * ((1 - dc) * at(r0 + 1, c0) + dc * at(r0 + 1, c0 + 1));
      frame[size_t(y) * 640 + x] = static_cast<uint8_t>(std::lround(v));
    }
  }
  return frame;
}

// Type 2: the kit's keystone correction of the full frame.
std::vector<uint8_t> Type2Image(const std::vector<uint8_t>& unturned) {
  std::vector<uint8_t> image(size_t(kImageWidth) * kImageHeight);
  sensor::type2::CorrectFrame(FullFrame(unturned).data(), false, image.data());
  return image;
}

// Type 3: the kit's prism maps for the module's calibration points.
std::vector<uint8_t> Type3Image(const std::vector<uint8_t>& unturned) {
  sensor::type3::GeometrySettings settings = sensor::type3::GeometrySettingsFor(0);
  settings.points = {110, 38, 540, 38, 110, 413, 540, 413};  // the module's EEPROM record
  sensor::type3::GeometryMaps maps;
  maps.Build(settings);
  std::vector<uint8_t> image(static_cast<size_t>(sensor::type3::kImageBytes));
  maps.Remap(FullFrame(unturned).data(), image.data());
  return image;
}

// One capture of the print shown now. Frames of the previous capture may
// still wait in the two mailboxes (capture and result stream), one in each
// at most; every frame pushed after the start shows the new print, so the
// third new frame taken is one of them.
CISImage CaptureOne(ISDeviceQuillon& device) {
  EXPECT_EQ(device.CommandNoParams(kISDStartCapture), 0);
  CISImage image;
  CISParamGroup get;
  get.AddWithValue<void*>("container", &image);
  int taken = 0;
  // The worker delivers at its own pace (slow under load or a sanitizer): the bound is only
  // against a hang, not a count of polls.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (taken < 3 && std::chrono::steady_clock::now() < deadline) {
    if (device.Command(kISDGetSingleImage, &get) == 0) {
      ++taken;
    } else if (device.CaptureFlag().Get() == kISThreadFinished) {
      break;  // the worker ended: no frame is coming
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  EXPECT_EQ(taken, 3) << "capture worker's flag " << device.CaptureFlag().Get();
  EXPECT_EQ(device.CommandNoParams(kISDStopCapture), 0);
  device.CaptureThread().JoinCurrent();
  return image;
}

// Impressions A, A' and B of the given size, made once per size for the
// whole program: making prints is the costly part of these tests.
const std::vector<sim::fingerprint::Impression>& Impressions(int width, int height) {
  namespace fp = sim::fingerprint;
  static std::map<std::pair<int, int>, std::vector<fp::Impression>> made;
  auto& prints = made[{width, height}];
  if (prints.empty()) {
    fp::GeneratorSettings settings;
    settings.width = width;
    settings.height = height;
    const fp::FingerprintGenerator generator = fp::FingerprintGenerator::Create(settings).value();
    auto impress = [&](const fp::MasterPrint& master, uint64_t seed) {
      fp::Random random(seed);
      return generator
          .Impress(master, generator.RandomImpressionParams(master, 0.3, random).value(), seed)
          .value();
    };
    const fp::MasterPrint a =
        generator.Master(fp::Random::DeriveSeed(kMasterSeed, 1), std::nullopt);
    const fp::MasterPrint b =
        generator.Master(fp::Random::DeriveSeed(kMasterSeed, 2), std::nullopt);
    prints = {impress(a, kFirstSeed), impress(a, kFirstSeed + 1), impress(b, kFirstSeed + 2)};
  }
  return prints;
}

struct Model {
  ModuleType type;
  int width, height;  // of the kit model's image
  int kind;
  bool upside_down;
  double light;  // the diagnosis program leaves the power-up exposure
};

void RunEndToEnd(const Model& m) {
  QuillonBench bench(platform::SystemClock());
  auto options = DiagnosisOptions(m.type);
  options.new_impression_each_capture = false;
  options.script = sim::vendor_device::PresenceScript().Press(1).Hold(1000000);
  options.light = m.light;
  auto module = bench.Plug(options, Impressions(m.width, m.height));
  std::unique_ptr<ISDeviceQuillon> device;
  if (m.type == ModuleType::kType2) device = bench.Make<CDeviceDkR400>();
  if (m.type == ModuleType::kType4) device = bench.Make<CDeviceDkR410>();
  if (m.type == ModuleType::kType3) device = bench.Make<CDeviceDkR500>();
  ASSERT_NE(device, nullptr);

  scanner_api::testing::ModelExtraction extraction(m.kind, m.width, m.height);
  std::vector<std::vector<uint8_t>> templates;
  for (size_t print : {0, 1, 2}) {
    module->SetPrint(print);
    const CISImage delivered = CaptureOne(*device);
    ASSERT_EQ(delivered.Width(), 320);
    ASSERT_EQ(delivered.Height(), 240);
    const std::vector<uint8_t> unturned = Unturned(delivered, m.upside_down);
    const std::vector<uint8_t> image = m.type == ModuleType::kType2   ? Type2Image(unturned)
                                       : m.type == ModuleType::kType4 ? Type4Image(unturned)
                                                                      : Type3Image(unturned);
    templates.push_back(extraction.Extract(image.data()));
    ASSERT_FALSE(templates.back().empty()) << print;
  }
  EXPECT_EQ(scanner_api::testing::VerifyTemplates(templates[0], templates[1]), 1) << "A and A'";
  EXPECT_EQ(scanner_api::testing::VerifyTemplates(templates[0], templates[2]), 0) << "A and B";
}

// The DkR400 and the DkR410 share their prints (one making of them per
// test process).
TEST(QuillonEndToEnd, DkR400AndDkR410) {
  RunEndToEnd({ModuleType::kType2, kImageWidth, kImageHeight, 2, false, 1.9});
  RunEndToEnd({ModuleType::kType4, kImageWidth, kImageHeight, 4, true, 1.0});
}

TEST(QuillonEndToEnd, DkR500) {
  RunEndToEnd(
      {ModuleType::kType3, sensor::type3::kImageWidth, sensor::type3::kImageHeight, 3, true, 1.0});
}

}  // namespace
}  // namespace diag::quillon

// Captures through the type-6 model extract and match: impressions of a few fingers shown by the
// virtual type-6 scanner are captured with CaptureImage, extracted into the compact template with
// the type-6 scanner's extraction settings, and verified with the matcher API. Impression 2 of a
// finger matches impression 1; the other fingers do not. One more capture of impression 2 runs
// through injected faults (a refused header, short transfers) and still matches.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "engine/core/minutia_set.h"
#include "engine/match/qvm_api.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/fault_rule.h"
#include "platform/usb/simulated_bus.h"
#include "scanner_api/presets/extraction_presets.h"
#include "scanner_api/templates/template_extraction.h"
#include "sensor/type6/velmora_sensor6.h"
#include "sim/fingerprint/fingerprint_generator.h"
#include "sim/frame_pair/placement_script.h"
#include "sim/type6/type6_device.h"

namespace sensor::type6 {
namespace {

namespace fp = sim::fingerprint;

constexpr int kType6Kind = 6;
// Generous: the thread sanitizer slows the per-pixel work a hundredfold.
constexpr int kEndToEndTimeoutMs = 240'000;

// Two impressions of finger A, one each of fingers B and C.
std::vector<fp::Impression> Impressions() {
  fp::GeneratorSettings settings;
  settings.width = kImageWidth;
  settings.height = kImageHeight;
  const fp::FingerprintGenerator generator = fp::FingerprintGenerator::Create(settings).value();
  auto impress = [&](const fp::MasterPrint& master, uint64_t seed) {
    fp::Random random(seed);
    return generator
        .Impress(master, generator.RandomImpressionParams(master, 0.3, random).value(), seed)
        .value();
  };
  std::vector<fp::MasterPrint> masters;
  for (uint64_t finger = 1; finger <= 3; ++finger)
    masters.push_back(generator.Master(fp::Random::DeriveSeed(61, finger), std::nullopt));
  return {impress(masters[0], 601), impress(masters[0], 602), impress(masters[1], 603),
          impress(masters[2], 604)};
}

// The type-6 scanner's extraction: its settings and work area, into the compact template.
class Type6Extraction {
 public:
  Type6Extraction() {
    scanner_api::ApplyExtractionDefaults(kType6Kind, &settings_);
    engine::CreateMinutiaSet(&set_, &info_);
  }

  std::vector<uint8_t> Extract(const uint8_t* image) {
    std::vector<uint8_t> out(1024);
    int size = 0, quality = 0;
    const scanner_api::ExtractionSource source{kType6Kind, image, kImageWidth, kImageHeight, 500};
    EXPECT_EQ(scanner_api::ExtractTemplate(source, scanner_api::ExtractionOptions{}, &settings_,
                                           {set_.get(), info_.get()}, static_cast<int>(out.size()),
                                           out.data(), &size, &quality, nullptr),
              0);
    EXPECT_GT(quality, 0);
    out.resize(static_cast<size_t>(std::max(size, 0)));
    return out;
  }

 private:
  engine::ExtractorContext settings_;
  std::unique_ptr<engine::MinutiaSet> set_;
  std::unique_ptr<engine::ExtractionInfo> info_;
};

// Captures `print` (315 x 354) through the model on a freshly plugged scanner; `faults` are
// injected after the open.
std::vector<uint8_t> CaptureImageOf(const fp::Impression& print, bool faults = false) {
  auto bus = std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  sim::type6::Type6Options options = sim::type6::Type6DefaultOptions();
  auto device = std::make_shared<sim::type6::Type6Device>(print, options, platform::SystemClock());
  const auto id = bus->Plug(device);
  CVelmoraSensor6 sensor(0, nullptr, platform::usb::DeviceManager::Create(bus));
  EXPECT_EQ(sensor.opened_index(), 0);
  sensor.SetTimeout(kEndToEndTimeoutMs);
  EXPECT_EQ(sensor.SetImageSizeMode(0), 0);
  if (faults) {
    using platform::usb::FaultKind;
    using platform::usb::FaultRule;
    FaultRule shorts = FaultRule::Short(FaultRule::OnBulk(0x81, FaultKind::kShortTransfer), 4096);
    shorts.skip = 3;
    shorts.times = 2;
    bus->InjectFault(id, shorts);
    FaultRule header = FaultRule::OnControl(request::kHeaderN.code, FaultKind::kStall);
    header.skip = 0;
    bus->InjectFault(id, header);  // the start frame's header: no background, capture goes on
  }
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  if (sensor.CaptureImage(&image, &width, &height) != 1 || width != kImageWidth ||
      height != kImageHeight) {
    ADD_FAILURE() << "no capture";
    return {};
  }
  return std::vector<uint8_t>(image, image + kImageBytes);
}

TEST(Type6EndToEnd, SecondImpressionMatchesAndOtherFingersDoNot) {
  const std::vector<fp::Impression> prints = Impressions();
  Type6Extraction extraction;
  std::vector<std::vector<uint8_t>> templates;
  for (const fp::Impression& print : prints) {
    const std::vector<uint8_t> image = CaptureImageOf(print);
    ASSERT_EQ(image.size(), size_t{kImageBytes});
    templates.push_back(extraction.Extract(image.data()));
    ASSERT_FALSE(templates.back().empty());
  }
  const std::vector<uint8_t> faulted = CaptureImageOf(prints[1], /*faults=*/true);
  ASSERT_EQ(faulted.size(), size_t{kImageBytes});
  templates.push_back(extraction.Extract(faulted.data()));
  void* matcher = nullptr;
  ASSERT_EQ(QVM_Create(&matcher), QVM_OK);
  auto verify = [&](size_t a, size_t b) {
    int verified = -1;
    EXPECT_EQ(QVM_Verify(matcher, templates[a].data(), static_cast<int>(templates[a].size()),
                         templates[b].data(), static_cast<int>(templates[b].size()), &verified),
              QVM_OK);
    return verified;
  };
  EXPECT_EQ(verify(0, 1), 1) << "impression 2 of finger A";
  EXPECT_EQ(verify(0, 2), 0) << "finger B";
  EXPECT_EQ(verify(0, 3), 0) << "finger C";
  EXPECT_EQ(verify(2, 3), 0) << "finger B against C";
  EXPECT_EQ(verify(0, 4), 1) << "impression 2 of finger A, captured through faults";
  QVM_Delete(matcher);
}

}  // namespace
}  // namespace sensor::type6

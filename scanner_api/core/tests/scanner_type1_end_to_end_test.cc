// The built-in first-generation model through the public functions: a virtual type-1 scanner
// on the process's simulated bus shows impressions of two fingers; QVS_Init finds it through
// the factory (EZ-USB devices by index), QVS_CaptureSingleImage takes each finger through the
// model's capture flow, and the templates of QVS_ExtractEx (enlarged by 8 % for this kind)
// verify with the matcher API: the same finger matches, another does not.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "engine/match/qvm_api.h"
#include "platform/usb/process_usb_host.h"
#include "platform/usb/simulated_bus.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/core/sensor_factory.h"
#include "scanner_api/testing/test_scanner_bus.h"
#include "sim/fingerprint/fingerprint_generator.h"
#include "sim/type1/type1_device.h"

namespace scanner_api {
namespace {

namespace fp = sim::fingerprint;

constexpr int kWidth = 280;
constexpr int kHeight = 320;
// Generous: the thread sanitizer slows the per-pixel work a hundredfold.
constexpr int kGenerousTimeoutMs = 240'000;

struct Impressions {
  fp::Impression first_a;
  fp::Impression first_b;
  fp::Impression second;
};

const Impressions& SyntheticImpressions() {
  static const Impressions impressions = [] {
    fp::GeneratorSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    const fp::FingerprintGenerator generator = fp::FingerprintGenerator::Create(settings).value();
    auto impress = [&](const fp::MasterPrint& master, uint64_t seed) {
      fp::Random random(seed);
      const fp::ImpressionParams params =
          generator.RandomImpressionParams(master, 0.3, random).value();
      return generator.Impress(master, params, seed).value();
    };
    const fp::MasterPrint first = generator.Master(fp::Random::DeriveSeed(29, 1), std::nullopt);
    const fp::MasterPrint second = generator.Master(fp::Random::DeriveSeed(29, 2), std::nullopt);
    return Impressions{impress(first, 211), impress(first, 212), impress(second, 213)};
  }();
  return impressions;
}

class Type1EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(QVM_Create(&matcher_), QVM_OK); }
  void TearDown() override { QVM_Delete(matcher_); }

  // Plugs a type-1 scanner showing `print`, captures it through the kit and extracts its
  // template; the kit is closed and the scanner unplugged again.
  std::vector<uint8_t> CaptureTemplate(const fp::Impression& print) {
    auto device = std::make_shared<sim::type1::Type1Device>(print.image);
    const auto id = bus_->Plug(device);
    std::vector<uint8_t> out(1024);
    EXPECT_EQ(QVS_Init(), QVS_OK);
    int count = 0;
    EXPECT_EQ(QVS_GetScannerNumber(&count), QVS_OK);
    EXPECT_EQ(count, 1) << "the factory makes the type-1 model";
    void* handle = nullptr;
    if (count == 1 && QVS_GetScannerHandle(0, &handle) == QVS_OK) {
      int timeout = kGenerousTimeoutMs;
      EXPECT_EQ(QVS_SetParameter(handle, QVS_PARAM_TIMEOUT, &timeout), QVS_OK);
      EXPECT_EQ(QVS_CaptureSingleImage(handle), QVS_OK);
      int size = 0, quality = 0;
      EXPECT_EQ(QVS_ExtractEx(handle, static_cast<int>(out.size()), out.data(), &size, &quality),
                QVS_OK);
      EXPECT_GT(quality, 0);
      out.resize(static_cast<size_t>(size));
    } else {
      out.clear();
    }
    EXPECT_EQ(QVS_Uninit(), QVS_OK);
    bus_->Unplug(id);
    return out;
  }

  int Verify(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int verified = -1;
    EXPECT_EQ(QVM_Verify(matcher_, a.data(), static_cast<int>(a.size()), b.data(),
                         static_cast<int>(b.size()), &verified),
              QVM_OK);
    return verified;
  }

  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  platform::usb::ScopedProcessUsbHost host_{bus_};
  // The kit's own probing: the built-in factory and the devices on the process's bus.
  testing::ScopedProbeSources sources_{ProbeSources{BuiltInSensorFactory(), SystemDeviceCounts()}};
  void* matcher_ = nullptr;
};

TEST_F(Type1EndToEndTest, SameFingerMatchesAndAnotherDoesNot) {
  const Impressions& prints = SyntheticImpressions();
  const std::vector<uint8_t> enrolled = CaptureTemplate(prints.first_a);
  const std::vector<uint8_t> same = CaptureTemplate(prints.first_b);
  const std::vector<uint8_t> other = CaptureTemplate(prints.second);
  ASSERT_FALSE(enrolled.empty());
  ASSERT_FALSE(same.empty());
  ASSERT_FALSE(other.empty());

  EXPECT_EQ(Verify(enrolled, same), 1) << "another impression of the same finger";
  EXPECT_EQ(Verify(enrolled, other), 0) << "another finger";
}

}  // namespace
}  // namespace scanner_api

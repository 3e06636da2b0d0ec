// The virtual type-7 scanner as the diagnosis program meets it: on the CyUSB
// class, full 1240 x 422 frames in 524,288-byte transfers, and settings
// whose unsent entries are 0 (the program calibrates the normal entry only).
#include <gtest/gtest.h>

#include <numeric>

#include "platform/testing/fake_clock.h"
#include "sim/frame_pair/generated_print.h"
#include "sim/frame_pair/placement_script.h"
#include "sim/frame_pair/testing/diagnosis_host.h"
#include "sim/type7/type7_device.h"

namespace sim::type7 {
namespace {

using Bytes = std::vector<uint8_t>;
using sim::frame_pair::testing::DiagnosisHost;
using sim::frame_pair::testing::DiagnosisSettings;

// Reads the scanner through the diagnosis program's own requests and checks its answers, its
// full-size transfers and how it treats exposures of 0. The fixture connects a diagnosis host to a
// device with an empty platen, so differences in brightness between frames come from the settings
// and not from a finger.
double Mean(const Bytes& f, size_t n) { return std::accumulate(f.begin(), f.begin() + n, 0.0) / n; }

class Type7DiagnosisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static, so the costly print is generated once per process even if several tests run in it.
    static const auto print = sim::frame_pair::GeneratedPrint(kViewWidth, kViewHeight, 7);
    device_ =
        std::make_shared<Type7Device>(*print, sim::frame_pair::ForDiagnosis(Type7Config()), clock_);
    bus_->Plug(device_);
    // Set before the host opens the device, so that no frame shows the finger.
    device_->SetScript(sim::frame_pair::EmptyScript());
    host_ = std::make_unique<DiagnosisHost>(bus_);
    ASSERT_EQ(host_->DeviceCount(), 1);
    ASSERT_TRUE(host_->Open());
  }

  platform::FakeClock clock_;
  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(clock_);
  std::shared_ptr<Type7Device> device_;
  std::unique_ptr<DiagnosisHost> host_;
};

TEST_F(Type7DiagnosisTest, OpensAndReadsFullTransfers) {
  EXPECT_EQ(host_->Read(0xD1, 1), Bytes{2});
  EXPECT_TRUE(host_->Write(0xE1, {2}));
  EXPECT_TRUE(host_->Read(0xC6, 64));
  // The serial number is stored as plain ASCII from address 16.
  EXPECT_EQ(host_->ReadEeprom(16, 9), (Bytes{'K', 'X', 'T', '2', '-', '0', '0', '0', '1'}));
  const Bytes frame = host_->Frame(0xE1, kTransferBytes);
  ASSERT_EQ(frame.size(), kTransferBytes);
  EXPECT_TRUE(std::all_of(frame.begin() + kFramePixels, frame.end(), [](uint8_t b) {
    return b == 0;
  })) << "the tail after 1240 x 422 pixels";
}

TEST_F(Type7DiagnosisTest, ZeroExposuresKeepTheSensorsOwnAndOthersMoveIt) {
  // Taken before any 0xC0, so it shows the exposure the device starts with.
  const double before = Mean(host_->Frame(0xE2, kTransferBytes), kFramePixels);
  ASSERT_TRUE(host_->Write(0xC0, DiagnosisSettings(0, 0)));
  const double zero = Mean(host_->Frame(0xE2, kTransferBytes), kFramePixels);
  EXPECT_NEAR(zero, before, 3) << "0 leaves the calibrated exposure";
  // The first entry is still 0 and only the second changes. The required drop of 10 is well beyond
  // the difference of 3 allowed above for unchanged exposure.
  ASSERT_TRUE(host_->Write(0xC0, DiagnosisSettings(0, 190)));
  EXPECT_LT(Mean(host_->Frame(0xE2, kTransferBytes), kFramePixels), zero - 10)
      << "half the exposure darkens the platen";
}

}  // namespace
}  // namespace sim::type7

// The dialogs with a client that captures through the kit's scanner API:
// once on the test sensor, once on the type-5 virtual scanner of the
// process's simulated bus, both showing synthetic impressions. The wizard
// enrolls finger 4 from two impressions of finger A; verification finds a
// third impression of A as finger 4 and finger B nowhere; the single
// capture returns the scanner's image size.
#include <gtest/gtest.h>

#include "enroll_ui/dialogs/dlg_capture_single.h"
#include "enroll_ui/dialogs/dlg_enroll2.h"
#include "enroll_ui/dialogs/dlg_verify.h"
#include "enroll_ui/dialogs/tests/controller_fixture.h"
#include "enroll_ui/testing/scanner_client.h"
#include "platform/usb/process_usb_host.h"
#include "platform/usb/simulated_bus.h"
#include "scanner_api/core/sensor_factory.h"
#include "scanner_api/testing/test_scanner_bus.h"
#include "sim/fingerprint/fingerprint_generator.h"
#include "sim/type5/type5_device.h"

namespace enroll_ui::testing {
namespace {

namespace fp = sim::fingerprint;

constexpr int kWidth = 320;
constexpr int kHeight = 480;
// Generous: the thread sanitizer slows the per-pixel work a hundredfold.
constexpr int kGenerousTimeoutMs = 240'000;
constexpr std::chrono::seconds kGenerousWait{600};

// Impressions A (three) and B.
struct Prints {
  std::vector<fp::Impression> a;
  fp::Impression b;
};

const Prints& SyntheticPrints() {
  static const Prints prints = [] {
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
    const fp::MasterPrint a = generator.Master(fp::Random::DeriveSeed(23, 1), std::nullopt);
    const fp::MasterPrint b = generator.Master(fp::Random::DeriveSeed(23, 2), std::nullopt);
    return Prints{{impress(a, 201), impress(a, 202), impress(a, 204)}, impress(b, 203)};
  }();
  return prints;
}

enum class Scanner { kTestSensor, kVirtualType5 };

// One scanner on the bus and the client over it; Place shows a print.
class ScannerSetup {
 public:
  explicit ScannerSetup(Scanner scanner) {
    if (scanner == Scanner::kTestSensor) {
      script_ = bus_.Plug(5);
      script_->SetImageSize(kWidth, kHeight);
      sources_.emplace(bus_.Sources());
    } else {
      usb_bus_ = std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
      host_.emplace(usb_bus_);
      device_ = std::make_shared<sim::type5::Type5Device>(
          SyntheticPrints().b, sim::type5::Type5Options{}, platform::SystemClock());
      usb_bus_->Plug(device_);
      sources_.emplace(scanner_api::ProbeSources{scanner_api::BuiltInSensorFactory(),
                                                 scanner_api::SystemDeviceCounts()});
    }
    client_.emplace();
    client_->SetCaptureTimeout(kGenerousTimeoutMs);
  }
  ~ScannerSetup() {
    client_.reset();
    sources_.reset();
  }
  void Place(const fp::Impression& print) {
    if (script_ != nullptr) {
      scanner_api::testing::TestFrame frame;
      frame.pixels = std::make_shared<const std::vector<uint8_t>>(print.image.cells());
      script_->SetCaptureFrame(frame);
    } else {
      device_->PlaceFinger(print);
    }
  }
  // The prints shown at the next captures, in order.
  void PlaceInTurn(std::vector<const fp::Impression*> prints) {
    client_->SetBeforeCapture([this, prints](int capture) {
      Place(*prints[std::min<size_t>(static_cast<size_t>(capture) - first_, prints.size() - 1)]);
    });
  }
  void Restart(int next_capture) { first_ = static_cast<size_t>(next_capture); }
  ScannerClient& client() { return *client_; }

 private:
  scanner_api::testing::TestScannerBus bus_;
  std::shared_ptr<scanner_api::testing::TestSensorScript> script_;
  std::shared_ptr<platform::usb::SimulatedBus> usb_bus_;
  std::optional<platform::usb::ScopedProcessUsbHost> host_;
  std::shared_ptr<sim::type5::Type5Device> device_;
  std::optional<scanner_api::testing::ScopedProbeSources> sources_;
  std::optional<ScannerClient> client_;
  size_t first_ = 0;
};

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

class DialogsEndToEndTest : public ControllerTest, public ::testing::WithParamInterface<Scanner> {
 protected:
  void SetUp() override {
    // Under the thread sanitizer the virtual scanner's frame work costs
    // minutes; the dialogs meet the scanner API the same way on the test
    // sensor, and the virtual scanner's own threads have their test there.
    if (kThreadSanitizer && GetParam() == Scanner::kVirtualType5) {
      GTEST_SKIP() << "the test sensor covers the dialogs' threads under the thread sanitizer";
    }
    setup_.emplace(GetParam());
    ASSERT_TRUE(setup_->client().Ready()) << setup_->client().init_result();
    ControllerTest::SetUp();
  }
  void TearDown() override {
    ControllerTest::TearDown();
    setup_.reset();
  }
  ICallbackEntry* Callback() override { return &setup_->client(); }

  int captures_ = 0;
  std::optional<ScannerSetup> setup_;
};

TEST_P(DialogsEndToEndTest, EnrollThenVerifyThenCaptureSingle) {
  const Prints& prints = SyntheticPrints();
  EnrollArrays arrays;

  // The wizard enrolls finger 4 from A and A'.
  {
    setup_->PlaceInTurn({&prints.a[0], &prints.a[1]});
    FakeView view(false, kGenerousWait);
    EnrollArguments arguments;
    arguments.capture_quality = 0;
    arguments.fingers_wanted = 1;
    arguments.qv_templates = arrays.qv.data();
    arguments.qv_sizes = arrays.qv_sizes.data();
    arguments.iso_templates = arrays.iso.data();
    arguments.iso_sizes = arrays.iso_sizes.data();
    arguments.images = arrays.images.data();
    arguments.image_sizes = arrays.image_sizes.data();
    arguments.language = u"en";
    CDlgEnroll2 wizard(view, services(), server_, arguments, [this](CEnrollUIServer* server) {
      return std::make_unique<TestCaptureWindow>(services(), server, kGenerousWait);
    });
    view.SetCommandHandler([&](int command) { wizard.OnCommand(command); });
    wizard.OnInitDialog();
    wizard.OnCommand(CDlgEnroll2::nChkBoxID[3]);
    view.WaitPumping([&] { return !wizard.WorkerRunning(); });
    EXPECT_TRUE(wizard.Checked(4));
    EXPECT_EQ(view.Checked(CDlgEnroll2::nChkBoxID[3]), true);
    for (size_t slot : {6u, 7u}) {
      EXPECT_GT(arrays.qv_sizes[slot], 0);
      EXPECT_GT(arrays.iso_sizes[slot], 0);
      EXPECT_GT(arrays.image_sizes[slot], 0);
    }
    captures_ = static_cast<int>(setup_->client().Qualities().size());
    EXPECT_EQ(captures_, 2);
  }

  // Verification: a third impression of A is finger 4, B is no finger.
  const struct {
    const fp::Impression* print;
    LONG finger;
  } cases[] = {{&prints.a[2], 4}, {&prints.b, -1}};
  for (const auto& c : cases) {
    setup_->Restart(captures_);
    setup_->PlaceInTurn({c.print});
    FakeView view(false, kGenerousWait);
    LONG finger_index = 77;
    VerifyArguments arguments;
    arguments.template_type = CDlgVerify::kTemplateOwnFormat;
    arguments.templates = arrays.qv.data();
    arguments.template_sizes = arrays.qv_sizes.data();
    arguments.language = u"en";
    arguments.finger_index = &finger_index;
    CDlgVerify dialog(view, services(), server_, arguments);
    view.SetCommandHandler([&](int command) { dialog.OnCommand(command); });
    dialog.OnInitDialog();
    view.WaitPumping([&] { return !dialog.WorkerRunning(); });
    dialog.Shutdown();
    ++captures_;
    EXPECT_EQ(finger_index, c.finger);
  }

  // The single capture hands out the scanner's image with its size.
  setup_->Restart(captures_);
  setup_->PlaceInTurn({&prints.b});
  FakeView view(false, kGenerousWait);
  VARIANT image;
  com::VariantInit(&image);
  LONG width = 0;
  LONG height = 0;
  CaptureSingleArguments arguments;
  arguments.capture_quality = 0;
  arguments.image = &image;
  arguments.width = &width;
  arguments.height = &height;
  arguments.language = u"en";
  {
    CDlgCaptureSingle dialog(view, services(), server_, arguments);
    view.SetCommandHandler([&](int command) { dialog.OnCommand(command); });
    dialog.OnInitDialog();
    ASSERT_TRUE(view.RunUntilClosed());
    dialog.Shutdown();
    EXPECT_EQ(dialog.Result(), kDialogOk);
  }
  const auto [scanner_width, scanner_height] = setup_->client().LastImageSize();
  EXPECT_EQ(width, scanner_width);
  EXPECT_EQ(height, scanner_height);
  EXPECT_GT(width, 0);
  EXPECT_EQ(com::SafeArrayElementCount(com::ByteArrayOf(image)),
            static_cast<com::ULONG>(width * height));
  EXPECT_EQ(com::VariantClear(&image), com::S_OK);
}

INSTANTIATE_TEST_SUITE_P(Scanners, DialogsEndToEndTest,
                         ::testing::Values(Scanner::kTestSensor, Scanner::kVirtualType5),
                         [](const auto& info) {
                           return info.param == Scanner::kTestSensor ? std::string("TestSensor")
                                                                     : std::string("VirtualType5");
                         });

}  // namespace
}  // namespace enroll_ui::testing

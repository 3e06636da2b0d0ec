// From capture to match through the public functions: a test scanner whose
// frames are synthetic impressions of two fingers; templates extracted with
// QVS_ExtractEx are verified with the matcher API.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "engine/match/qvm_api.h"
#include "platform/event.h"
#include "scanner_api/core/tests/scanner_api_fixture.h"
#include "scanner_api/testing/capture_end.h"
#include "sim/fingerprint/fingerprint_generator.h"

namespace scanner_api {
namespace {

namespace fp = sim::fingerprint;

constexpr int kWidth = 400;
constexpr int kHeight = 480;

// Impressions of two fingers: two of the first, one of the second.
struct Impressions {
  std::shared_ptr<const std::vector<uint8_t>> first_a;
  std::shared_ptr<const std::vector<uint8_t>> first_b;
  std::shared_ptr<const std::vector<uint8_t>> second;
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
      return std::make_shared<const std::vector<uint8_t>>(
          generator.Impress(master, params, seed).value().image.cells());
    };
    const fp::MasterPrint first = generator.Master(fp::Random::DeriveSeed(17, 1), std::nullopt);
    const fp::MasterPrint second = generator.Master(fp::Random::DeriveSeed(17, 2), std::nullopt);
    return Impressions{impress(first, 101), impress(first, 102), impress(second, 103)};
  }();
  return impressions;
}

class ScannerEndToEndTest : public ScannerApiFixture {
 protected:
  void SetUp() override {
    script_ = bus_.Plug(5);
    script_->SetImageSize(kWidth, kHeight);
    ASSERT_EQ(QVM_Create(&matcher_), QVM_OK);
  }
  void TearDown() override { QVM_Delete(matcher_); }

  void PlaceFinger(const std::shared_ptr<const std::vector<uint8_t>>& pixels) {
    testing::TestFrame frame;
    frame.pixels = pixels;
    script_->SetCaptureFrame(frame);
  }

  // Captures the finger on the sensor and extracts its template.
  std::vector<uint8_t> CaptureTemplate(void* handle) {
    EXPECT_EQ(QVS_CaptureSingleImage(handle), QVS_OK);
    std::vector<uint8_t> out(1024);
    int size = 0, quality = 0;
    EXPECT_EQ(QVS_ExtractEx(handle, static_cast<int>(out.size()), out.data(), &size, &quality),
              QVS_OK);
    EXPECT_GT(quality, 0);
    out.resize(static_cast<size_t>(size));
    return out;
  }

  int Verify(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int verified = -1;
    EXPECT_EQ(QVM_Verify(matcher_, a.data(), static_cast<int>(a.size()), b.data(),
                         static_cast<int>(b.size()), &verified),
              QVM_OK);
    return verified;
  }

  std::shared_ptr<testing::TestSensorScript> script_;
  void* matcher_ = nullptr;
};

TEST_F(ScannerEndToEndTest, SameFingerMatchesAndAnotherDoesNot) {
  const Impressions& prints = SyntheticImpressions();
  StartApi();
  void* handle = Handle(0);

  PlaceFinger(prints.first_a);
  const std::vector<uint8_t> enrolled = CaptureTemplate(handle);
  PlaceFinger(prints.first_b);
  const std::vector<uint8_t> same = CaptureTemplate(handle);
  PlaceFinger(prints.second);
  const std::vector<uint8_t> other = CaptureTemplate(handle);
  ASSERT_FALSE(enrolled.empty());
  ASSERT_FALSE(same.empty());
  ASSERT_FALSE(other.empty());

  EXPECT_EQ(Verify(enrolled, same), 1) << "another impression of the same finger";
  EXPECT_EQ(Verify(enrolled, other), 0) << "another finger";
}

// The same through streaming: the frame the callback sees is the one the
// extraction reads, including from inside the callback.
TEST_F(ScannerEndToEndTest, ExtractionFromTheStreamingCallback) {
  const Impressions& prints = SyntheticImpressions();
  testing::TestFrame frame;
  frame.pixels = prints.first_b;
  script_->QueueStreamFrames({frame});
  PlaceFinger(prints.first_a);
  StartApi();
  void* handle = Handle(0);
  const std::vector<uint8_t> enrolled = CaptureTemplate(handle);

  struct Seen {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(1024);
    int size = 0;
    int result = 1;
    platform::Event done{platform::EventReset::kManual};
  } seen;
  const QVS_CaptureCallback callback = [](void* h, int, unsigned char*, int, int, int, void* user) {
    auto* s = static_cast<Seen*>(user);
    int quality = 0;
    s->result = QVS_ExtractEx(h, 1024, s->bytes.data(), &s->size, &quality);
    s->done.Set();
    return 0;  // one frame is enough
  };
  ASSERT_EQ(QVS_StartCapturing(handle, callback, &seen), QVS_OK);
  // The worker may still be inside the callback's Set when the wait returns:
  // `seen` goes only once the capture has ended.
  const testing::CaptureEndGuard stream_end(handle);
  ASSERT_TRUE(seen.done.Wait(platform::kInfinite));
  ASSERT_EQ(testing::AbortCapturingAndAwaitEnd(handle), QVS_OK);
  EXPECT_EQ(seen.result, QVS_OK);
  seen.bytes.resize(static_cast<size_t>(seen.size));
  EXPECT_EQ(Verify(enrolled, seen.bytes), 1);
}

// Extraction on the caller's thread while the streaming worker keeps
// writing frames: each extraction reads one whole frame, and the template
// settings may change meanwhile.
TEST_F(ScannerEndToEndTest, ExtractionWhileStreaming) {
  const Impressions& prints = SyntheticImpressions();
  testing::TestFrame frame;
  frame.pixels = prints.first_b;
  script_->SetEndlessStream(true, frame);
  PlaceFinger(prints.first_a);
  StartApi();
  void* handle = Handle(0);
  const std::vector<uint8_t> enrolled = CaptureTemplate(handle);

  const QVS_CaptureCallback go_on = [](void*, int, unsigned char*, int, int, int, void*) {
    return 1;
  };
  ASSERT_EQ(QVS_StartCapturing(handle, go_on, nullptr), QVS_OK);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    SetInt(handle, QVS_PARAM_MINUTIAE_SELECTION, round % 2);
    std::vector<uint8_t> out(1024);
    int size = 0, quality = 0;
    ASSERT_EQ(QVS_ExtractEx(handle, 1024, out.data(), &size, &quality), QVS_OK);
    out.resize(static_cast<size_t>(size));
    EXPECT_EQ(Verify(enrolled, out), 1);
  }
  EXPECT_EQ(testing::AbortCapturingAndAwaitEnd(handle), QVS_OK);
}

}  // namespace
}  // namespace scanner_api

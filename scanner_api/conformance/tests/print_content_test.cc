// What the hand-out memory takes for a print. A hung sensor's print must not
// reach the next person, but an empty sensor's frame is nobody's print and
// repeats byte for byte as long as nothing lies on it: the memory must pass
// it by, or previews of an empty sensor stop for good once a stream ended on
// one. Every real print, faint ones too, shows a print; no model's empty
// sensor does, in any frame of its stream.
#include "sensor/print_content.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/wsq/testing/pgm_file.h"
#include "scanner_api/conformance/fault_table.h"
#include "scanner_api/conformance/model_rig.h"
#include "scanner_api/conformance/type6_pass_clocks.h"
#include "sim/frame_pair/generated_print.h"

namespace scanner_api::conformance {
namespace {

using Bytes = std::vector<uint8_t>;

// Real prints of the tree's public-domain files, and each made faint: its levels pressed into
// the upper third of the scale, as a light touch on a bright sensor prints.
TEST(PrintContentTest, RealPrintsShowAPrintFaintOnesToo) {
  for (const char* name : {"nist_crop_257x363.pgm", "nist_512x512.decoded.pgm"}) {
    const auto image = platform::wsq::testing::ReadPgm(std::string(KIT_SOURCE_DIR) +
                                                       "/platform/wsq/tests/data/" + name);
    ASSERT_TRUE(image.has_value()) << name;
    EXPECT_TRUE(sensor::ShowsAPrint(image->pixels, image->width, image->height)) << name;
    Bytes faint = image->pixels;
    for (uint8_t& v : faint) v = static_cast<uint8_t>(170 + v / 3);
    EXPECT_TRUE(sensor::ShowsAPrint(faint, image->width, image->height)) << name << ", faint";
    Bytes flat = image->pixels;  // contrast x0.3 around mid gray
    for (uint8_t& v : flat) v = static_cast<uint8_t>(128 + (v - 128) * 3 / 10);
    EXPECT_TRUE(sensor::ShowsAPrint(flat, image->width, image->height)) << name << ", low contrast";
  }
  const auto generated = sim::frame_pair::GeneratedPrint(320, 480, 7);
  ASSERT_TRUE(generated.has_value());
  EXPECT_TRUE(sensor::ShowsAPrint(generated->image.cells(), 320, 480));
}

TEST(PrintContentTest, EvenAndShadedFramesShowNone) {
  struct Case {
    const char* why;
    int width, height;
    Bytes image;
    bool print;
  };
  const int w = 64, h = 48;
  Bytes white(w * h, 255), near_white(w * h), shaded(w * h), speck(w * h, 250), bars(w * h);
  for (int i = 0; i < w * h; ++i) {
    near_white[i] = static_cast<uint8_t>(254 + (i * 7 % 3 == 0));    // type 3's empty frame
    shaded[i] = static_cast<uint8_t>(180 + (i % w) + (i * 13 % 9));  // shading and noise
    bars[i] = (i % w) % 9 < 4 ? 40 : 220;                            // ridges 9 pixels apart
  }
  speck[10 * w + 10] = 0;  // a dead pixel is no print
  // A sensor's noise, sigma 6 at mid gray, on a frame of a model's size.
  const int nw = 320, nh = 480;
  Bytes noise(nw * nh);
  std::mt19937 random(3);
  std::normal_distribution<double> sigma6(128, 6);
  for (uint8_t& v : noise)
    v = static_cast<uint8_t>(std::clamp(std::lround(sigma6(random)), 0L, 255L));
  const Case cases[] = {
      {"all white", w, h, white, false},
      {"254 and 255", w, h, near_white, false},
      {"shading with noise", w, h, shaded, false},
      {"one dark speck", w, h, speck, false},
      {"noise of sigma 6 at mid gray", nw, nh, noise, false},
      {"ridges", w, h, bars, true},
      {"sizes that do not describe the image", w + 1, h, bars, false},
      {"no image", 0, 0, {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sensor::ShowsAPrint(c.image, c.width, c.height), c.print) << c.why;
  }
}

class EmptySensorTest : public ::testing::TestWithParam<ModelProfile> {
 protected:
  void SetUp() override {
    if (!GetParam().streams) GTEST_SKIP() << "the model does not stream";
    rig_ = MakeModelRig(GetParam());
    ASSERT_NE(rig_, nullptr);
    rig_->SetOpener(clocks_.Opener());
    ASSERT_TRUE(rig_->Open());
    rig_->PlaceFinger(false);
    clocks_.CaptureOnThisThread();
  }
  void TearDown() override {
    if (rig_) rig_->Close();
  }
  sensor::CFingerprintSensor& model() { return *rig_->sensor(); }

  // Streams until `frames` frames came or `look` passed without one; `through_the_rule` takes
  // them as the scanner API does (the base's hand-out rule). Returns the frames that came, the
  // last one in `last`.
  int Stream(int frames, bool through_the_rule, Bytes* last, std::chrono::milliseconds look) {
    EXPECT_EQ(model().SetTimeout(0), 0);
    model().SetCaptureMode(sensor::kCaptureModeStreaming);
    EXPECT_EQ(model().StartStreaming(), 1);
    int came = 0, stop = 0;
    auto give_up = std::chrono::steady_clock::now() + look;
    while (came < frames && stop == 0 && std::chrono::steady_clock::now() < give_up) {
      uint8_t* image = nullptr;
      int width = 0, height = 0, finger = 0, flag = 0;
      const int got = through_the_rule
                          ? model().StreamFrameToHandOut(&image, nullptr, &width, &height, &finger,
                                                         &flag, &stop)
                          : model().GetNextFrame(&image, nullptr, &width, &height, &finger, &flag,
                                                 &stop, nullptr);
      if (got != 1 || image == nullptr || width <= 0 || height <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      ++came;
      give_up = std::chrono::steady_clock::now() + look;
      const std::span<const uint8_t> frame(image, static_cast<size_t>(width) * height);
      if (last != nullptr) last->assign(frame.begin(), frame.end());
      const sensor::PrintContent content = sensor::MeasurePrintContent(frame, width, height);
      EXPECT_FALSE(sensor::ShowsAPrint(frame, width, height))
          << "frame " << came << ": " << content.ridge_blocks << " of " << content.blocks
          << " blocks span ridge and valley";
      last_width_ = width;
      last_height_ = height;
    }
    model().ReleaseStreamBuffers();
    (void)model().StopStreaming(1);
    return came;
  }

  Type6PassClocks clocks_;
  std::unique_ptr<ModelRig> rig_;
  int last_width_ = 0, last_height_ = 0;
};

// Every frame a streaming model shows of its empty sensor.
TEST_P(EmptySensorTest, NoFrameOfTheEmptySensorShowsAPrint) {
  constexpr int kFrames = 20;
  EXPECT_EQ(Stream(kFrames, false, nullptr, std::chrono::seconds(30)), kFrames)
      << "the empty sensor's stream gave too few frames";
}

// A stream ends on the empty sensor's frame, which the scanner API then remembers as what the
// stream left in the buffer; the empty sensor's next previews, on the same object and on a new
// one, still come.
TEST_P(EmptySensorTest, AStreamEndedOnTheEmptySensorLeavesItsPreviewsGoing) {
  constexpr int kFrames = 5;
  Bytes left;
  ASSERT_EQ(Stream(kFrames, true, &left, std::chrono::seconds(30)), kFrames);
  model().RememberHandedOut(left, last_width_, last_height_);
  EXPECT_EQ(Stream(kFrames, true, nullptr, std::chrono::seconds(10)), kFrames)
      << "the same object's previews stopped";
  ASSERT_TRUE(rig_->Open());
  clocks_.CaptureOnThisThread();
  EXPECT_EQ(Stream(kFrames, true, nullptr, std::chrono::seconds(10)), kFrames)
      << "a new object's previews stopped";
}

INSTANTIATE_TEST_SUITE_P(EveryModel, EmptySensorTest, ::testing::ValuesIn(Models()),
                         [](const ::testing::TestParamInfo<ModelProfile>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace scanner_api::conformance

// The memory of handed-out captures: an image handed out before, by any
// scanner, is refused byte for byte, anything else is taken; the memory
// keeps a fixed number of digests and of devices' last images; and the
// base's hand-out rule does not depend on where the scanner sits.
#include "sensor/last_captures.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "sensor/fingerprint_sensor.h"
#include "sensor/print_content.h"
#include "sensor/testing/last_captures_access.h"

namespace sensor {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(LastCapturesTest, RefusesEveryExactRepeatOfAnImageHandedOutBefore) {
  LastCaptures memory;
  const Bytes print = {10, 20, 30, 40};
  const Bytes noisy = {10, 20, 31, 40};  // one pixel's noise: a new reading
  struct Step {
    const char* why;
    const char* device;
    Bytes image;
    bool taken;
    Bytes last;  // the device's last image after the step
  } steps[] = {
      {"the first capture", "a", print, true, print},
      {"the same image again", "a", print, false, print},
      {"a resting finger read anew", "a", noisy, true, noisy},
      {"the image before the last", "a", print, false, noisy},
      {"another scanner's first capture, alike", "b", print, false, {}},
      {"another scanner's own image", "b", {10, 20, 30, 41}, true, {10, 20, 30, 41}},
      {"a shorter image", "a", {10, 20}, true, {10, 20}},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(memory.TakeIfNew(s.device, s.image), s.taken) << s.why;
    EXPECT_EQ(memory.Last(s.device), s.last) << s.why;
  }
  testing::LastCapturesAccess::ForgetEverything(memory);
  EXPECT_TRUE(memory.Last("a").empty());
  EXPECT_TRUE(memory.TakeIfNew("b", print)) << "forgotten";
}

// Both memories are fixed in size: the hand-out offered the longest ago and
// the device used the longest ago give way. Within them nothing is forgotten.
TEST(LastCapturesTest, ForgetsOnlyTheOldestBeyondItsSize) {
  LastCaptures memory(/*hand_outs=*/3, /*devices=*/2);
  const auto image = [](uint8_t k) { return Bytes{k, k, k}; };
  for (uint8_t k = 1; k <= 3; ++k) ASSERT_TRUE(memory.TakeIfNew("a", image(k)));
  ASSERT_TRUE(memory.TakeIfNew("b", image(4)));
  EXPECT_TRUE(memory.TakeIfNew("c", image(1))) << "the oldest, past three newer ones";
  EXPECT_FALSE(memory.TakeIfNew("c", image(3)));
  EXPECT_FALSE(memory.TakeIfNew("c", image(4)));

  EXPECT_TRUE(memory.Last("a").empty()) << "the device used the longest ago, of three";
  EXPECT_EQ(memory.Last("b"), image(4)) << "a read counts as a use";
  ASSERT_TRUE(memory.TakeIfNew("d", image(6)));
  EXPECT_TRUE(memory.Last("c").empty()) << "the device used the longest ago";
  EXPECT_EQ(memory.Last("b"), image(4));
  EXPECT_EQ(memory.Last("d"), image(6));
}

// A hung scanner offers its last print again and again while the other
// scanners of a busy process hand out many more: each refusal makes that
// print the newest again, so it is never the one forgotten, wherever the
// scanner is found again. One offered no more ages out as before.
TEST(LastCapturesTest, APrintOfferedAgainStaysRemembered) {
  constexpr uint8_t kMemory = 4;
  LastCaptures memory(kMemory, /*devices=*/2);
  const Bytes frozen = {7, 7, 7};
  const Bytes idle = {8, 8, 8};
  ASSERT_TRUE(memory.TakeIfNew("hung", frozen));
  ASSERT_TRUE(memory.TakeIfNew("idle", idle));
  for (uint8_t k = 1; k <= 5 * kMemory; ++k) {
    ASSERT_TRUE(memory.TakeIfNew("busy", Bytes{k, 0, k})) << "capture " << int{k};
    if (k % (kMemory - 2) == 0) {
      const std::string place = "hung at place " + std::to_string(k);
      EXPECT_FALSE(memory.TakeIfNew(place, frozen)) << "after " << int{k} << " others";
    }
  }
  EXPECT_TRUE(memory.TakeIfNew("busy", idle)) << "offered no more: forgotten by the shared memory";
}

// A scanner left idle while the others hand out more than the shared memory
// holds still refuses its own last print: each device's last digest is kept
// beside the shared memory, for more devices than whose images are kept.
// Another device's print that the shared memory forgot is that device's
// affair.
TEST(LastCapturesTest, ADeviceNeverHandsOutItsOwnLastPrintAgain) {
  LastCaptures memory(/*hand_outs=*/2, /*devices=*/1);
  const Bytes frozen = {7, 7, 7};
  ASSERT_TRUE(memory.TakeIfNew("hung", frozen));
  for (uint8_t k = 1; k <= 10; ++k) ASSERT_TRUE(memory.TakeIfNew("busy", Bytes{k, 0, k}));
  EXPECT_TRUE(memory.Last("hung").empty()) << "its image gave way to the busy device's";
  EXPECT_FALSE(memory.TakeIfNew("hung", frozen)) << "its own last print, forgotten by the others";
  EXPECT_FALSE(memory.TakeIfNew("other", frozen)) << "remembered again once offered";
  const Bytes fresh = {9, 9, 9};
  EXPECT_TRUE(memory.TakeIfNew("hung", fresh)) << "a new reading once it thawed";
}

// A stream asks whether a frame was handed out without handing it out: the
// question adds nothing, and a hit keeps the print remembered as a refusal
// does.
TEST(LastCapturesTest, AskingWhetherAPrintWasHandedOutAddsNothing) {
  LastCaptures memory(/*hand_outs=*/2, /*devices=*/1);
  const Bytes captured = {1, 1, 1};
  const Bytes frame = {2, 2, 2};
  ASSERT_TRUE(memory.TakeIfNew("a", captured));
  EXPECT_TRUE(memory.HandedOut("a", captured));
  EXPECT_TRUE(memory.HandedOut("b", captured)) << "by any scanner";
  EXPECT_FALSE(memory.HandedOut("a", frame));
  EXPECT_FALSE(memory.HandedOut("a", frame)) << "asking did not add it";
  EXPECT_EQ(memory.Last("a"), captured) << "nor make it the device's last image";

  ASSERT_TRUE(memory.TakeIfNew("b", Bytes{3, 3, 3}));
  EXPECT_TRUE(memory.HandedOut("b", captured)) << "a hit keeps it newest";
  ASSERT_TRUE(memory.TakeIfNew("b", Bytes{4, 4, 4}));
  EXPECT_TRUE(memory.HandedOut("c", captured));
  for (uint8_t k = 5; k <= 7; ++k) ASSERT_TRUE(memory.TakeIfNew("b", Bytes{k, k, k}));
  EXPECT_FALSE(memory.HandedOut("c", captured)) << "forgotten by the shared memory";
  EXPECT_TRUE(memory.HandedOut("a", captured)) << "still the device's own last print";
}

// A stream's or an automatic capture's hand-out is refused and remembered as
// a single capture's is, but the device's last image, which a model's change
// test compares the next single capture with, stays its last single capture.
TEST(LastCapturesTest, AStreamsHandOutIsNeverTheDevicesLastCapture) {
  LastCaptures memory;
  const Bytes captured = {1, 2, 3};
  const Bytes flagged = {4, 5, 6};
  ASSERT_TRUE(memory.TakeIfNew("a", captured));
  EXPECT_TRUE(memory.HandOutIfNew("a", flagged));
  EXPECT_EQ(memory.Last("a"), captured) << "the flagged frame took the single capture's place";
  EXPECT_FALSE(memory.HandOutIfNew("b", flagged)) << "handed out before, by any scanner";
  EXPECT_FALSE(memory.TakeIfNew("a", flagged)) << "nor may a single capture hand it out";
  EXPECT_FALSE(memory.HandOutIfNew("a", captured));
  EXPECT_TRUE(memory.Last("b").empty()) << "a stream gave the device no last capture";
}

TEST(LastCapturesTest, DigestsAreSha256) {
  const Bytes abc = {'a', 'b', 'c'};
  const ImageDigest expected = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  EXPECT_EQ(DigestOf(abc), expected);
}

// Stands for a model: it hands out what the test gives it through the base's rule.
class HandingSensor : public CFingerprintSensor {
 public:
  HandingSensor(platform::Clock& clock, std::string path, std::string identity)
      : CFingerprintSensor(clock), path_(std::move(path)) {
    device_identity_ = std::move(identity);
  }
  const char* GetModelName() override { return "HandingSensor"; }
  const char* GetDevicePath() override { return path_.c_str(); }
  bool HandOut(const Bytes& image) { return TakeAsNewCapture(image); }
  Bytes Last() { return LastCaptureOfDevice(); }

 private:
  std::string path_;
};

// The rule outlives the object and ignores the place: a new object, another
// path (a scanner plugged in again) or another identity (an index that moved)
// refuses the image as well. The last image for a nearness test is the
// device's own.
TEST(LastCapturesTest, TheHandOutRuleDoesNotDependOnWhereTheScannerSits) {
  testing::LastCapturesAccess::ForgetEverything();
  platform::FakeClock clock;
  const Bytes image = {1, 2, 3, 5, 8, 13};
  EXPECT_TRUE(HandingSensor(clock, "path-1", "0").HandOut(image));
  EXPECT_FALSE(HandingSensor(clock, "path-1", "0").HandOut(image)) << "a new object";
  EXPECT_FALSE(HandingSensor(clock, "path-2", "0").HandOut(image)) << "another path";
  EXPECT_FALSE(HandingSensor(clock, "path-1", "1").HandOut(image)) << "another identity";
  EXPECT_EQ(HandingSensor(clock, "path-1", "0").Last(), image);
  EXPECT_TRUE(HandingSensor(clock, "path-2", "0").Last().empty()) << "not this device's image";
}

// Stands for a streaming model that captures automatically as well: each frame it reads is the one
// the test sets, with the finger flag the test sets.
class FramingSensor : public CFingerprintSensor {
 public:
  static constexpr int kWidth = 64;
  static constexpr int kHeight = 48;
  explicit FramingSensor(platform::Clock& clock) : CFingerprintSensor(clock) {}
  const char* GetModelName() override { return "FramingSensor"; }
  void Show(Bytes frame, bool finger) {
    frame_ = std::move(frame);
    finger_ = finger;
  }
  int GetNextFrame(uint8_t** image, void*, int* width, int* height, int* finger_on, int*, int*,
                   uint8_t*) override {
    return Hand(image, width, height, finger_on);
  }
  int PollAutoCapture(uint8_t** image, int* width, int* height, int* finger_on, int*) override {
    return Hand(image, width, height, finger_on);
  }

 private:
  int Hand(uint8_t** image, int* width, int* height, int* finger_on) {
    *image = frame_.data();
    *width = kWidth;
    *height = kHeight;
    *finger_on = finger_ ? 1 : 0;
    return 1;
  }
  Bytes frame_;
  bool finger_ = false;
};

// A faint print (ridges a few levels deep) and an empty sensor's frame (one level throughout).
Bytes FaintRidges() {
  Bytes frame(FramingSensor::kWidth * FramingSensor::kHeight);
  for (size_t i = 0; i < frame.size(); ++i)
    frame[i] = (i % FramingSensor::kWidth) % 9 < 4 ? 238 : 242;
  return frame;
}

// What a model took as a finger is remembered and withheld when it comes again, whether a stream
// flagged it or an automatic capture captured it, however little of a print it shows; a frame
// nobody took that shows no print passes as often as it comes.
TEST(LastCapturesTest, WhatAModelTookAsAFingerIsWithheldWhenRepeatedHoweverFaint) {
  struct Case {
    const char* why;
    Bytes frame;
    bool automatic;
  };
  const Case cases[] = {
      {"a faint print flagged by a stream", FaintRidges(), false},
      {"a faint print captured automatically", FaintRidges(), true},
      {"an even frame flagged by a stream", Bytes(64 * 48, 200), false},
  };
  platform::FakeClock clock;
  for (const Case& c : cases) {
    testing::LastCapturesAccess::ForgetEverything();
    FramingSensor model(clock);
    FramingSensor next_session(clock);
    next_session.Show(c.frame, true);
    const auto take = [&](FramingSensor& model) {
      uint8_t* image = nullptr;
      int width = 0, height = 0, finger = 0, stop = 0;
      const int got = c.automatic
                          ? model.AutoCaptureToHandOut(&image, &width, &height, &finger, &stop)
                          : model.StreamFrameToHandOut(&image, nullptr, &width, &height, &finger,
                                                       nullptr, &stop);
      return got == 1 && image != nullptr && finger == 1;
    };
    model.Show(c.frame, true);
    ASSERT_TRUE(take(model)) << c.why << ": the first time";
    EXPECT_FALSE(take(model)) << c.why << ": taken again";
    EXPECT_FALSE(take(next_session)) << c.why << ": taken again by a new object";
  }
  testing::LastCapturesAccess::ForgetEverything();
  FramingSensor model(clock);
  const Bytes empty(64 * 48, 250);
  ASSERT_FALSE(ShowsAPrint(empty, FramingSensor::kWidth, FramingSensor::kHeight));
  model.Show(empty, false);
  for (int k = 0; k < 3; ++k) {
    uint8_t* image = nullptr;
    int width = 0, height = 0, finger = 0, stop = 0;
    EXPECT_EQ(model.StreamFrameToHandOut(&image, nullptr, &width, &height, &finger, nullptr, &stop),
              1)
        << "the empty sensor's frame " << k;
    model.RememberHandedOut(empty, FramingSensor::kWidth, FramingSensor::kHeight);
  }
}

}  // namespace
}  // namespace sensor

// The scanners' last captures: an exact repeat of a scanner's last capture is
// refused, anything else is taken and becomes the last one, each scanner on
// its own; and the base's hand-out rule keys them by model, path and identity.
#include "sensor/last_captures.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "sensor/fingerprint_sensor.h"

namespace sensor {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(LastCapturesTest, RefusesOnlyAnExactRepeatOfTheSameScannersLastCapture) {
  LastCaptures memory;
  const Bytes print = {10, 20, 30, 40};
  const Bytes noisy = {10, 20, 31, 40};  // one pixel's noise: a new reading
  struct Step {
    const char* why;
    const char* device;
    Bytes image;
    bool taken;
  } steps[] = {
      {"the first capture", "a", print, true},
      {"the same image again", "a", print, false},
      {"a resting finger read anew", "a", noisy, true},
      {"the image before the last", "a", print, true},
      {"another scanner's first capture", "b", print, true},
      {"a shorter image", "a", {10, 20}, true},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(memory.TakeIfNew(s.device, s.image), s.taken) << s.why;
    EXPECT_EQ(memory.Last(s.device), s.image) << s.why;
  }
  EXPECT_TRUE(memory.Last("c").empty()) << "a scanner without a capture";
  memory.ForgetEveryScanner();
  EXPECT_TRUE(memory.Last("a").empty());
  EXPECT_TRUE(memory.TakeIfNew("b", print)) << "forgotten";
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

 private:
  std::string path_;
};

// The memory outlives the object: a new object on the same scanner refuses
// the last object's image; another path or identity is another scanner.
TEST(LastCapturesTest, TheLastCaptureBelongsToTheScannerNotToTheObject) {
  platform::FakeClock clock;
  const Bytes image = {1, 2, 3, 5, 8, 13};
  EXPECT_TRUE(HandingSensor(clock, "path-1", "0").HandOut(image));
  EXPECT_FALSE(HandingSensor(clock, "path-1", "0").HandOut(image)) << "a new object";
  EXPECT_TRUE(HandingSensor(clock, "path-2", "0").HandOut(image)) << "another path";
  EXPECT_TRUE(HandingSensor(clock, "path-1", "1").HandOut(image)) << "another identity";
}

}  // namespace
}  // namespace sensor

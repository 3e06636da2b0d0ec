// The adapter-device model across threads: captures of two objects never
// overlap, and an abort ends a capture whose timeout is 0.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sensor/type0/digent_sensor.h"
#include "sensor/type0/tests/adapter_fixture.h"

namespace sensor::type0 {
namespace {

// Taking the column first (k modulo the width) puts the dark pixels in the same columns of every
// row: columns 0, 3, 6 and so on are 30, the rest 220.
std::vector<uint8_t> StripeImage() {
  std::vector<uint8_t> image(kAdapterImageSize);
  for (size_t k = 0; k < image.size(); ++k) image[k] = (k % kAdapterImageWidth) % 3 == 0 ? 30 : 220;
  return image;
}

TEST(DigentSensorThreads, CapturesOfTwoObjectsNeverOverlap) {
  AdapterLibrary adapter;
  const std::vector<uint8_t> print = StripeImage();
  adapter.set_image(0, print.data(), 3);
  adapter.set_image(1, print.data(), 3);
  // The delay stretches each capture, so that two threads not held apart by the lock would very
  // likely meet inside the adapter.
  adapter.set_capture_delay_ms(2);
  CDigentSensor first(0);
  CDigentSensor second(1);
  EXPECT_EQ(CDigentSensor::CaptureLockUsers(), 2);
  std::atomic<int> results{0};
  {
    // A jthread joins when destroyed, so the end of this block waits for both threads before the
    // results are read.
    std::vector<std::jthread> threads;
    for (CDigentSensor* sensor : {&first, &second}) {
      threads.emplace_back([&results, sensor] {
        for (int round = 0; round < 2; ++round) {
          uint8_t* image = nullptr;
          int width = 0, height = 0;
          results += sensor->CaptureImage(&image, &width, &height);
        }
      });
    }
  }
  // Two sensors times two rounds, each adding 1 for a successful capture.
  EXPECT_EQ(results, 4);
  EXPECT_EQ(adapter.max_concurrent_captures(), 1);
}

TEST(DigentSensorThreads, AbortEndsACaptureWithoutTimeout) {
  AdapterLibrary adapter;  // empty frames only
  CDigentSensor sensor(0);
  sensor.SetTimeout(0);
  // Starts at -1 so that the 0 expected below can only come from a capture that returned.
  std::atomic<int> result{-1};
  {
    std::jthread capture([&] {
      uint8_t* image = nullptr;
      int width = 0, height = 0;
      result = sensor.CaptureImage(&image, &width, &height);
    });
    while (adapter.captures() < 3) std::this_thread::yield();
    // By now the adapter has counted three captures, so the abort meets a call that is already
    // looking for a finger.
    sensor.AbortCapture();
    EXPECT_FALSE(sensor.CaptureRunning());
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(adapter.open_handles(), 0);
}

}  // namespace
}  // namespace sensor::type0

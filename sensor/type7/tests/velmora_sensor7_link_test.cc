// The type-7 model over a scripted link instead of a bus: the calibration it hands to its link at
// opening, and the capture-start rules of its traits record (a start frame that was not read
// starts nothing; a capture thread that does not start fails the start).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "sensor/type7/eeprom_calibration.h"
#include "sensor/type7/type7_link.h"
#include "sensor/type7/velmora_sensor7.h"

namespace sensor::type7 {
namespace {

struct Type7LinkScript {
  std::map<int, std::vector<uint8_t>> eeprom;  // address -> block; missing: the read fails
  int start_read = 1;
  int thread_start = 1;
  int origin_x = -1, origin_y = -1;
  int reference_exposure = -1;
  int threads_started = 0;
};

class ScriptedType7Link : public Type7Link {
 public:
  explicit ScriptedType7Link(Type7LinkScript* s) : s_(s) {}
  int Open(int) override { return 1; }
  int Close() override { return 1; }
  int ReadUsbSpeed() override { return 1; }
  int ReadEeprom(int address, uint8_t* buffer, int length) override {
    const auto it = s_->eeprom.find(address);
    if (it == s_->eeprom.end()) return 0;
    std::copy_n(it->second.begin(), std::min<size_t>(length, it->second.size()), buffer);
    return 1;
  }
  void SetSensitivityIndex(int) override {}
  int SetSensorFlags(const frame_pair::SensorFlags&) override { return 1; }
  int ReadDeviceInfo(uint8_t*) override { return 1; }
  int WriteDeviceInfo(const uint8_t*) override { return 1; }
  int ReadIdBlock(uint8_t*) override { return 1; }
  int WriteIdBlock(const uint8_t*) override { return 1; }
  const char* GetDevicePath() override { return "scripted:type7"; }
  int64_t GetDeviceHandle() override { return 3; }
  int CaptureFrame(uint8_t*, int* finger) override { return *finger = 0, 1; }
  int CaptureFrameForStream(uint8_t*, int* finger, const StopCheck&) override {
    return *finger = 0, s_->start_read;
  }
  void SetCaptureMode(int) override {}
  int StartStreamThread() override { return ++s_->threads_started, s_->thread_start; }
  int StopStreamThread() override { return 1; }
  int StartAutoCaptureThread() override { return ++s_->threads_started, s_->thread_start; }
  int StopAutoCaptureThread() override { return 1; }
  bool CaptureThreadRunning() override { return true; }
  int GetLatestFrame(uint8_t*) override { return 0; }
  int SetWindowOrigin(int x, int y) override {
    s_->origin_x = x, s_->origin_y = y;
    return 1;
  }
  void SetReferenceExposure(uint16_t value) override { s_->reference_exposure = value; }

 private:
  Type7LinkScript* s_;
};

std::unique_ptr<CVelmoraSensor7> Type7OnScript(Type7LinkScript* s, platform::Clock& clock) {
  return std::make_unique<CVelmoraSensor7>(
      0, std::unique_ptr<Type7Link>(std::make_unique<ScriptedType7Link>(s)), clock);
}

TEST(Type7LinkTest, OpeningHandsTheCalibrationToTheLink) {
  platform::FakeClock clock;
  Type7LinkScript s;
  // Origin 140 x 170 (big-endian from byte 0), a stored exposure of 300 (reference 400).
  s.eeprom[kEepromOriginAddress] = {0, 140, 0, 170};
  s.eeprom[kEepromExposureAddress] = {1, 44, 0, 0};
  auto sensor = Type7OnScript(&s, clock);
  ASSERT_EQ(sensor->open_index(), 0);
  EXPECT_EQ(s.origin_x, 140);
  EXPECT_EQ(s.origin_y, 170);
  EXPECT_EQ(s.reference_exposure, 400);
  EXPECT_STREQ(sensor->GetDevicePath(), "scripted:type7");
  EXPECT_EQ(sensor->GetDeviceHandle(), 3);
}

TEST(Type7LinkTest, AStartFrameThatWasNotReadStartsNoCapture) {
  platform::FakeClock clock;
  Type7LinkScript s;
  s.start_read = 0;
  auto sensor = Type7OnScript(&s, clock);
  EXPECT_EQ(sensor->StartStreaming(), 0);
  (void)sensor->StopStreaming(0);
  EXPECT_EQ(sensor->StartAutoCapture(), 0);
  (void)sensor->StopAutoCapture();
  EXPECT_EQ(s.threads_started, 0);
  EXPECT_FALSE(sensor->background_taken());
}

// A capture thread that does not start fails the start: the caller gets 0 at once instead of
// waiting for frames that never come.
TEST(Type7LinkTest, ACaptureThreadThatDoesNotStartFailsTheStart) {
  platform::FakeClock clock;
  Type7LinkScript s;
  s.thread_start = 0;
  auto sensor = Type7OnScript(&s, clock);
  EXPECT_EQ(sensor->StartStreaming(), 0);
  (void)sensor->StopStreaming(0);
  EXPECT_EQ(sensor->StartAutoCapture(), 0);
  (void)sensor->StopAutoCapture();
  EXPECT_EQ(s.threads_started, 2);

  s.thread_start = 1;
  EXPECT_EQ(sensor->StartStreaming(), 1) << "the next start works";
  (void)sensor->StopStreaming(0);
}

}  // namespace
}  // namespace sensor::type7

// Fuzzes a network scanner capture that an abort meets at any point, on a device that answers
// late as the input says: its replies, its blocks and the reports written to it each come
// promptly or at 95 % of their timeout, and the abort comes while the device hands over a
// chosen report of the capture (a reply awaited, a trigger's answer, a block's packet). The
// device's network address is pinned to "0.0.0.0", so the capture runs over the HID link.
//
// Input: byte 0 picks the capture timeout (0, 1 s or 3 s); byte 1 during which report the
// device hands the capture the abort comes (none when the capture has ended before); the rest is
// the device, as a paced StreamHidHost takes it (reports, late reads, late writes).
//
// Checks: every call ends; the abort returns only once the capture has ended; and once the
// abort's preview stop went out, no other request does (every step of a capture obeys its
// stop: no trigger after it, no image fetch).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "sensor/type32/fuzz/net_sensor_fuzzing.h"
#include "sensor/type32/velmora_net_sensor.h"
#include "transport/hid/testing/stream_hid_host.h"

namespace {

using transport::hid::kHidReportSize;
using transport::hid::testing::StreamHidRecord;

constexpr int kTimeoutsMs[] = {0, 1000, 3000};
// How long the device holds the chosen report once the abort was asked for: long enough, most
// of the time, for the abort's stop to come while the link reads that report.
constexpr auto kHoldForAbort = std::chrono::milliseconds(2);

bool IsPreviewStop(const StreamHidRecord::Head& head) {
  return head.request_class == 1 && head.object == 1 && head.parameter == 16;
}

// Meets the capture and the abort in the device's read of the chosen report.
struct AbortPoint {
  std::atomic<bool> capturing{false};
  std::atomic<int> reports_left{0};
  std::atomic<bool> reached{false};
  std::atomic<bool> aborting{false};
  std::atomic<bool> capture_ended{false};

  void OnReport() {
    if (!capturing.load() || reports_left.fetch_sub(1) != 0) return;
    reached = true;
    while (!aborting.load()) std::this_thread::yield();
    std::this_thread::sleep_for(kHoldForAbort);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 65536) return 0;
  // A wait nobody answers costs a millisecond of real time, not the tests' grace.
  platform::FakeClock clock(1'000'000, std::chrono::milliseconds(1));
  auto record = std::make_shared<StreamHidRecord>();
  AbortPoint point;
  point.reports_left = data[1];
  sensor::type32::NetSensorOptions options;
  options.host = std::make_shared<transport::hid::testing::StreamHidHost>(
      std::span<const uint8_t>(data + 2, size - 2),
      [&point](const std::array<uint8_t, kHidReportSize>& last, std::span<uint8_t> report) {
        sensor::type32::fuzz::PinAddress(last, report);
        point.OnReport();
      },
      transport::hid::testing::StreamHidPace{&clock, record});
  options.clock = &clock;
  sensor::type32::CVelmoraNetSensor sensor(0, options);
  if (!sensor.DeviceOpened()) return 0;
  if (sensor.http_available()) __builtin_trap();
  (void)sensor.SetTimeout(kTimeoutsMs[data[0] % 3]);

  point.capturing = true;
  std::thread capture([&] {
    sensor::type32::fuzz::CaptureAndTouch(sensor);
    point.capture_ended = true;
  });
  while (!point.reached.load() && !point.capture_ended.load()) std::this_thread::yield();
  const size_t before_abort = record->Written().size();
  point.aborting = true;
  sensor.AbortCapture();
  // The owner may destroy the object once the abort returned.
  if (sensor.CaptureRunning()) __builtin_trap();
  capture.join();
  point.capturing = false;

  const std::vector<StreamHidRecord::Head> written = record->Written();
  size_t i = before_abort;
  while (i < written.size() && !IsPreviewStop(written[i])) ++i;
  for (; i < written.size(); ++i) {
    if (!IsPreviewStop(written[i])) __builtin_trap();
  }
  return 0;
}

// The base on the simulated bus: setup checks reach the host as stalls, a
// handler's "later" waits with the device lock released until a change or a time,
// and aborts, unplugs and timeouts end those waits.
#include "sim/vendor_device/vendor_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/testing/fake_clock.h"
#include "platform/thread.h"
#include "platform/usb/simulated_bus.h"

namespace sim::vendor_device {
namespace {

using platform::Millis;
using platform::usb::DeviceId;
using platform::usb::EndpointType;
using platform::usb::SimulatedBus;

constexpr uint8_t kFrames = 0x81;

// A status that rises some time after a press, a flag set by a script, and
// frames queued by a script.
class ScriptedDevice final : public VendorDevice {
 public:
  explicit ScriptedDevice(platform::Clock& clock) : VendorDevice(Describe(), clock) {
    AddStream(kFrames);
    requests()
        .In(0x20, Length::Exactly(1),
            [this](Request& r) { return ready_ ? r.Answer({0x5A}) : Reply::Later(); })
        .In(0x21, Length::Exactly(1),
            [this](Request& r) {
              if (pressed_at_ && r.now >= *pressed_at_ + kRiseMs) return r.Answer({1});
              if (pressed_at_) return Reply::Later(*pressed_at_ + kRiseMs);
              return r.Answer({0});
            })
        .Out(0x22, Length::Exactly(0), [this](Request& r) {
          pressed_at_ = r.now;
          return Reply::Done();
        });
  }
  static constexpr Millis kRiseMs = 2000;

  void SetReady() {
    Update([&] { ready_ = true; });
  }
  void QueueFrame(std::vector<uint8_t> frame) {
    Update([&] { stream(kFrames)->Push(std::move(frame)); });
  }
  // The order that deadlocks when a wait condition takes the device lock:
  // wake waiters while holding it.
  void QueueFrameWakingUnderLock(std::vector<uint8_t> frame) {
    Update([&] {
      stream(kFrames)->Push(std::move(frame));
      WakeWaiters();
    });
  }
  size_t Queued() {
    return Update([&] { return stream(kFrames)->queued_frames(); });
  }

 private:
  static DeviceDescriptor Describe() {
    DeviceDescriptor d;
    d.vendor_id = 0x2E8B;
    d.product_id = 0x04F1;
    d.serial = "SD1";
    d.endpoints = {{kFrames, EndpointType::kBulk, 512}};
    return d;
  }
  bool ready_ = false;
  std::optional<Millis> pressed_at_;
};

class VendorDeviceTest : public ::testing::Test {
 protected:
  platform::FakeClock clock_;
  SimulatedBus bus_{clock_};
  std::shared_ptr<ScriptedDevice> device_ = std::make_shared<ScriptedDevice>(clock_);
  DeviceId id_ = bus_.Plug(device_);
  std::unique_ptr<platform::usb::UsbDeviceHandle> handle_ = bus_.Open(id_);
};

TEST_F(VendorDeviceTest, RefusedSetupPacketsStallOnTheBus) {
  std::vector<uint8_t> buf(2);
  EXPECT_EQ(handle_->Control({0xC0, 0x20, 2, 0, 1}, buf, 100).status, TransferStatus::kStall)
      << "wrong wIndex";
  EXPECT_EQ(handle_->Control({0xC0, 0x20, 2, 8, 2}, buf, 100).status, TransferStatus::kStall)
      << "wrong length";
  EXPECT_EQ(handle_->Control({0xC0, 0x99, 2, 8, 1}, buf, 100).status, TransferStatus::kStall)
      << "unknown request";
  EXPECT_EQ(device_->refused_requests(), 3u);
  ASSERT_TRUE(device_->last_refused().has_value());
  EXPECT_EQ(device_->last_refused()->setup.request, 0x99);
  EXPECT_EQ(device_->last_refused()->reason, Refusal::kUnknownRequest);
}

TEST_F(VendorDeviceTest, LaterWaitsForAChangeMadeOnAnotherThread) {
  std::atomic<TransferStatus> status{TransferStatus::kIoError};
  std::vector<uint8_t> answer(1);
  platform::Thread host;
  host.Start([&](std::stop_token) {
    status = handle_->Control({0xC0, 0x20, 2, 8, 1}, answer, 0).status;  // no limit
  });
  while (device_->waiting_transfers() == 0) std::this_thread::yield();
  device_->SetReady();
  host.Join();
  EXPECT_EQ(status.load(), TransferStatus::kOk);
  EXPECT_EQ(answer[0], 0x5A);
}

TEST_F(VendorDeviceTest, LaterEndsOnTimeoutAbortAndUnplug) {
  std::vector<uint8_t> buf(1);
  const Millis t0 = clock_.NowMs();
  EXPECT_EQ(handle_->Control({0xC0, 0x20, 2, 8, 1}, buf, 1500).status, TransferStatus::kTimeout);
  EXPECT_GE(clock_.NowMs() - t0, 1500u);

  struct Case {
    const char* reason;
    bool unplug;
    TransferStatus status;
  } cases[] = {{"pipe aborted", false, TransferStatus::kCancelled},
               {"device unplugged", true, TransferStatus::kNoDevice}};
  for (const Case& c : cases) {
    auto dev = std::make_shared<ScriptedDevice>(clock_);
    const DeviceId id = bus_.Plug(dev);
    auto h = bus_.Open(id);
    std::atomic<TransferStatus> status{TransferStatus::kOk};
    platform::Thread reader;
    reader.Start([&](std::stop_token) {
      std::vector<uint8_t> frame(64);
      status = h->Bulk(kFrames, frame, 0).status;
    });
    while (dev->waiting_transfers() == 0) std::this_thread::yield();
    if (c.unplug) {
      bus_.Unplug(id);
    } else {
      EXPECT_TRUE(h->AbortPipe(kFrames));
    }
    reader.Join();
    EXPECT_EQ(status.load(), c.status) << c.reason;
  }
}

TEST_F(VendorDeviceTest, TimedLaterRunsOnTheBusClock) {
  std::vector<uint8_t> none;
  std::vector<uint8_t> status(1);
  ASSERT_TRUE(handle_->Control({0xC0, 0x21, 2, 8, 1}, status, 100).ok());
  EXPECT_EQ(status[0], 0) << "no press yet";
  ASSERT_TRUE(handle_->Control({0x40, 0x22, 1, 0, 0}, none, 100).ok());
  const Millis pressed = clock_.NowMs();

  EXPECT_EQ(handle_->Control({0xC0, 0x21, 2, 8, 1}, status, 500).status, TransferStatus::kTimeout)
      << "the rise comes after the transfer's timeout";
  EXPECT_LT(clock_.NowMs() - pressed, ScriptedDevice::kRiseMs);
  ASSERT_TRUE(handle_->Control({0xC0, 0x21, 2, 8, 1}, status, 5000).ok());
  EXPECT_EQ(status[0], 1);
  EXPECT_GE(clock_.NowMs() - pressed, ScriptedDevice::kRiseMs) << "answered at its time";
  EXPECT_LT(clock_.NowMs() - pressed, ScriptedDevice::kRiseMs + 100) << "not the whole timeout";
}

// Frames on a period of the device's own: the bulk hook asks to be asked
// again when the next frame is due.
class PeriodicDevice final : public VendorDevice {
 public:
  static constexpr Millis kPeriodMs = 40;

  PeriodicDevice() : VendorDevice(Describe()) {}

  // When the first frame is due: one period after the first read.
  Millis first_due() const {
    return Inspect([&] { return first_due_; });
  }

 private:
  static DeviceDescriptor Describe() {
    DeviceDescriptor d;
    d.vendor_id = 0x2E8B;
    d.product_id = 0x04F2;
    d.serial = "PD1";
    d.endpoints = {{kFrames, EndpointType::kBulk, 512}};
    return d;
  }
  Reply BulkIn(uint8_t, std::span<uint8_t> buffer, Millis now) override {
    if (next_due_ == 0) next_due_ = first_due_ = now + kPeriodMs;
    if (now < next_due_) return Reply::Later(next_due_);
    next_due_ += kPeriodMs;
    std::fill(buffer.begin(), buffer.end(), 0x77);
    return Reply::Done(buffer.size());
  }
  Millis first_due_ = 0;
  Millis next_due_ = 0;
};

// A time of the device's own is one wait on the bus clock: each frame comes
// exactly when it is due, without the clock being slept forward in slices,
// and an abort or unplug ends the wait at once, long before that time.
TEST(VendorDeviceTimedWaitTest, LaterAtATimeAnswersThenAndEndsAtOnceOnAbortAndUnplug) {
  {
    platform::FakeClock clock;
    SimulatedBus bus(clock);
    const DeviceId id = bus.Plug(std::make_shared<PeriodicDevice>());
    auto handle = bus.Open(id);
    std::vector<uint8_t> frame(16);
    const Millis start = clock.NowMs();
    for (Millis n = 1; n <= 3; ++n) {
      ASSERT_TRUE(handle->Bulk(kFrames, frame, 1000).ok()) << "frame " << n;
      EXPECT_EQ(clock.NowMs(), start + n * PeriodicDevice::kPeriodMs) << "frame " << n;
    }
    EXPECT_EQ(clock.SleptMs(), 0u) << "the wait slept the clock forward";
  }

  struct Case {
    const char* reason;
    bool unplug;
    TransferStatus status;
  } cases[] = {{"pipe aborted", false, TransferStatus::kCancelled},
               {"device unplugged", true, TransferStatus::kNoDevice}};
  for (const Case& c : cases) {
    // Fake time never runs out on its own here: only the abort or unplug can
    // end the wait before the frame is due.
    platform::FakeClock clock(1'000'000, std::chrono::hours(1));
    SimulatedBus bus(clock);
    auto device = std::make_shared<PeriodicDevice>();
    const DeviceId id = bus.Plug(device);
    auto handle = bus.Open(id);
    std::atomic<TransferStatus> status{TransferStatus::kOk};
    std::atomic<bool> done{false};
    const Millis before = clock.NowMs();
    platform::Thread reader;
    reader.Start([&](std::stop_token) {
      std::vector<uint8_t> frame(16);
      status = handle->Bulk(kFrames, frame, 0).status;
      done = true;
    });
    // A wait that did not hold until its time (it answered at once) fails
    // below instead of hanging here.
    while (device->waiting_transfers() == 0 && !done) std::this_thread::yield();
    if (c.unplug) {
      bus.Unplug(id);
    } else {
      EXPECT_TRUE(handle->AbortPipe(kFrames));
    }
    reader.Join();
    EXPECT_EQ(status.load(), c.status) << c.reason;
    EXPECT_LT(clock.NowMs(), device->first_due()) << c.reason;
    EXPECT_EQ(clock.NowMs(), before) << c.reason << ": the wait moved the clock";
  }
}

TEST_F(VendorDeviceTest, StreamsServeQueuedFramesAndResetDropsThem) {
  device_->QueueFrame(std::vector<uint8_t>(100, 1));
  std::vector<uint8_t> buf(64);
  EXPECT_EQ(handle_->Bulk(kFrames, buf, 100).transferred, 64u);
  ASSERT_TRUE(handle_->ResetPipe(kFrames));
  EXPECT_EQ(handle_->Bulk(kFrames, buf, 100).status, TransferStatus::kTimeout)
      << "the rest of the frame went with the reset";
  device_->QueueFrame(std::vector<uint8_t>(10, 2));
  const auto r = handle_->Bulk(kFrames, buf, 100);
  EXPECT_EQ(r.transferred, 10u);
  EXPECT_EQ(buf[0], 2);
}

// Many readers wait while scripts change state from other threads, some of
// them waking waiters from inside Update: no waiter may be lost, and no
// lock order may deadlock.
TEST(VendorDeviceThreadsTest, ConcurrentWaitersAndScriptsOnTheSystemClock) {
  SimulatedBus bus;  // system clock: real waits
  auto device = std::make_shared<ScriptedDevice>(platform::SystemClock());
  const DeviceId id = bus.Plug(device);
  constexpr int kReaders = 4, kFramesEach = 50;
  std::atomic<int> got{0};
  std::vector<std::unique_ptr<platform::Thread>> readers;
  auto handle = bus.Open(id);
  for (int i = 0; i < kReaders; ++i) {
    readers.push_back(std::make_unique<platform::Thread>());
    readers.back()->Start([&](std::stop_token) {
      std::vector<uint8_t> buf(16);
      for (int n = 0; n < kFramesEach; ++n) {
        if (handle->Bulk(kFrames, buf, 0).ok()) ++got;
      }
    });
  }
  platform::Thread script;
  script.Start([&](std::stop_token) {
    for (int n = 0; n < kReaders * kFramesEach; ++n) {
      while (device->Queued() >= 4) std::this_thread::yield();  // never overrun the queue
      std::vector<uint8_t> frame(16, static_cast<uint8_t>(n));
      if (n % 2 == 0) {
        device->QueueFrame(std::move(frame));
      } else {
        device->QueueFrameWakingUnderLock(std::move(frame));
      }
    }
  });
  script.Join();
  for (auto& r : readers) r->Join();
  EXPECT_EQ(got.load(), kReaders * kFramesEach);
}

}  // namespace
}  // namespace sim::vendor_device

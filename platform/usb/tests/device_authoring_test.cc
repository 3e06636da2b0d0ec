// Writing virtual devices: the one device lock with waits on the bus clock,
// the device's own time (stamps and deadlines), and the older form whose
// condition takes a lock of the device's own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/usb/simulated_bus.h"

namespace platform::usb {
namespace {

constexpr uint8_t kIn = 0x81;
constexpr uint8_t kReadStatus = 0x10;
constexpr uint8_t kWaitForPress = 0x11;
constexpr uint8_t kEepromWrite = 0x20;
constexpr uint8_t kEepromRead = 0x21;

DeviceDescriptor OneInPipe() {
  DeviceDescriptor d;
  d.vendor_id = 0x2E8B;
  d.product_id = 0x0409;
  d.serial = "T1";
  d.endpoints = {{kIn, EndpointType::kBulk, 512}};
  return d;
}

// A small scanner written against the one device lock: a status that rises
// 2 s after a press, a read that waits for the press, frames every 100 ms,
// and an EEPROM that is busy for 5 ms after each write.
class TimedDevice : public VirtualDevice {
 public:
  static constexpr Millis kFramePeriodMs = 100;
  static constexpr Millis kWriteCycleMs = 5;

  DeviceDescriptor Descriptor() const override { return OneInPipe(); }

  TransferResult OnControl(const SetupPacket& setup, std::span<uint8_t> data,
                           const TransferContext& ctx) override {
    std::unique_lock lock(Lock());
    switch (setup.request) {
      case kReadStatus:
        data[0] = pressed_ && Now() - pressed_at_ >= 2000 ? 1 : 0;
        return TransferResult::Ok(1);
      case kWaitForPress: {
        const TransferStatus st = ctx.WaitUntil(lock, [&] { return pressed_; });
        if (st != TransferStatus::kOk) return TransferResult::Fail(st);
        data[0] = 1;
        return TransferResult::Ok(1);
      }
      case kEepromWrite:
        busy_until_ = Now() + kWriteCycleMs;
        return TransferResult::Ok(data.size());
      case kEepromRead: {
        const TransferStatus st = ctx.SleepUntil(lock, busy_until_);
        if (st != TransferStatus::kOk) return TransferResult::Fail(st);
        data[0] = 0xA5;
        return TransferResult::Ok(1);
      }
      default:
        return TransferResult::Fail(TransferStatus::kStall);
    }
  }

  TransferResult OnBulkIn(uint8_t, std::span<uint8_t> buffer, const TransferContext& ctx) override {
    std::unique_lock lock(Lock());
    if (next_frame_ == 0) next_frame_ = Now() + kFramePeriodMs;
    const TransferStatus st = ctx.SleepUntil(lock, next_frame_);
    if (st != TransferStatus::kOk) return TransferResult::Fail(st);
    next_frame_ += kFramePeriodMs;
    buffer[0] = static_cast<uint8_t>(frames_++);
    return TransferResult::Ok(buffer.size());
  }

  // Waking under the device lock is fine.
  void Press() {
    std::lock_guard lock(Lock());
    pressed_ = true;
    pressed_at_ = Now();
    WakeWaiters();
  }

 private:
  bool pressed_ = false;
  Millis pressed_at_ = 0;
  Millis next_frame_ = 0;
  Millis busy_until_ = 0;
  int frames_ = 0;
};

class DeviceAuthoringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    id_ = bus_.Plug(device_);
    handle_ = bus_.Open(id_);
  }
  TransferResult Control(uint8_t request, bool in, uint32_t timeout_ms = 1000) {
    SetupPacket setup{static_cast<uint8_t>(in ? 0xC0 : 0x40), request, 0, 0, 1};
    byte_ = 0;
    return handle_->Control(setup, std::span<uint8_t>(&byte_, 1), timeout_ms);
  }

  FakeClock clock_;
  SimulatedBus bus_{clock_};
  std::shared_ptr<TimedDevice> device_ = std::make_shared<TimedDevice>();
  DeviceId id_ = 0;
  std::unique_ptr<UsbDeviceHandle> handle_;
  uint8_t byte_ = 0;
};

TEST_F(DeviceAuthoringTest, DevicesReadTheBusClock) {
  EXPECT_EQ(device_->Now(), clock_.NowMs());
  device_->Press();
  ASSERT_TRUE(Control(kReadStatus, true).ok());
  EXPECT_EQ(byte_, 0);
  clock_.Advance(1999);
  ASSERT_TRUE(Control(kReadStatus, true).ok());
  EXPECT_EQ(byte_, 0) << "not yet two seconds";
  clock_.Advance(1);
  ASSERT_TRUE(Control(kReadStatus, true).ok());
  EXPECT_EQ(byte_, 1);
}

TEST_F(DeviceAuthoringTest, FramesComeAtTheDevicesOwnPeriod) {
  std::vector<uint8_t> frame(16);
  for (int i = 0; i < 3; ++i) {
    const Millis t0 = clock_.NowMs();
    ASSERT_TRUE(handle_->Bulk(kIn, frame, 1000).ok());
    EXPECT_EQ(frame[0], i);
    EXPECT_EQ(clock_.NowMs() - t0, TimedDevice::kFramePeriodMs);
  }
  const Millis t0 = clock_.NowMs();
  EXPECT_EQ(handle_->Bulk(kIn, frame, 40).status, TransferStatus::kTimeout)
      << "the next frame comes after the timeout";
  EXPECT_EQ(clock_.NowMs() - t0, 40u);
  ASSERT_TRUE(handle_->Bulk(kIn, frame, 1000).ok());
  EXPECT_EQ(clock_.NowMs() - t0, TimedDevice::kFramePeriodMs) << "on the period, not after it";
  EXPECT_EQ(frame[0], 3);
}

TEST_F(DeviceAuthoringTest, ReadDuringTheEepromWriteCycleWaitsForIt) {
  ASSERT_TRUE(Control(kEepromWrite, false).ok());
  Millis t0 = clock_.NowMs();
  ASSERT_TRUE(Control(kEepromRead, true).ok());
  EXPECT_EQ(byte_, 0xA5);
  EXPECT_EQ(clock_.NowMs() - t0, TimedDevice::kWriteCycleMs);
  t0 = clock_.NowMs();
  ASSERT_TRUE(Control(kEepromRead, true).ok());
  EXPECT_EQ(clock_.NowMs(), t0) << "the cycle is over";
  ASSERT_TRUE(Control(kEepromWrite, false).ok());
  EXPECT_EQ(Control(kEepromRead, true, 2).status, TransferStatus::kTimeout)
      << "a timeout shorter than the cycle";
}

TEST_F(DeviceAuthoringTest, WakingUnderTheDeviceLockEndsAWaitingRead) {
  std::atomic<int> status{-1};
  std::thread reader([&] {
    uint8_t b = 0;
    status = static_cast<int>(
        handle_->Control({0xC0, kWaitForPress, 0, 0, 1}, std::span<uint8_t>(&b, 1), 0).status);
  });
  while (bus_.PendingTransfers(id_) == 0) std::this_thread::yield();
  device_->Press();
  reader.join();
  EXPECT_EQ(status.load(), static_cast<int>(TransferStatus::kOk));
}

// The older form: the device keeps its state behind its own mutex, the
// condition takes it, and the device wakes waiters while holding it. The
// wait must never test the condition under a lock the wake-up needs, or the
// two threads take the two locks in opposite orders and stop for good.
class OwnLockDevice : public VirtualDevice {
 public:
  DeviceDescriptor Descriptor() const override { return OneInPipe(); }
  TransferResult OnBulkIn(uint8_t, std::span<uint8_t> buffer, const TransferContext& ctx) override {
    const TransferStatus st = ctx.WaitUntil([&] {
      if (!inside_condition_.exchange(true)) {
        // First test: hold here until the other thread owns the device lock.
        while (!waker_holds_lock_) std::this_thread::yield();
      }
      std::lock_guard lock(mutex_);
      return ready_;
    });
    if (st != TransferStatus::kOk) return TransferResult::Fail(st);
    return TransferResult::Ok(buffer.size());
  }
  void MakeReadyUnderOwnLock() {
    std::lock_guard lock(mutex_);
    waker_holds_lock_ = true;
    while (!inside_condition_) std::this_thread::yield();
    ready_ = true;
    WakeWaiters();
  }

 private:
  std::mutex mutex_;
  bool ready_ = false;
  std::atomic<bool> inside_condition_{false};
  std::atomic<bool> waker_holds_lock_{false};
};

TEST(DeviceOwnLockTest, WakingUnderTheDevicesOwnLockWhileTheConditionWaitsForIt) {
  FakeClock clock;
  SimulatedBus bus(clock);
  auto device = std::make_shared<OwnLockDevice>();
  auto handle = bus.Open(bus.Plug(device));
  auto read = std::async(std::launch::async, [&] {
    std::vector<uint8_t> buf(4);
    return handle->Bulk(kIn, buf, 0).status;
  });
  std::thread waker([&] { device->MakeReadyUnderOwnLock(); });
  if (read.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // The two threads hold each other's lock; nothing can end them.
    std::fprintf(stderr, "deadlock: the wait tested its condition under the wake-up's lock\n");
    std::_Exit(1);
  }
  waker.join();
  EXPECT_EQ(read.get(), TransferStatus::kOk);
}

}  // namespace
}  // namespace platform::usb

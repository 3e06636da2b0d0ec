// Faults of the simulated bus as a scanner model meets them: through
// CDkUSmartUSB, over the generic and the vendor-library back end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/message_box.h"
#include "transport/dk_usmart_usb.h"
#include "transport/tests/transport_fixture.h"

namespace transport {
namespace {

using platform::Millis;
using platform::usb::FaultKind;
using platform::usb::FaultRule;
using platform::usb::RequestKind;
using test_support::DeviceDescriptor;
using test_support::DriverBinding;
using test_support::LoopbackDevice;

constexpr uint8_t kPipe1 = 0x81;

struct FaultBackEnd {
  const char* name;
  DriverBinding binding;
};

class DispatcherFaultTest : public test_support::TransportFixture,
                            public ::testing::TestWithParam<FaultBackEnd> {
 protected:
  void SetUp() override {
    device_ = Plug(GetParam().binding, kProductType6);
    smart_ = std::make_unique<CDkUSmartUSB>(&window_, 1, manager_);
    ASSERT_EQ(smart_->Open(0, kProductType6), 1);
  }

  std::shared_ptr<LoopbackDevice> device_;
  std::unique_ptr<CDkUSmartUSB> smart_;
};

// Every transfer fault on a frame read: the call's result, whether the
// scanner was asked, the bus time it took, and whether the next read works
// before a pipe reset.
TEST_P(DispatcherFaultTest, EachFaultKindOnAFrameRead) {
  constexpr int kTimeoutMs = 700;
  struct Case {
    const char* reason;
    FaultRule rule;
    int result;
    int packets;  // frames the scanner sent for it
    Millis elapsed;
    bool usable_before_reset;
  } cases[] = {
      {"stall", FaultRule::OnBulk(kPipe1, FaultKind::kStall), 0, 0, 0, true},
      {"timeout", FaultRule::OnBulk(kPipe1, FaultKind::kTimeout), 0, 0, kTimeoutMs, true},
      {"short: an incomplete frame fails",
       FaultRule::Short(FaultRule::OnBulk(kPipe1, FaultKind::kShortTransfer), 10), 0, 1, 0, true},
      {"halt: until the pipe is reset", FaultRule::OnBulk(kPipe1, FaultKind::kHalt), 0, 0, 0,
       false},
      {"delay within the timeout",
       FaultRule::Delayed(FaultRule::OnBulk(kPipe1, FaultKind::kDelay), 300), 1, 1, 300, true},
      {"delay beyond the timeout",
       FaultRule::Delayed(FaultRule::OnBulk(kPipe1, FaultKind::kDelay), 900), 0, 0, kTimeoutMs,
       true},
      {"I/O error", FaultRule::OnBulk(kPipe1, FaultKind::kIoError), 0, 0, 0, true},
  };
  std::vector<uint8_t> buf(64);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    bus_->InjectFault(ids_[0], c.rule);
    const int sent = device_->PacketsSent(kPipe1);
    const Millis t0 = clock_.NowMs();
    EXPECT_EQ(smart_->BulkRead1(buf.data(), 64, kTimeoutMs), c.result);
    EXPECT_EQ(clock_.NowMs() - t0, c.elapsed);
    EXPECT_EQ(device_->PacketsSent(kPipe1) - sent, c.packets);
    EXPECT_EQ(smart_->BulkRead1(buf.data(), 64, kTimeoutMs), c.usable_before_reset ? 1 : 0);
    EXPECT_EQ(smart_->ResetPipe1(), 1);
    EXPECT_EQ(smart_->BulkRead1(buf.data(), 64, kTimeoutMs), 1) << "after the reset";
  }
}

TEST_P(DispatcherFaultTest, ControlRequestFaults) {
  struct Case {
    const char* reason;
    FaultRule rule;
    int result;
  } cases[] = {
      {"I/O error", FaultRule::OnControl(0x30, FaultKind::kIoError), 0},
      {"a halt on the default pipe is one stall", FaultRule::OnControl(0x30, FaultKind::kHalt), 0},
      {"late answer in time", FaultRule::Delayed(FaultRule::OnControl(0x30, FaultKind::kDelay), 50),
       1},
  };
  uint8_t reply[5] = {};
  for (const Case& c : cases) {
    bus_->InjectFault(ids_[0], c.rule);
    EXPECT_EQ(smart_->ControlRead(0x30, reply, 5), c.result) << c.reason;
    EXPECT_EQ(smart_->ControlRead(0x30, reply, 5), 1) << "then usable: " << c.reason;
  }
}

// A short read fills only the bytes that arrived: the rest of the caller's
// frame buffer keeps what it held, which is what trailer checks look for.
TEST_P(DispatcherFaultTest, ShortReadLeavesTheStaleTail) {
  std::vector<uint8_t> frame(64, 0xEE);
  bus_->InjectFault(ids_[0],
                    FaultRule::Short(FaultRule::OnBulk(kPipe1, FaultKind::kShortTransfer), 10));
  EXPECT_EQ(smart_->BulkRead1(frame.data(), 64, 100), 0);
  EXPECT_EQ(test_support::PacketNumber(frame), 0u) << "the part that arrived";
  EXPECT_EQ(frame[9], kPipe1);
  for (size_t i = 10; i < frame.size(); ++i) ASSERT_EQ(frame[i], 0xEE) << i;
}

TEST_P(DispatcherFaultTest, DevicesWithOneSerialOpenIndependently) {
  DeviceDescriptor twin = LoopbackDevice::DefaultDescriptor(kScannerVendorId, kProductType6);
  twin.binding = GetParam().binding;
  twin.serial = "SN1";  // the serial of the device opened in SetUp
  auto second = std::make_shared<LoopbackDevice>(twin);
  ids_.push_back(bus_->Plug(second));
  CDkUSmartUSB other(&window_, 1, manager_);
  ASSERT_EQ(other.Open(1, kProductType6), 1);
  EXPECT_TRUE(bus_->IsClaimed(ids_[1]));
  EXPECT_NE(std::string(other.GetDevicePath()), std::string(smart_->GetDevicePath()));
  std::vector<uint8_t> buf(16);
  ASSERT_EQ(other.BulkRead1(buf.data(), 16, 100), 1);
  EXPECT_EQ(second->PacketsSent(kPipe1), 1);
  EXPECT_EQ(device_->PacketsSent(kPipe1), 0);
}

TEST_P(DispatcherFaultTest, OpenClaimAndRegistrationFailures) {
  ASSERT_EQ(smart_->Close(), 1);
  bus_->Unplug(ids_[0]);  // each case plugs the only scanner
  struct Case {
    const char* reason;
    FaultRule rule;
    int open_result;
    bool removal_noticed;
  } cases[] = {
      {"the device file does not open", FaultRule::OpenFailure(), 0, false},
      {"the interface cannot be claimed", FaultRule::ClaimFailure(), 0, false},
      {"the window cannot register: the scanner works, removal goes unnoticed",
       FaultRule::RegistrationFailure(), 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    auto device = Plug(GetParam().binding, kProductType6);
    const platform::usb::DeviceId id = ids_.back();
    // For ever: the vendor library opens and registers once on creation too.
    FaultRule rule = c.rule;
    rule.times = -1;
    bus_->InjectFault(id, rule);
    std::vector<std::string> shown;
    platform::ScopedMessageBoxHook hook(
        [&](std::string_view, std::string_view text) { shown.emplace_back(text); });
    test_support::RecordingWindow window;
    CDkUSmartUSB smart(&window, 1, manager_);
    const int index = 0;
    EXPECT_EQ(smart.Open(index, kProductType6), c.open_result);
    EXPECT_EQ(bus_->IsClaimed(id), c.open_result == 1);
    bus_->ClearFaults();
    if (c.open_result == 0) {
      EXPECT_EQ(smart.Open(index, kProductType6), 1) << "opens once the fault is gone";
    }
    // The generic back end reports a failed registration; the vendor
    // library keeps quiet about it.
    const bool generic = GetParam().binding == DriverBinding::kWinUsb;
    EXPECT_EQ(!shown.empty(), generic && c.rule.fault == FaultKind::kRegistrationFailure);
    bus_->Unplug(id);
    manager_->WaitForNotices();
    EXPECT_EQ(window.RemovedHandles().size(), c.open_result == 1 ? 0u : 1u);
  }
}

// An injected timeout ends at once when the scanner is pulled out, or when
// the vendor-library back end aborts the pipe in its reset; the bus clock
// does not move on.
TEST_P(DispatcherFaultTest, RemovalOrAbortEndsAnInjectedTimeoutAtOnce) {
  struct Case {
    const char* reason;
    bool unplug;
  } cases[] = {{"unplugged", true}, {"reset with abort (vendor library)", false}};
  for (const Case& c : cases) {
    if (!c.unplug && GetParam().binding != DriverBinding::kCyUsb) continue;
    SCOPED_TRACE(c.reason);
    platform::FakeClock clock(1'000'000, std::chrono::hours(1));
    auto bus = std::make_shared<platform::usb::SimulatedBus>(clock);
    auto manager = platform::usb::DeviceManager::Create(bus);
    DeviceDescriptor d = LoopbackDevice::DefaultDescriptor(kScannerVendorId, kProductType6);
    d.binding = GetParam().binding;
    const platform::usb::DeviceId id = bus->Plug(std::make_shared<LoopbackDevice>(d));
    CDkUSmartUSB smart(nullptr, 1, manager);
    ASSERT_EQ(smart.Open(0, kProductType6), 1);
    bus->InjectFault(id, FaultRule::OnBulk(kPipe1, FaultKind::kTimeout));
    std::atomic<int> result{-7};
    std::thread reader([&] {
      std::vector<uint8_t> buf(64);
      result = smart.BulkRead1(buf.data(), 64, 1500);
    });
    while (bus->PendingTransfers(id) == 0) std::this_thread::yield();
    if (c.unplug) {
      bus->Unplug(id);
    } else {
      EXPECT_EQ(smart.ResetPipe1(), 1);
    }
    reader.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(clock.NowMs(), 1'000'000u);
  }
}

// A transfer that fails because the scanner was pulled out says the device
// is gone, so a capture can end instead of asking it again; one that fails
// for any other reason does not. A close forgets it.
TEST_P(DispatcherFaultTest, OnlyATransferOnAPulledOutScannerReportsTheDeviceGone) {
  constexpr int kTimeoutMs = 200;
  std::vector<uint8_t> buffer(64);
  const auto read = [&] { return smart_->BulkRead1(buffer.data(), 64, kTimeoutMs); };
  const auto control = [&] { return smart_->ControlRead(0xD9, buffer.data(), 2); };
  EXPECT_FALSE(smart_->DeviceGone()) << "freshly opened";
  struct Fault {
    const char* reason;
    FaultRule rule;
  } faults[] = {
      {"a stalled read", FaultRule::OnBulk(kPipe1, FaultKind::kStall)},
      {"a read that timed out", FaultRule::OnBulk(kPipe1, FaultKind::kTimeout)},
      {"a read with an I/O error", FaultRule::OnBulk(kPipe1, FaultKind::kIoError)},
      {"a stalled request", FaultRule::OnControl(0xD9, FaultKind::kStall)},
  };
  for (const Fault& f : faults) {
    bus_->InjectFault(ids_[0], f.rule);
    EXPECT_EQ(f.rule.kind == RequestKind::kControl ? control() : read(), 0) << f.reason;
    EXPECT_FALSE(smart_->DeviceGone()) << f.reason;
    bus_->ClearFaults();
  }
  for (bool by_read : {true, false}) {
    SCOPED_TRACE(by_read ? "found by a read" : "found by a request");
    ASSERT_EQ(smart_->Open(0, kProductType6), 1);
    bus_->Unplug(ids_.back());
    EXPECT_EQ(by_read ? read() : control(), 0);
    EXPECT_TRUE(smart_->DeviceGone());
    EXPECT_TRUE(smart_->DeviceGone()) << "it stays gone";
    (void)smart_->Close();
    EXPECT_FALSE(smart_->DeviceGone()) << "closed";
    device_ = Plug(GetParam().binding, kProductType6);
  }
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, DispatcherFaultTest,
                         ::testing::Values(FaultBackEnd{"WinUsb", DriverBinding::kWinUsb},
                                           FaultBackEnd{"CyUsb", DriverBinding::kCyUsb}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace transport

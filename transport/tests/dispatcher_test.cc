// Every transport operation through CDkUSmartUSB, over both back ends (the
// loopback scanner bound to the generic driver, and bound to the vendor
// driver so the dispatcher falls back), with injected faults and removal.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "transport/dk_usmart_usb.h"
#include "transport/tests/transport_fixture.h"

namespace transport {
namespace {

using test_support::DriverBinding;
using test_support::LoopbackDevice;

using platform::usb::FaultKind;
using platform::usb::FaultRule;
using platform::usb::RequestKind;
using test_support::PacketNumber;

struct BackEnd {
  const char* name;
  DriverBinding binding;
  // What UsesWinUsb() must return once Open has succeeded: 1 for the kWinUsb row and 0 for the
  // kCyUsb row, where the dispatcher has fallen back.
  int uses_winusb_after_open;
};

// Each test starts with one scanner plugged in as ids_[0] and already open. The tests drive the
// host side through smart_ and check the scanner's own counters through device_. smart_ holds a
// raw pointer to window_, which lives in the base class and so outlives it.
class DispatcherTest : public test_support::TransportFixture,
                       public ::testing::TestWithParam<BackEnd> {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so the tests can rely on an open
  // transport. Clearing the log last means that Requests() holds just what the test itself sends.
  void SetUp() override {
    device_ = Plug(GetParam().binding, kProductType6);
    smart_ = std::make_unique<CDkUSmartUSB>(&window_, 1, manager_);
    ASSERT_EQ(smart_->Open(0, kProductType6), 1);
    bus_->ClearRequests();
  }

  std::shared_ptr<LoopbackDevice> device_;
  std::unique_ptr<CDkUSmartUSB> smart_;
};

TEST_P(DispatcherTest, IdentityOfTheOpenDevice) {
  EXPECT_EQ(smart_->UsesWinUsb(), GetParam().uses_winusb_after_open);
  EXPECT_EQ(smart_->GetDeviceCount(), 1);
  EXPECT_EQ(smart_->GetVendorId(), kScannerVendorId);
  EXPECT_EQ(smart_->GetProductId(), kProductType6);
  const std::string path = smart_->GetDevicePath();
  EXPECT_NE(path.find("#vid_2e8b&pid_0409#"), std::string::npos) << path;
  EXPECT_STREQ(smart_->GetFriendlyName(), "Loopback");
  EXPECT_NE(smart_->GetDeviceHandle(), kInvalidDeviceHandle);
  EXPECT_TRUE(bus_->IsClaimed(ids_[0]));
}

TEST_P(DispatcherTest, ControlRequestsCarryTheFixedSetupPackets) {
  smart_->SetRequestParams(0x33, 0x44);  // not forwarded: the packets keep their values
  EXPECT_EQ(smart_->GetRequestParamA(), 1);
  EXPECT_EQ(smart_->GetRequestParamB(), 1);
  const uint8_t payload[3] = {5, 6, 7};
  ASSERT_EQ(smart_->ControlWrite(0x21, payload, 3), 1);
  uint8_t reply[4] = {};
  ASSERT_EQ(smart_->ControlRead(0x21, reply, 4), 1);
  // The three bytes written with request 0x21 come back on a read with the same request code. The
  // expected fourth byte, 0, is also what reply was initialised to.
  EXPECT_EQ(std::vector<uint8_t>(reply, reply + 4), (std::vector<uint8_t>{5, 6, 7, 0}));
  uint8_t echo[5] = {};
  ASSERT_EQ(smart_->ControlRead(0x30, echo, 5), 1);
  // The echo is the request code followed by wValue and wIndex, each low byte first: 2, 0 is 2 and
  // 8, 0 is 8.
  EXPECT_EQ(std::vector<uint8_t>(echo, echo + 5), (std::vector<uint8_t>{0x30, 2, 0, 8, 0}))
      << "the device sees wValue 2, wIndex 8";

  const auto rec = bus_->Requests();
  // Fatal on purpose: the loop below indexes rec[0] to rec[2].
  ASSERT_EQ(rec.size(), 3u);
  // Rows follow the order of the calls above. Type 0x40 is a vendor request to the device and 0xC0
  // one from it. The write carries value 1 and index 0, both reads 2 and 8; only the length
  // follows the caller, and 0x33 and 0x44 appear nowhere.
  struct Expect {
    uint8_t type, request;
    uint16_t value, index, length;
  } expect[] = {{0x40, 0x21, 1, 0, 3}, {0xC0, 0x21, 2, 8, 4}, {0xC0, 0x30, 2, 8, 5}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rec[i].setup.request_type, expect[i].type) << i;
    EXPECT_EQ(rec[i].setup.request, expect[i].request) << i;
    EXPECT_EQ(rec[i].setup.value, expect[i].value) << i;
    EXPECT_EQ(rec[i].setup.index, expect[i].index) << i;
    EXPECT_EQ(rec[i].setup.length, expect[i].length) << i;
  }
}

TEST_P(DispatcherTest, BulkReadsAndResetsUseTheirOwnPipes) {
  std::vector<uint8_t> a(16), b(16);
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(smart_->BulkRead1(a.data(), 16, 100), 1);
    EXPECT_EQ(PacketNumber(a), i);
    // The last byte of a packet is the address of the pipe that sent it, so a read routed to the
    // wrong pipe shows up here.
    EXPECT_EQ(a[15], 0x81);
  }
  ASSERT_EQ(smart_->BulkRead2(b.data(), 16, 100), 1);
  EXPECT_EQ(PacketNumber(b), 0u) << "pipe 2 has its own packet stream";
  EXPECT_EQ(b[15], 0x82);
  EXPECT_EQ(smart_->ResetPipe1(), 1);
  EXPECT_EQ(smart_->ResetPipe2(), 1);
  // Checked after both resets: had both calls gone to pipe 0x81, the counts would be 2 and 0.
  EXPECT_EQ(device_->ResetCount(0x81), 1);
  EXPECT_EQ(device_->ResetCount(0x82), 1);
}

TEST_P(DispatcherTest, BadArgumentsFailWithoutReachingTheDevice) {
  std::vector<uint8_t> buf(16);
  // The calls run while the table is being built, and the loop below only compares stored results.
  // 65536 is the first length that no longer fits the 16-bit length field of a setup packet.
  struct Case {
    const char* reason;
    int result;
  } cases[] = {
      {"bulk read of 0 bytes", smart_->BulkRead1(buf.data(), 0, 10)},
      {"bulk read of negative length", smart_->BulkRead2(buf.data(), -5, 10)},
      {"bulk read into null", smart_->BulkRead1(nullptr, 16, 10)},
      {"control read into null", smart_->ControlRead(1, nullptr, 4)},
      {"control write from null", smart_->ControlWrite(1, nullptr, 4)},
      {"control of negative length", smart_->ControlRead(1, buf.data(), -1)},
      {"control of 65536 bytes", smart_->ControlRead(1, buf.data(), 65536)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, 0) << c.reason;
  EXPECT_TRUE(bus_->Requests().empty());
}

TEST_P(DispatcherTest, InjectedFaultsFailTheCallAndLeaveTheTransportUsable) {
  struct Case {
    const char* reason;
    FaultRule rule;
    bool bulk;
  } cases[] = {
      {"stalled control read", {RequestKind::kControl, {}, 0x10, FaultKind::kStall}, false},
      {"control read timing out", {RequestKind::kControl, {}, 0x10, FaultKind::kTimeout}, false},
      {"stalled bulk read", {RequestKind::kBulkIn, 0x81, {}, FaultKind::kStall}, true},
      {"bulk read timing out", {RequestKind::kBulkIn, 0x81, {}, FaultKind::kTimeout}, true},
      {"short bulk read: the frame would be incomplete",
       {RequestKind::kBulkIn, 0x81, {}, FaultKind::kShortTransfer, 0, 1, 10},
       true},
  };
  for (const Case& c : cases) {
    bus_->InjectFault(ids_[0], c.rule);
    std::vector<uint8_t> buf(64);
    auto call = [&] {
      // The bulk flag has to match the kind of the rule; otherwise the fault would miss this call
      // and the first expectation would fail.
      return c.bulk ? smart_->BulkRead1(buf.data(), 64, 700)
                    : smart_->ControlRead(0x10, buf.data(), 8);
    };
    EXPECT_EQ(call(), 0) << c.reason;
    // Nothing resets the pipe or clears the faults in between, so this success shows that the rule
    // was used up by one call and that the failure left no lasting halt.
    EXPECT_EQ(call(), 1) << "usable again after " << c.reason;
  }
}

TEST_P(DispatcherTest, DisconnectMidTransferClosesTheWayAndNotifiesTheWindow) {
  // Fetched while the transport is open, since a closed one returns kInvalidDeviceHandle; the
  // removal notice is matched against it below.
  const DeviceHandle handle = smart_->GetDeviceHandle();
  bus_->InjectFault(ids_[0], {RequestKind::kBulkIn, 0x82, {}, FaultKind::kDisconnect});
  std::vector<uint8_t> buf(64);
  EXPECT_EQ(smart_->BulkRead2(buf.data(), 64, 1000), 0);
  EXPECT_EQ(device_->PacketsSent(0x82), 1) << "the device had begun the transfer";
  // The fault was set on pipe 0x82 alone, yet pipe 1 and control requests must fail too, because
  // the whole device is gone.
  EXPECT_EQ(smart_->BulkRead1(buf.data(), 64, 1000), 0);
  EXPECT_EQ(smart_->ControlRead(1, buf.data(), 4), 0);
  // The window's list may be read only after this wait, or the notice might not have arrived yet.
  manager_->WaitForNotices();
  EXPECT_EQ(window_.RemovedHandles(), std::vector<int64_t>{handle});
  EXPECT_EQ(smart_->Close(), 1);
  EXPECT_EQ(smart_->Open(0, 0), 0) << "nothing left to open";
}

TEST_P(DispatcherTest, RemovalDuringAWaitingTransferEndsIt) {
  device_->Hold(0x81, true);
  // -7 is no result the transport is expected to give, so the 0 checked below must come from the
  // read itself.
  std::atomic<int> result{-7};
  std::thread reader([&] {
    std::vector<uint8_t> buf(64);
    result = smart_->BulkRead1(buf.data(), 64, 0);  // no time limit: only removal ends it
  });
  while (device_->WaitingReads() == 0) std::this_thread::yield();
  // The spin above ensures that the read is already waiting in the device, so this tests removal
  // during a transfer and not before it.
  bus_->Unplug(ids_[0]);
  // Keep ASSERT macros out of the stretch between starting the thread and this join: an early
  // return would destroy a joinable thread and terminate the program.
  reader.join();
  EXPECT_EQ(result.load(), 0);
  manager_->WaitForNotices();
  EXPECT_EQ(window_.RemovedHandles().size(), 1u);
}

TEST_P(DispatcherTest, ConcurrentTransfersOnDifferentPipesKeepTheirStreams) {
  constexpr int kReads = 200;
  std::atomic<int> failures{0};
  // Each pipe has a single reader, so its i-th read must return packet i. A lost, repeated or
  // swapped packet breaks the number or the tag.
  auto reader = [&](int pipe) {
    std::vector<uint8_t> buf(32);
    for (int i = 0; i < kReads; ++i) {
      const int ok = pipe == 1 ? smart_->BulkRead1(buf.data(), 32, 1000)
                               : smart_->BulkRead2(buf.data(), 32, 1000);
      const uint8_t tag = pipe == 1 ? 0x81 : 0x82;
      if (ok != 1 || PacketNumber(buf) != static_cast<uint32_t>(i) || buf[31] != tag) ++failures;
    }
  };
  auto controller = [&] {
    for (int i = 0; i < kReads; ++i) {
      const uint8_t value[2] = {static_cast<uint8_t>(i), 0x5A};
      uint8_t back[2] = {};
      if (smart_->ControlWrite(0x40, value, 2) != 1 || smart_->ControlRead(0x40, back, 2) != 1 ||
          back[1] != 0x5A) {
        ++failures;
      }
    }
  };
  std::thread t1(reader, 1), t2(reader, 2), t3(controller);
  t1.join();
  t2.join();
  t3.join();
  EXPECT_EQ(failures.load(), 0);
  // Exactly one packet per read: 200 on each pipe, with none sent unasked.
  EXPECT_EQ(device_->PacketsSent(0x81), kReads);
  EXPECT_EQ(device_->PacketsSent(0x82), kReads);
}

TEST_P(DispatcherTest, ClosedTransportFailsEveryTransfer) {
  EXPECT_EQ(smart_->Close(), 1);
  // Close must release the interface; the Open at the end of the test has to claim it again.
  EXPECT_FALSE(bus_->IsClaimed(ids_[0]));
  std::vector<uint8_t> buf(8);
  EXPECT_EQ(smart_->ControlRead(1, buf.data(), 8), 0);
  EXPECT_EQ(smart_->ControlWrite(1, buf.data(), 8), 0);
  EXPECT_EQ(smart_->BulkRead1(buf.data(), 8, 10), 0);
  EXPECT_EQ(smart_->BulkRead2(buf.data(), 8, 10), 0);
  EXPECT_EQ(smart_->ResetPipe1(), 0);
  EXPECT_EQ(smart_->GetDeviceHandle(), kInvalidDeviceHandle);
  EXPECT_TRUE(bus_->Requests().empty());
  EXPECT_EQ(smart_->Open(0, kProductType6), 1) << "and opens again";
}

// The name becomes part of the test name, so it must be unique and use only characters gtest
// accepts there.
INSTANTIATE_TEST_SUITE_P(BothBackEnds, DispatcherTest,
                         ::testing::Values(BackEnd{"WinUsb", DriverBinding::kWinUsb, 1},
                                           BackEnd{"CyUsb", DriverBinding::kCyUsb, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace transport

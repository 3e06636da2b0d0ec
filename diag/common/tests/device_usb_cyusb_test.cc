// The CyUSB transport on the simulated bus: setup packets as USB 2.0
// chapter 9 lays them out, time-outs per request on the bus clock, failure
// codes, the transfer lock at shutdown, and the process-wide enumeration.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "diag/common/is_device_usb_cyusb.h"
#include "diag/common/testing/scripted_device.h"
#include "diag/common/tests/temp_folder.h"
#include "diag/common/trace_log.h"
#include "platform/testing/fake_clock.h"
#include "platform/thread.h"
#include "platform/usb/simulated_bus.h"

namespace diag {
namespace {

using platform::usb::DeviceDescriptor;
using platform::usb::DeviceId;
using platform::usb::DeviceManager;
using platform::usb::DriverBinding;
using platform::usb::EndpointType;
using platform::usb::FaultKind;
using platform::usb::FaultRule;
using platform::usb::RecordedRequest;
using platform::usb::RequestKind;
using platform::usb::SimulatedBus;
using testing::ScriptedDevice;
using Bytes = std::vector<uint8_t>;

// Runs ISDeviceUSB_CyUSB against a simulated bus and compares the codes it returns with the
// requests the bus recorded. A test plugs scripted devices, whose ids collect in ids_ in plug
// order, opens a transport through the fixture's DeviceManager, queues replies or injects a fault,
// makes the call and then looks at the last transfer. The bus runs on a fake clock, so time-outs
// of several seconds are read as exact differences of recorded times. The tests of the lock and of
// the capture worker add a second thread and wait until the bus shows its transfer as pending. The
// enumeration tests use free functions over one process-wide object, which has to be opened before
// a lookup and closed after the test.
constexpr uint8_t kStatusEndpoint = 0x81;  // list position 1
// Position 0 is the control endpoint, so the two bulk endpoints of the descriptor give an endpoint
// count of 3 and position 3 is the first one past the list.
constexpr uint8_t kFrameEndpoint = 0x82;   // list position 2

DeviceDescriptor CyUsbDescriptor(uint16_t product_id, const char* serial = "Q1") {
  DeviceDescriptor d;
  d.vendor_id = 0x2E8B;
  d.product_id = product_id;
  d.serial = serial;
  d.product = "Quillon";
  // The order decides the list positions: ReadEndpoint1 reads position 1 and BulkRead starts out
  // on position 2. Swapping the two entries would send both reads to the wrong endpoint.
  d.endpoints = {{kStatusEndpoint, EndpointType::kBulk, 64},
                 {kFrameEndpoint, EndpointType::kBulk, 512}};
  // The binding puts the device in the class that the CyUSB enumeration walks; a device bound to
  // kWinUsb gets no index there.
  d.binding = DriverBinding::kCyUsb;
  return d;
}

// Makes Open fail at its Init step although the device itself can be opened, which is how
// OpenFailures reaches the case where opened() must stay null.
class FailingInit : public ISDeviceUSB_CyUSB {
 public:
  using ISDeviceUSB_CyUSB::ISDeviceUSB_CyUSB;
  bool Init(int) override { return false; }
};

class CyUsbTest : public ::testing::Test {
 protected:
  // Records the bus id at the same position as the plug order, so ids_[0] is the first device of a
  // test. Faults, claims and pending transfers are looked up by that id.
  std::shared_ptr<ScriptedDevice> Plug(DeviceDescriptor d = CyUsbDescriptor(0x500)) {
    auto device = std::make_shared<ScriptedDevice>(std::move(d));
    ids_.push_back(bus_->Plug(device));
    return device;
  }
  // A transport opened on the first device plugged in.
  std::unique_ptr<ISDeviceUSB_CyUSB> OpenTransport() {
    auto usb = std::make_unique<ISDeviceUSB_CyUSB>(manager_);
    usb->SetDeviceIndex(0);
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. A
    // failed open is reported here and the test runs on with a closed transport.
    EXPECT_EQ(usb->Open(), usb.get());
    // Starts the record afresh, so that a test counts and inspects its own transfers.
    bus_->ClearRequests();
    return usb;
  }
  // The last transfer (pipe resets after a failed read are left out).
  const RecordedRequest& Last() const {
    // Returned when no transfer was recorded, so the reference is valid even for an empty list.
    static RecordedRequest none;
    // The list is copied into a member because the returned reference points into it. That
    // reference holds until the next call of Last(), which replaces the list.
    requests_ = bus_->Requests();
    const RecordedRequest* last = &none;
    for (const RecordedRequest& r : requests_) {
      // Later matches overwrite earlier ones, so the loop ends on the newest transfer. Without the
      // filter, the reset that follows a failed bulk read would hide the read itself.
      if (r.kind != RequestKind::kResetPipe && r.kind != RequestKind::kAbortPipe) last = &r;
    }
    return *last;
  }

  // The bus is built on the clock and the manager on the bus. Members are initialised from top to
  // bottom and destroyed in reverse, so this order has to stay.
  platform::FakeClock clock_;
  std::shared_ptr<SimulatedBus> bus_ = std::make_shared<SimulatedBus>(clock_);
  std::shared_ptr<DeviceManager> manager_ = DeviceManager::Create(bus_);
  std::vector<DeviceId> ids_;
  mutable platform::usb::RequestList requests_;
};

TEST_F(CyUsbTest, OpensByIndexAndCloses) {
  Plug();
  ISDeviceUSB_CyUSB usb(manager_);
  // These values are read before Open, so they come from construction and not from the device.
  EXPECT_EQ(usb.InterfaceVersion(), "V0.0.1.C");
  EXPECT_EQ(usb.high_speed(), 1);
  EXPECT_EQ(usb.ControlInTimeout(), 1000u);
  EXPECT_EQ(usb.ControlOutTimeout(), 1000u);
  EXPECT_FALSE(usb.IsOpen());
  usb.SetDeviceIndex(0);
  // Open returns the transport itself on success and null on failure; opened() repeats that answer
  // until Close sets it back to null.
  ASSERT_EQ(usb.Open(), &usb);
  EXPECT_EQ(usb.opened(), &usb);
  EXPECT_TRUE(usb.IsOpen());
  EXPECT_EQ(usb.EndpointCount(), 3) << "control endpoint and the two bulk endpoints";
  EXPECT_TRUE(bus_->IsClaimed(ids_[0]));
  EXPECT_TRUE(usb.Close());
  EXPECT_FALSE(usb.IsOpen());
  EXPECT_EQ(usb.opened(), nullptr);
  EXPECT_FALSE(bus_->IsClaimed(ids_[0]));
}

// Each block builds its own transport, so the state left by one failure is gone before the next.
// OpenDevice gives a code, while Open turns a failure into null.
TEST_F(CyUsbTest, OpenFailures) {
  Plug();
  {
    ISDeviceUSB_CyUSB usb(manager_);
    usb.SetDeviceIndex(1);
    EXPECT_EQ(usb.OpenDevice(), -1) << "no second device";
    EXPECT_EQ(usb.Open(), nullptr);
    // 256 is 0x100, whose low byte is 0. An index cut to one byte would open the plugged device,
    // and the claim check below would show it.
    usb.SetDeviceIndex(256);
    EXPECT_EQ(usb.OpenDevice(), -1) << "an index past one byte never wraps to device 0";
    EXPECT_FALSE(bus_->IsClaimed(ids_[0]));
  }
  {
    bus_->InjectFault(ids_[0], FaultRule::OpenFailure());
    ISDeviceUSB_CyUSB usb(manager_);
    usb.SetDeviceIndex(0);
    EXPECT_EQ(usb.Open(), nullptr);
    EXPECT_FALSE(usb.IsOpen());
  }
  {
    FailingInit usb(manager_);
    usb.SetDeviceIndex(0);
    EXPECT_EQ(usb.Open(), nullptr);
    EXPECT_EQ(usb.opened(), nullptr);
  }
}

TEST_F(CyUsbTest, WithoutIndexOpenTracesNeedToSetId) {
  Plug();
  diag::testing::TempFolder folder;
  // Log folder and category are set through free functions and not on the transport, so they
  // outlive it and are put back before the test ends.
  SetLogFolder(folder.Path());
  ISDeviceUSB_CyUSB usb(manager_);
  // A missing index has a code of its own, kISErrNotSetUp, unlike the -1 for an index with no
  // device behind it.
  EXPECT_EQ(usb.OpenDevice(), kISErrNotSetUp);
  EXPECT_EQ(usb.Open(), nullptr);
  const std::string log_path = folder.Path() + "/is_sdk.log";
  EXPECT_EQ(diag::testing::ReadWholeFile(log_path).find("need to SetID"), std::string::npos)
      << "nothing is written while the category is off";
  // The same failing Open is repeated with the category on, so the two log checks differ in this
  // switch alone.
  SetTrackCategoryEnabled(1, true);
  EXPECT_EQ(usb.Open(), nullptr);
  SetTrackCategoryEnabled(1, false);
  SetLogFolder("");
  const std::string log = diag::testing::ReadWholeFile(log_path);
  EXPECT_NE(log.find("OpenDevice ERROR : need to SetID"), std::string::npos) << log;
  // The refusal comes before the bus is asked for anything.
  EXPECT_EQ(bus_->TotalRequests(), 0u);
}

TEST_F(CyUsbTest, SetupPacketsFollowTheConfigurationWords) {
  auto device = Plug();
  // The reply is looked up by the request code 0xC7, which the vendor-in cases and the standard
  // request share.
  device->SetReply(0xC7, {1, 2});
  auto usb = OpenTransport();
  const uint8_t data[] = {0x25, 0x03};
  uint8_t reply[2] = {};
  struct Case {
    const char* reason;
    int in_word, out_word;
    // The lambdas capture usb, data and reply by reference and run later in the loop, so these
    // locals must be declared before the table and stay in scope.
    std::function<int()> call;
    // Bit 7 of the request type is the direction and bits 5 and 6 are the type. Vendor is 2, so
    // 0x40 going out and 0xC0 coming in; class is 1, so 0x20; standard is 0, which leaves 0x80 for
    // a read.
    uint8_t request_type, request;
    // For vendor requests the low nibble of the word becomes value and the next nibble index: 0x35
    // gives value 5 and index 3, and 0x1FA gives 0xA and 0xF with the leading 1 dropped. ControlTx
    // and ControlRx take value and index from their arguments and ignore the words.
    uint16_t value, index, length;
  } cases[] = {
      {"vendor out, default word 0x01", 0x82, 0x01, [&] { return usb->VendorTx(0xC3, data, 2); },
       0x40, 0xC3, 1, 0, 2},
      {"vendor in, default word 0x82", 0x82, 0x01, [&] { return usb->VendorRx(0xC7, reply, 2); },
       0xC0, 0xC7, 2, 8, 2},
      {"vendor out, word 0x47", 0x35, 0x47, [&] { return usb->VendorTx(0xC3, data, 2); }, 0x40,
       0xC3, 7, 4, 2},
      {"vendor in, word 0x35", 0x35, 0x47, [&] { return usb->VendorRx(0xC7, reply, 2); }, 0xC0,
       0xC7, 5, 3, 2},
      {"only two nibbles count", 0x1FA, 0x1FA, [&] { return usb->VendorTx(0xC3, data, 0); }, 0x40,
       0xC3, 0xA, 0xF, 0},
      {"class request out to the device", 0x82, 0x01,
       [&] { return usb->ControlTx(1, 0x09, 0x0200, 0, data, 1); }, 0x20, 0x09, 0x0200, 0, 1},
      {"standard request in", 0x82, 0x01,
       [&] { return usb->ControlRx(0, 0xC7, 0x0100, 0, reply, 2); }, 0x80, 0xC7, 0x0100, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // The word for reads comes first. VendorRx uses it and VendorTx uses the second, which is why
    // the 0x35 and 0x47 cases set both and expect different results.
    usb->SetRequestWords(c.in_word, c.out_word);
    EXPECT_EQ(c.call(), 0);
    const RecordedRequest& r = Last();
    EXPECT_EQ(r.kind, RequestKind::kControl);
    EXPECT_EQ(r.setup.request_type, c.request_type);
    EXPECT_EQ(r.setup.request, c.request);
    EXPECT_EQ(r.setup.value, c.value);
    EXPECT_EQ(r.setup.index, c.index);
    EXPECT_EQ(r.setup.length, c.length);
  }
  EXPECT_EQ(device->Written(0xC3), Bytes{}) << "the last write had no data stage";
  EXPECT_EQ(reply[0], 1);
  EXPECT_EQ(reply[1], 2);
}

// The cases share one transport and their settings carry over, so the order of the table matters.
// SetControlTimeouts(9000, 10000) is called in the third case and still gives the fourth its 9000
// ms. The switch to full speed also holds for the endpoint 1 case, which nevertheless expects 500
// ms: that read does not follow the speed setting.
TEST_F(CyUsbTest, TimeoutsPerRequest) {
  Plug();
  auto usb = OpenTransport();
  uint8_t buffer[64] = {};
  struct Case {
    const char* reason;
    RequestKind kind;
    std::function<void()> configure;
    std::function<int()> call;
    // A failed endpoint 1 read returns kISErrUsbWrite, while BulkRead returns kISErrUsbRead.
    // Callers that tell failures apart by code depend on this difference.
    int result;
    platform::Millis timeout;
  } cases[] = {
      {"control out, default", RequestKind::kControl, [] {},
       [&] { return usb->VendorTx(1, buffer, 1); }, kISErrUsbWrite, 1000},
      {"control in, default", RequestKind::kControl, [] {},
       [&] { return usb->VendorRx(1, buffer, 1); }, kISErrUsbRead, 1000},
      {"control out, the family's", RequestKind::kControl,
       [&] { usb->SetControlTimeouts(9000, 10000); }, [&] { return usb->VendorTx(1, buffer, 1); },
       kISErrUsbWrite, 10000},
      {"control in, the family's", RequestKind::kControl, [] {},
       [&] { return usb->VendorRx(1, buffer, 1); }, kISErrUsbRead, 9000},
      {"bulk read at high speed", RequestKind::kBulkIn, [] {},
       [&] { return usb->BulkRead(buffer, 64); }, kISErrUsbRead, 500},
      {"bulk read at full speed", RequestKind::kBulkIn, [&] { usb->set_high_speed(0); },
       [&] { return usb->BulkRead(buffer, 64); }, kISErrUsbRead, 6000},
      {"endpoint 1", RequestKind::kBulkIn, [] {}, [&] { return usb->ReadEndpoint1(buffer, 8); },
       kISErrUsbWrite, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    FaultRule rule;
    // The rule matches by request kind, so the table needs no endpoint or request code. It is
    // injected before the call that is meant to use it up.
    rule.kind = c.kind;
    rule.fault = FaultKind::kTimeout;
    bus_->InjectFault(ids_[0], rule);
    c.configure();
    EXPECT_EQ(c.call(), c.result);
    const RecordedRequest& r = Last();
    EXPECT_EQ(r.fault, FaultKind::kTimeout);
    // Both times come from the fake clock, so an exact comparison holds however slow the machine
    // is.
    EXPECT_EQ(r.ended - r.started, c.timeout);
  }
  EXPECT_EQ(Last().endpoint, kStatusEndpoint) << "endpoint 1 is list position 1";
}

TEST_F(CyUsbTest, BulkReadDeliversWholeFramesFromPosition2) {
  auto device = Plug();
  auto usb = OpenTransport();
  std::array<uint8_t, 8> frame{};
  device->QueueIn(kFrameEndpoint, {1, 2, 3, 4, 5, 6, 7, 8});
  // Success is 0 and not a byte count; a read that brings fewer bytes than asked for counts as
  // failed.
  EXPECT_EQ(usb->BulkRead(frame.data(), 8), 0);
  EXPECT_EQ(frame, (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(Last().endpoint, kFrameEndpoint);

  // Emptied here so that the zero count below speaks for the next two calls alone.
  bus_->ClearRequests();
  EXPECT_EQ(usb->BulkRead(frame.data(), 0), 0);
  usb->SetBulkInEndpointIndex(0);
  EXPECT_EQ(usb->BulkRead(frame.data(), 8), 0) << "no bulk endpoint chosen: nothing to read";
  EXPECT_EQ(bus_->TotalRequests(), 0u) << "length 0 and position 0 touch no bus";

  // An index past the list is taken by the setter and refused by the read, with an error. Position
  // 0 is different: it means that no endpoint is chosen, and the read succeeds without data.
  usb->SetBulkInEndpointIndex(3);
  EXPECT_EQ(usb->BulkRead(frame.data(), 8), kISErrPipeOpen) << "past the endpoint list";
  EXPECT_EQ(bus_->TotalRequests(), 0u);
}

TEST_F(CyUsbTest, ClosedTransportCodes) {
  Plug();
  ISDeviceUSB_CyUSB usb(manager_);
  uint8_t buffer[4] = {};
  EXPECT_EQ(usb.BulkRead(buffer, 4), kISErrNotOpen);
  // An open transport answers 0 for length 0, so this code shows that the open check comes before
  // the length check.
  EXPECT_EQ(usb.BulkRead(buffer, 0), kISErrNotOpen);
  EXPECT_EQ(usb.ControlTx(2, 1, 0, 0, buffer, 1), kISErrNotOpen);
  EXPECT_EQ(usb.ControlRx(2, 1, 0, 0, buffer, 1), kISErrNotOpen);
  EXPECT_EQ(usb.VendorTx(1, buffer, 1), kISErrNotOpen);
  EXPECT_EQ(usb.VendorRx(1, buffer, 1), kISErrNotOpen);
  // Endpoint 1 reports a closed transport as kISErrPipeOpen, not as kISErrNotOpen like the bulk
  // and control calls around it.
  EXPECT_EQ(usb.ReadEndpoint1(buffer, 4), kISErrPipeOpen);
  // Bulk writes are refused as unsupported, and that answer comes ahead of the closed code.
  EXPECT_EQ(usb.BulkWrite(buffer, 4), kISErrNotSupported);
  usb.SetDeviceIndex(0);
  ASSERT_EQ(usb.Open(), &usb);
  usb.Close();
  EXPECT_EQ(usb.BulkRead(buffer, 4), kISErrNotOpen) << "after close as before open";
  EXPECT_EQ(usb.ReadEndpoint1(buffer, 4), kISErrPipeOpen);
  // The record is not cleared in this test, so the zero covers the open and the close as well as
  // the refused calls.
  EXPECT_EQ(bus_->TotalRequests(), 0u);
}

TEST_F(CyUsbTest, TransferFailures) {
  auto device = Plug();
  // Four bytes for the request that the control cases fault. The read after the loop needs them to
  // succeed once no fault is left.
  device->SetReply(0x10, {9, 9, 9, 9});
  auto usb = OpenTransport();
  uint8_t buffer[8] = {};
  struct Case {
    const char* reason;
    FaultRule rule;
    std::function<int()> call;
    int result;
  } cases[] = {
      {"bulk stall", FaultRule::OnBulk(kFrameEndpoint, FaultKind::kStall),
       [&] { return usb->BulkRead(buffer, 8); }, kISErrUsbRead},
      {"bulk time-out", FaultRule::OnBulk(kFrameEndpoint, FaultKind::kTimeout),
       [&] { return usb->BulkRead(buffer, 8); }, kISErrUsbRead},
      {"short frame", FaultRule::Short(FaultRule::OnBulk(kFrameEndpoint, FaultKind::kStall), 5),
       [&] {
         // The frame is queued inside the call so that the stall and time-out cases before it run
         // on an empty endpoint. Eight bytes are ready, the rule lets 5 through, and the read must
         // fail because a frame counts only when whole.
         device->QueueIn(kFrameEndpoint, Bytes(8, 7));
         return usb->BulkRead(buffer, 8);
       },
       kISErrUsbRead},
      {"control out stall", FaultRule::OnControl(0x10, FaultKind::kStall),
       [&] { return usb->VendorTx(0x10, buffer, 2); }, kISErrUsbWrite},
      {"control in stall", FaultRule::OnControl(0x10, FaultKind::kStall),
       [&] { return usb->VendorRx(0x10, buffer, 4); }, kISErrUsbRead},
      {"control in I/O error", FaultRule::OnControl(0x10, FaultKind::kIoError),
       [&] { return usb->VendorRx(0x10, buffer, 4); }, kISErrUsbRead},
      {"short endpoint-1 read",
       FaultRule::Short(FaultRule::OnBulk(kStatusEndpoint, FaultKind::kStall), 2),
       [&] {
         device->QueueIn(kStatusEndpoint, Bytes(4, 1));
         return usb->ReadEndpoint1(buffer, 4);
       },
       kISErrUsbWrite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // One rule per case, used up by that case's call. A rule left over would hit the next case and
    // blur which fault caused its code.
    bus_->InjectFault(ids_[0], c.rule);
    EXPECT_EQ(c.call(), c.result);
    // Shows that the code came from a transfer that reached the bus and was faulted, not from an
    // argument check before it.
    EXPECT_TRUE(Last().fault.has_value());
  }
  EXPECT_EQ(usb->VendorRx(0x10, buffer, 4), 0) << "faults fired once";
}

// A halted frame endpoint stays halted until it is reset: the failed read
// resets it, so the next frame gets through.
TEST_F(CyUsbTest, FailedFrameReadClearsAHalt) {
  auto device = Plug();
  auto usb = OpenTransport();
  uint8_t buffer[8] = {};
  bus_->InjectFault(ids_[0], FaultRule::OnBulk(kFrameEndpoint, FaultKind::kHalt));
  EXPECT_EQ(usb->BulkRead(buffer, 8), kISErrUsbRead);
  // Queued after the failed read, so this frame can arrive only if that read has already cleared
  // the halt.
  device->QueueIn(kFrameEndpoint, Bytes(8, 3));
  EXPECT_EQ(usb->BulkRead(buffer, 8), 0);
  EXPECT_EQ(buffer[7], 3);
}

TEST_F(CyUsbTest, UnplugMidTransfer) {
  auto device = Plug();
  auto usb = OpenTransport();
  uint8_t buffer[8] = {};
  bus_->InjectFault(ids_[0], FaultRule::OnBulk(kFrameEndpoint, FaultKind::kDisconnect));
  // Data is ready, so the failure below comes from the disconnect and not from an empty endpoint.
  device->QueueIn(kFrameEndpoint, Bytes(8, 1));
  EXPECT_EQ(usb->BulkRead(buffer, 8), kISErrUsbRead);
  // The transport still counts as open after the device has gone: calls fail with their transfer
  // codes, not with kISErrNotOpen, until Close is called. Close then succeeds without the device.
  EXPECT_EQ(usb->VendorTx(1, buffer, 1), kISErrUsbWrite) << "the device is gone";
  EXPECT_EQ(usb->VendorRx(1, buffer, 1), kISErrUsbRead);
  EXPECT_EQ(usb->ReadEndpoint1(buffer, 1), kISErrUsbWrite);
  EXPECT_TRUE(usb->Close());
}

TEST_F(CyUsbTest, ShortControlReplyArrivesZeroFilled) {
  auto device = Plug();
  device->SetReply(0xC9, {0xA1, 0xA2});
  auto usb = OpenTransport();
  std::array<uint8_t, 8> buffer;
  // 0xEE is neither a reply byte nor zero, so bytes the call left untouched would show. Two bytes
  // arrive and the other six must be written as 0; the return value 0 does not tell the caller how
  // many were real.
  buffer.fill(0xEE);
  EXPECT_EQ(usb->VendorRx(0xC9, buffer.data(), 8), 0) << "devices may answer short";
  EXPECT_EQ(buffer, (std::array<uint8_t, 8>{0xA1, 0xA2, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Last().result.transferred, 2u);
}

TEST_F(CyUsbTest, ShutdownWaitsForAHeldTransfer) {
  Plug();
  auto usb = OpenTransport();
  // Takes the device first, so that IsAcquired() turning false later is the work of Shutdown.
  usb->Acquire(0x1234);
  // 1 stands for "not returned yet": BulkRead gives 0 or an error code, so the loops below can
  // tell a running read from a finished one.
  std::atomic<int> read_result{1};
  uint8_t buffer[16];
  platform::Thread reader;
  // Nothing is queued: the read holds the transfer lock until its time-out. That time-out runs
  // out after the fake clock's short real-time grace, so on a busy machine a read may start and
  // end before this thread looks: such a read held nothing while shutdown came, and another one
  // is started.
  for (;;) {
    read_result = 1;
    reader.Start([&](std::stop_token) { read_result = usb->BulkRead(buffer, 16); });
    // Ends on either event, a pending transfer or a finished read. Waiting for the transfer alone
    // could hang if the read came and went unseen.
    while (bus_->PendingTransfers(ids_[0]) == 0 && read_result.load() == 1)
      std::this_thread::yield();
    // Leaves with the reader still running and the transfer lock held, which is the state Shutdown
    // has to meet.
    if (bus_->PendingTransfers(ids_[0]) != 0) break;
    reader.Join();
  }
  // Taken just before Shutdown, so sleep from earlier rounds is not counted.
  const platform::Millis slept_before = clock_.SleptMs();
  usb->Shutdown();
  EXPECT_GE(clock_.SleptMs() - slept_before, 100u) << "shutdown polled the transfer lock";
  EXPECT_FALSE(usb->IsOpen());
  EXPECT_FALSE(usb->IsAcquired()) << "shutdown frees the device";
  // The reader stores its result only after the read has let go of the
  // transfer lock, which is when shutdown may go on: wait for it.
  reader.Join();
  EXPECT_EQ(read_result.load(), kISErrUsbRead) << "the held read timed out";
}

TEST_F(CyUsbTest, ShutdownOfAnIdleDeviceClosesAtOnce) {
  Plug();
  auto usb = OpenTransport();
  usb->Shutdown();
  // No fake time was slept, so the lock is tried before the first wait and not after it.
  EXPECT_EQ(clock_.SleptMs(), 0u);
  EXPECT_FALSE(usb->IsOpen());
}

// The capture worker reads through the transport's own members, so it must
// be joined before they are destroyed.
TEST_F(CyUsbTest, DestructionWaitsForTheCaptureWorker) {
  Plug();
  auto usb = OpenTransport();
  std::atomic<int> reads{0};
  // The worker gets the raw pointer by value because the main thread changes usb itself in
  // reset(). Reading the unique_ptr from the worker at that moment would be a race.
  usb->CaptureThread().Start([&, raw = usb.get()] {
    uint8_t frame[16];
    for (int i = 0; i < 5; ++i) {
      raw->BulkRead(frame, 16);  // times out, or finds the device closed
      ++reads;
    }
  });
  while (reads.load() == 0 && bus_->PendingTransfers(ids_[0]) == 0) std::this_thread::yield();
  // Destroys the transport while the worker may still be in its first read. The count of 5 is
  // reached only if destruction waits for the whole loop.
  usb.reset();
  EXPECT_EQ(reads.load(), 5) << "the worker ended before the transport went";
}

class CyUsbEnumerationTest : public CyUsbTest {
 protected:
  // The enumerator is process-wide and would outlive this fixture's manager and bus. Closing it
  // here also gives the next test the "no object yet" state it may start from.
  void TearDown() override { CloseCyUsbEnumerator(); }
};

TEST_F(CyUsbEnumerationTest, WalksTheClassList) {
  int vid = -1;
  int pid = -1;
  // -1 means that there is no enumeration object; an index outside the list gives
  // kISErrNoMoreItems once the object exists.
  EXPECT_EQ(GetCyUsbDeviceInfo(0, &vid, &pid), -1) << "no enumeration object yet";
  EXPECT_EQ(GetCyUsbDevicePath(0), std::nullopt);

  Plug(CyUsbDescriptor(0x500, "A"));
  DeviceDescriptor winusb = CyUsbDescriptor(0x600, "W");
  winusb.binding = DriverBinding::kWinUsb;  // another class: not listed
  Plug(winusb);
  Plug(CyUsbDescriptor(0x700, "B"));
  ASSERT_EQ(OpenCyUsbEnumerator(manager_), 0);

  EXPECT_EQ(GetCyUsbDeviceInfo(0, &vid, &pid), 0);
  EXPECT_EQ(vid, 0x2E8B);
  EXPECT_EQ(pid, 0x500);
  // Index 1 is the third device plugged in: indexes count the devices of the class and skip the
  // WinUSB one.
  EXPECT_EQ(GetCyUsbDeviceInfo(1, &vid, &pid), 0);
  EXPECT_EQ(pid, 0x700);
  EXPECT_EQ(GetCyUsbDeviceInfo(2, &vid, &pid), kISErrNoMoreItems);
  EXPECT_EQ(GetCyUsbDeviceInfo(-1, &vid, &pid), kISErrNoMoreItems);

  const std::optional<std::string> first = GetCyUsbDevicePath(0);
  ASSERT_TRUE(first.has_value());
  EXPECT_NE(first->find("vid_2e8b&pid_0500#A#"), std::string::npos) << *first;
  const std::optional<std::string> second = GetCyUsbDevicePath(1);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*first, *second) << "each call hands out its own copy";
  EXPECT_EQ(GetCyUsbDevicePath(2), std::nullopt);
  EXPECT_FALSE(bus_->IsClaimed(ids_[0])) << "looked-at devices are closed again";
  EXPECT_EQ(OpenCyUsbEnumerator(manager_), 0) << "a second open keeps the object";
}

TEST_F(CyUsbEnumerationTest, DeviceThatDoesNotOpen) {
  Plug(CyUsbDescriptor(0x500));
  ASSERT_EQ(OpenCyUsbEnumerator(manager_), 0);
  FaultRule rule = FaultRule::OpenFailure();
  // Two failures, one for each of the next two lookups, since each opens the device once. The
  // third lookup finds the fault used up and succeeds.
  rule.times = 2;
  bus_->InjectFault(ids_[0], rule);
  // Preset to 7 so that the zeros below prove that a failed lookup writes both outputs.
  int vid = 7;
  int pid = 7;
  EXPECT_EQ(GetCyUsbDeviceInfo(0, &vid, &pid), kISErrPipeOpen);
  EXPECT_EQ(vid, 0);
  EXPECT_EQ(pid, 0) << "product id 0 names no model";
  EXPECT_EQ(GetCyUsbDevicePath(0), std::nullopt);
  EXPECT_EQ(GetCyUsbDeviceInfo(0, &vid, &pid), 0) << "the fault has passed";
  // After the close, lookups are back to -1. TearDown closes again, so a close without an object
  // must be allowed.
  CloseCyUsbEnumerator();
  EXPECT_EQ(GetCyUsbDeviceInfo(0, &vid, &pid), -1);
}

}  // namespace
}  // namespace diag

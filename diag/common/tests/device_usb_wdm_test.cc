// The pipe-file transport on the simulated bus: pipe names, overlapped
// reads and writes with their time-outs on the bus clock, the IN-pipe reset
// after a failed read, the read granule, and the enumeration codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "diag/common/is_device_usb_wdm.h"
#include "diag/common/testing/scripted_device.h"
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
using platform::usb::TransferStatus;
using testing::ScriptedDevice;
using Bytes = std::vector<uint8_t>;

// Runs ISDeviceUSB_WDM, which reads and writes through one file per pipe, against a simulated bus.
// A test plugs a device, opens a transport by its index in the interface class, and then checks
// return codes, the bus's record of requests and the device's own count of pipe resets. Waits run
// on a fake clock with a real-time grace, and the fixtures differ in that grace: 20 ms where a
// time-out is wanted, 10 s where another thread must answer, none for the busy host. The remaining
// tests check id parsing from paths and the lookups, some of which need a process-wide enumerator
// that is opened first and closed in TearDown.
constexpr uint8_t kIn = 0x81;   // pipe 0
constexpr uint8_t kOut = 0x02;  // pipe 1

DeviceDescriptor WdmDescriptor(uint16_t product_id, const char* serial = "T1") {
  DeviceDescriptor d;
  d.vendor_id = 0x1FAE;
  d.product_id = product_id;
  d.serial = serial;
  d.product = "Tarnholt";
  // A pipe number is a position in this list and the control endpoint is not counted, so pipe 0 is
  // the IN endpoint and pipe 1 the OUT endpoint.
  d.endpoints = {{kIn, EndpointType::kBulk, 512}, {kOut, EndpointType::kBulk, 512}};
  // Places the device in the kGuidWinUsbScanners class, the one the transport searches. A device
  // bound to kCyUsb takes up no index there.
  d.binding = DriverBinding::kWinUsb;
  return d;
}

// Lets the pipe files open and then fails Init, so that Open has something to undo.
// FailedOpenLeavesTheTransportClosed checks that nothing stays open.
class WdmFailingInit : public ISDeviceUSB_WDM {
 public:
  using ISDeviceUSB_WDM::ISDeviceUSB_WDM;
  bool Init(int) override { return false; }
};

// `grace` is how long a wait on the fake clock gives other threads before
// its time-out: short where a time-out is the point, long where the answer
// comes from another thread and must not be missed on a slow machine.
class WdmTest : public ::testing::Test {
 protected:
  // The default argument is needed because TEST_F constructs its fixture without arguments;
  // derived fixtures pass their own grace.
  explicit WdmTest(std::chrono::milliseconds grace = std::chrono::milliseconds(20))
      : clock_(1'000'000, grace) {}

  std::shared_ptr<ScriptedDevice> Plug(DeviceDescriptor d = WdmDescriptor(0x1024)) {
    auto device = std::make_shared<ScriptedDevice>(std::move(d));
    ids_.push_back(bus_->Plug(device));
    return device;
  }
  // The index counts interfaces of the class, not plugged devices, so it can differ from the
  // position in ids_.
  std::unique_ptr<ISDeviceUSB_WDM> OpenTransport(int index = 0) {
    auto usb = std::make_unique<ISDeviceUSB_WDM>(manager_);
    usb->SetDeviceIndex(index);
    EXPECT_EQ(usb->Open(), usb.get());
    bus_->ClearRequests();
    return usb;
  }
  std::vector<RecordedRequest> Requests() const { return bus_->Requests(); }

  // The clock must come before the bus and the bus before the manager, as each is built from the
  // one above it.
  platform::FakeClock clock_;
  std::shared_ptr<SimulatedBus> bus_ = std::make_shared<SimulatedBus>(clock_);
  std::shared_ptr<DeviceManager> manager_ = DeviceManager::Create(bus_);
  std::vector<DeviceId> ids_;
};

class WdmAnswerTest : public WdmTest {
 protected:
  // For tests that expect an answer from another thread. Tests that want a time-out belong on
  // WdmTest, since here such a wait would last ten seconds of real time.
  WdmAnswerTest() : WdmTest(std::chrono::milliseconds(10000)) {}
};

// Numbers below 16 are padded, so 10 becomes 0a, and larger ones are written in hex, so 0x81
// becomes 81. The doubled backslashes are C++ escapes: the path itself starts with two
// backslashes, a question mark and one more.
TEST(WdmPipeNameTest, PathBackslashPipeTwoLowerCaseHexDigits) {
  struct Case {
    int pipe;
    const char* name;
  } cases[] = {
      {0, "\\\\?\\usb#dev\\PIPE_0x00"},
      {1, "\\\\?\\usb#dev\\PIPE_0x01"},
      {10, "\\\\?\\usb#dev\\PIPE_0x0a"},
      {0x81, "\\\\?\\usb#dev\\PIPE_0x81"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ISDeviceUSB_WDM::PipeFileName("\\\\?\\usb#dev", c.pipe), c.name) << c.pipe;
  }
}

TEST_F(WdmAnswerTest, OpensPipeFilesZeroAndOneAndMovesData) {
  auto device = Plug();
  ISDeviceUSB_WDM usb(manager_);
  EXPECT_EQ(usb.InterfaceVersion(), "V0.0.1.B");
  EXPECT_EQ(usb.InterfaceGuid(), platform::usb::kGuidWinUsbScanners);
  EXPECT_EQ(usb.InPipeNumber(), 0);
  EXPECT_EQ(usb.OutPipeNumber(), 1);
  EXPECT_EQ(usb.ReadTimeout(), 10000u);
  EXPECT_EQ(usb.WriteTimeout(), 10000u);
  // Granule 0 means no rounding: a read then asks the device for exactly the length the caller
  // gave.
  EXPECT_EQ(usb.ReadGranule(), 0);
  EXPECT_EQ(usb.MaxBulkRead(), 65536);
  // A failed Open does not spoil the object; the same transport opens once it has an index.
  EXPECT_EQ(usb.Open(), nullptr) << "no device index";
  usb.SetDeviceIndex(0);
  ASSERT_EQ(usb.Open(), &usb);
  EXPECT_TRUE(usb.IsOpen());
  EXPECT_NE(usb.DevicePath().find("vid_1fae&pid_1024#T1#"), std::string::npos);
  // Used as a probe for open pipe files: it gives null while there are some and a file once they
  // are closed, as the end of this test shows.
  EXPECT_EQ(manager_->OpenDeviceFile(usb.DevicePath()), nullptr)
      << "the pipe files are open (shared), so the device file cannot be opened alone";

  const uint8_t command[] = {0xA5, 0x01, 0x02};
  EXPECT_EQ(usb.BulkWrite(command, 3), 0);
  device->QueueIn(kIn, {9, 8, 7, 6});
  std::array<uint8_t, 4> reply{};
  EXPECT_EQ(usb.ReadPipe(reply.data(), 4), 0);
  EXPECT_EQ(reply, (std::array<uint8_t, 4>{9, 8, 7, 6}));
  EXPECT_EQ(device->Received(kOut), Bytes(command, command + 3));
  const auto requests = Requests();
  // One bus request per call, in call order. The record was not cleared after Open, so opening the
  // pipe files adds none.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].endpoint, kOut) << "pipe 1 is the second endpoint";
  EXPECT_EQ(requests[1].endpoint, kIn) << "pipe 0 is the first endpoint";

  EXPECT_TRUE(usb.Close());
  EXPECT_FALSE(usb.IsOpen());
  // DevicePath() still holds the path after Close, which lets the probe be repeated on it.
  EXPECT_NE(manager_->OpenDeviceFile(usb.DevicePath()), nullptr) << "every pipe file closed";
}

TEST_F(WdmAnswerTest, PipesNamedByEndpointAddress) {
  auto device = Plug();
  ISDeviceUSB_WDM usb(manager_);
  usb.SetDeviceIndex(0);
  // The IN pipe comes first. The numbers must be set before Open, which opens the pipe files by
  // them; here endpoint addresses stand in for positions 0 and 1 and lead to the same endpoints.
  usb.SetPipeNumbers(0x81, 0x02);
  ASSERT_EQ(usb.Open(), &usb);
  const uint8_t byte = 1;
  EXPECT_EQ(usb.BulkWrite(&byte, 1), 0);
  EXPECT_EQ(device->Received(kOut), Bytes{1});
}

TEST_F(WdmAnswerTest, GranuleReadsWholeGranulesAndDeliversTheLength) {
  auto device = Plug();
  auto usb = OpenTransport();
  // With a granule below the length, a read asks for length - length % granule + granule bytes
  // into the transport's own frame buffer and copies out just the length. For 1024 that is 1024 -
  // 0 + 512 = 1536.
  usb->SetReadGranule(512);
  // As long as the rounded request. A shorter answer would be a short read, and that counts as a
  // failure.
  Bytes frame(1536);
  // The step of 7 makes neighbouring bytes differ, so a copy from the wrong offset would show in
  // the comparison.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
  device->QueueIn(kIn, frame);
  // Sixteen spare bytes of 0xEE behind the caller's length catch a copy of the whole 1536.
  Bytes out(1024 + 16, 0xEE);
  EXPECT_EQ(usb->BulkRead(out.data(), 1024), 0);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 1024, frame.begin()));
  EXPECT_EQ(out[1024], 0xEE) << "nothing past the length";
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].length, 1536u) << "one granule more, even for a multiple";
  EXPECT_EQ(usb->FrameBufferLength(), 1536u);

  // 1000 % 512 is 488, so the request is 1024 and the device has to deliver that much for the 1000
  // wanted.
  device->QueueIn(kIn, Bytes(1024, 3));
  EXPECT_EQ(usb->BulkRead(out.data(), 1000), 0);
  EXPECT_EQ(Requests().back().length, 1024u) << "1000 - 488 + 512";

  device->QueueIn(kIn, Bytes(300, 4));
  EXPECT_EQ(usb->BulkRead(out.data(), 300), 0) << "granule not below the length: exact read";
  EXPECT_EQ(Requests().back().length, 300u);
}

TEST_F(WdmTest, FailedGranuleReadLeavesTheCallersBufferAlone) {
  Plug();
  auto usb = OpenTransport();
  usb->SetReadGranule(512);
  // Reserved at the size this read will ask for, 1024 + 512, so that the marked bytes are the ones
  // a mistaken copy would deliver.
  usb->ReserveFrameBuffer(1536);
  std::fill_n(usb->FrameBuffer(), 1536, 0x77);  // bytes of no read at all
  Bytes out(1024, 0xEE);
  // No data is queued, so the read times out. If it copied before checking the result, the
  // caller's 0xEE bytes would turn into 0x77.
  EXPECT_EQ(usb->BulkRead(out.data(), 1024), kISErrPipeReadTimeout);
  EXPECT_EQ(out, Bytes(1024, 0xEE));
}

TEST_F(WdmTest, ReadTimeoutCancelsAndResetsTheInPipe) {
  auto device = Plug();
  auto usb = OpenTransport();
  Bytes out(64);
  const platform::Millis t0 = clock_.NowMs();
  EXPECT_EQ(usb->ReadPipe(out.data(), 64), kISErrPipeReadTimeout) << "no time-out code of its own";
  // At least the time-out, not exactly: the check covers the whole call, including the cancel and
  // the reset after the wait.
  EXPECT_GE(clock_.NowMs() - t0, 10000u) << "waited the read time-out on the bus clock";
  EXPECT_EQ(device->Resets(kIn), 1);
  EXPECT_EQ(device->Resets(kOut), 0);
  // Kept in one local copy because Requests() returns a new vector each time, and the iterators
  // below must belong to the same one.
  const auto requests = Requests();
  const auto read = std::find_if(requests.begin(), requests.end(), [](const RecordedRequest& r) {
    return r.kind == RequestKind::kBulkIn;
  });
  ASSERT_NE(read, requests.end());
  EXPECT_EQ(read->result.status, TransferStatus::kTimeout) << "the device's time ran out";
  // The search starts at the read, so the abort has to follow it. Together with the check on the
  // last request this fixes the order: read, abort, reset.
  EXPECT_TRUE(std::any_of(read, requests.end(), [](const RecordedRequest& r) {
    return r.kind == RequestKind::kAbortPipe && r.endpoint == kIn;
  })) << "cancelled";
  EXPECT_EQ(requests.back().kind, RequestKind::kResetPipe);
  EXPECT_EQ(requests.back().endpoint, kIn);
}

TEST_F(WdmTest, ReadFailures) {
  auto device = Plug();
  auto usb = OpenTransport();
  Bytes out(64);
  struct Case {
    const char* reason;
    FaultRule rule;
  } cases[] = {
      {"stall", FaultRule::OnBulk(kIn, FaultKind::kStall)},
      {"I/O error", FaultRule::OnBulk(kIn, FaultKind::kIoError)},
      {"short", FaultRule::Short(FaultRule::OnBulk(kIn, FaultKind::kStall), 10)},
  };
  // Counts along with the device. Each failed read must add exactly one reset, so the expected
  // totals run 1, 2, 3.
  int resets = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    bus_->InjectFault(ids_[0], c.rule);
    device->QueueIn(kIn, Bytes(64, 1));
    // Stall, I/O error and short read share the code of a time-out, so a caller cannot tell them
    // apart by the result. In the short case 10 of the 64 bytes arrive.
    EXPECT_EQ(usb->ReadPipe(out.data(), 64), kISErrPipeReadTimeout);
    EXPECT_EQ(device->Resets(kIn), ++resets);
  }
  // A negative length and a null buffer get that same code, but they are refused before the pipe
  // is used, so the reset count stays where it was.
  EXPECT_EQ(usb->ReadPipe(out.data(), -1), kISErrPipeReadTimeout);
  EXPECT_EQ(usb->ReadPipe(nullptr, 4), kISErrPipeReadTimeout);
  EXPECT_EQ(device->Resets(kIn), resets) << "refused arguments reach no pipe";
}

TEST_F(WdmTest, WriteTimeout) {
  auto device = Plug();
  auto usb = OpenTransport();
  const Bytes data(16, 0x5A);
  // The device takes no data while held, so the write stays pending until its time-out. Nobody
  // answers, which is why the short grace is enough here.
  device->HoldOut(kOut, true);
  // A write that runs out of time has its own code; writes the bus answers with an error return
  // kISErrUsbWrite.
  EXPECT_EQ(usb->BulkWrite(data.data(), 16), kISErrPipeWriteTimeout);
  device->HoldOut(kOut, false);
}

// The failed writes are answered by the bus's own thread: on a loaded machine
// a short grace would turn that answer into a time-out.
TEST_F(WdmAnswerTest, WriteFailures) {
  auto device = Plug();
  auto usb = OpenTransport();
  const Bytes data(16, 0x5A);
  struct Case {
    const char* reason;
    FaultRule rule;
  } cases[] = {
      {"stall", FaultRule::OnBulk(kOut, FaultKind::kStall)},
      {"unplugged", FaultRule::OnBulk(kOut, FaultKind::kIoError)},
      {"short", FaultRule::Short(FaultRule::OnBulk(kOut, FaultKind::kStall), 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    bus_->InjectFault(ids_[0], c.rule);
    // The short case moves 8 of 16 bytes and is still a failure: a write succeeds only when
    // complete.
    EXPECT_EQ(usb->BulkWrite(data.data(), 16), kISErrUsbWrite);
  }
  // Refused arguments give the same code as a failed transfer, so the result does not show whether
  // the bus was reached.
  EXPECT_EQ(usb->BulkWrite(nullptr, 4), kISErrUsbWrite);
  EXPECT_EQ(usb->BulkWrite(data.data(), -1), kISErrUsbWrite);
  EXPECT_EQ(device->Resets(kIn), 0) << "write failures reset nothing";
}

// A host too busy to run a transfer's thread before it looks: every wait on
// its clock that is not met at once runs out at once. The device is sound
// and its answer waits on the pipe from the start, so the transfer takes
// no time of the device's: each transfer must still succeed, whatever its
// time-out (the 10 s default, or the short 500 ms and 2000 ms of a model
// that sets them).
class WdmBusyHostTest : public WdmTest {
 protected:
  WdmBusyHostTest() : WdmTest(std::chrono::milliseconds(0)) {}
};

TEST_F(WdmBusyHostTest, ASoundDevicesTransfersSucceedHoweverLateTheHostRunsThem) {
  // One device serves all three cases, so its reset count adds up over them and must still be 0
  // after the last.
  auto device = Plug();
  struct Case {
    const char* what;
    uint32_t read_ms;
    uint32_t write_ms;
    int granule;
    size_t length;  // asked for
    // Has to match the rounded request. In the third case 600 % 512 is 88, so the read asks for
    // 600 - 88 + 512 = 1024 bytes, of which the caller gets the first 600.
    size_t sent;    // queued by the device
  } cases[] = {
      {"default time-outs", ISDeviceUSB_WDM::kDefaultTimeoutMs, ISDeviceUSB_WDM::kDefaultTimeoutMs,
       0, 16, 16},
      {"short time-outs", 500, 2000, 0, 16, 16},
      {"short time-outs, a read in whole granules", 500, 2000, 512, 600, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new transport for each case. The one before it is destroyed at the end of its loop pass,
    // and its pipe files go with it.
    auto usb = OpenTransport();
    usb->SetTimeouts(c.read_ms, c.write_ms);
    usb->SetReadGranule(c.granule);
    // Repeated because thread timing varies: a wait that gives up too early might pass a single
    // round by luck.
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(round);
      const Bytes command(32, static_cast<uint8_t>(round));
      EXPECT_EQ(usb->BulkWrite(command.data(), 32), 0);
      Bytes answer(c.sent);
      // The contents depend on the round, so data left over from an earlier round would not
      // compare equal.
      for (size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<uint8_t>(round + i);
      device->QueueIn(kIn, answer);
      Bytes reply(c.length);
      EXPECT_EQ(usb->BulkRead(reply.data(), static_cast<int>(c.length)), 0);
      EXPECT_EQ(reply, Bytes(answer.begin(), answer.begin() + c.length));
    }
    EXPECT_EQ(device->Resets(kIn), 0) << "no read failed";
  }
}

TEST_F(WdmTest, ClosedTransportCodes) {
  Plug();
  ISDeviceUSB_WDM usb(manager_);
  Bytes buffer(8);
  // On a closed transport reads give kISErrUsbRead, not the kISErrPipeReadTimeout that a failed
  // read on an open pipe gives.
  EXPECT_EQ(usb.BulkRead(buffer.data(), 8), kISErrUsbRead);
  EXPECT_EQ(usb.ReadPipe(buffer.data(), 8), kISErrUsbRead);
  EXPECT_EQ(usb.BulkWrite(buffer.data(), 8), kISErrUsbWrite);
  // Control requests are answered with kISErrNotSupported even while the transport is closed, so
  // this code says nothing about the open state.
  EXPECT_EQ(usb.VendorTx(1, buffer.data(), 1), kISErrNotSupported);
  EXPECT_EQ(usb.ControlRx(2, 1, 0, 0, buffer.data(), 1), kISErrNotSupported);
  EXPECT_EQ(bus_->TotalRequests(), 0u);
}

TEST_F(WdmTest, FailedOpenLeavesTheTransportClosed) {
  Plug();
  {
    ISDeviceUSB_WDM usb(manager_);
    usb.SetDeviceIndex(0);
    // Pipe 0 exists and pipe 5 does not, so the open gets halfway. The IN pipe that was opened
    // must be given back.
    usb.SetPipeNumbers(0, 5);  // the OUT pipe does not exist
    EXPECT_EQ(usb.Open(), nullptr);
    EXPECT_FALSE(usb.IsOpen());
    // Called with explicit arguments to see the code that Open hides behind null. DevicePath() can
    // be used here because the failed Open had already found the path.
    EXPECT_EQ(usb.OpenDevice(usb.DevicePath(), 0, 5), kISErrPipeOpen);
    EXPECT_FALSE(usb.IsOpen()) << "the IN pipe is not kept alone";
  }
  {
    bus_->InjectFault(ids_[0], FaultRule::OpenFailure());
    ISDeviceUSB_WDM usb(manager_);
    usb.SetDeviceIndex(0);
    EXPECT_EQ(usb.Open(), nullptr);
    EXPECT_FALSE(usb.IsOpen());
  }
  {
    ISDeviceUSB_WDM usb(manager_);
    usb.SetDeviceIndex(1);
    EXPECT_EQ(usb.Open(), nullptr) << "no second device";
  }
  {
    WdmFailingInit usb(manager_);
    usb.SetDeviceIndex(0);
    EXPECT_EQ(usb.Open(), nullptr);
    EXPECT_FALSE(usb.IsOpen());
  }
  // Looked up through the enumeration because the transports above are gone. The lambda allows a
  // constant that is filled through an output pointer.
  const std::string path = [&] {
    std::string p;
    EXPECT_EQ(GetUsbDevicePath(0, &p, platform::usb::kGuidWinUsbScanners, *manager_), 0);
    return p;
  }();
  // Opening the device file fails while a pipe file is open, so this one check covers whatever the
  // four blocks above might have left behind.
  EXPECT_NE(manager_->OpenDeviceFile(path), nullptr) << "no pipe file left open";
}

TEST_F(WdmTest, ShutdownClosesAndFrees) {
  Plug();
  auto usb = OpenTransport();
  // Holding the device is not the same as holding the transfer lock: Shutdown ends the acquisition
  // but has nothing to wait for.
  ASSERT_TRUE(usb->Acquire(0x10));
  usb->Shutdown();
  EXPECT_FALSE(usb->IsOpen());
  EXPECT_FALSE(usb->IsAcquired());
  EXPECT_EQ(clock_.SleptMs(), 0u) << "nothing held the transfer lock";
}

// The parser fills both outputs and returns 0 only when it found a product id other than 0. A
// vendor id found on the way is kept even if the call fails, as the cases with 0x1FAE and result
// -1 show. Hex digits may be upper case, the markers may not, and the two ids may come in either
// order.
TEST(WdmIdsTest, IdsFromPaths) {
  struct Case {
    const char* path;
    int vid, pid, result;
    const char* reason;
  } cases[] = {
      {"\\\\?\\usb#vid_1fae&pid_1024#T1#{d5cf1339}", 0x1FAE, 0x1024, 0, "both ids"},
      {"\\\\?\\usb#vid_1FAE&PID_1024#T1", 0x1FAE, 0, -1, "markers are lower case"},
      {"\\\\?\\usb#vid_1fae#T1", 0x1FAE, 0, -1, "no &pid_"},
      {"\\\\?\\usb#vid_1fae&pid_1024", 0x1FAE, 0, -1, "four characters after &pid_ are too few"},
      {"\\\\?\\usb#vid_1fae&pid_1024#", 0x1FAE, 0x1024, 0, "five are enough"},
      {"&pid_12#vid_3456#", 0x3456, 0x12, 0, "hex ends at the first other character"},
      {"#vid_12&pid_00000", 0x12, 0, -1, "product id 0"},
      {"", 0, 0, -1, "empty"},
  };
  for (const Case& c : cases) {
    // Preset to -1, so the zeros in the table prove that the call writes its outputs on failure
    // too.
    int vid = -1;
    int pid = -1;
    EXPECT_EQ(UsbIdsFromPath(c.path, &vid, &pid), c.result) << c.reason;
    EXPECT_EQ(vid, c.vid) << c.reason;
    EXPECT_EQ(pid, c.pid) << c.reason;
  }
}

class WdmEnumerationTest : public WdmTest {
 protected:
  // Ends the process-wide enumeration before the fixture's manager goes, and lets the next test
  // start without one.
  void TearDown() override { CloseWdmEnumerator(); }
};

TEST_F(WdmEnumerationTest, PathAndIdCodes) {
  std::string path = "old";
  const auto& guid = platform::usb::kGuidWinUsbScanners;
  EXPECT_EQ(GetUsbDevicePath(-1, &path, guid, *manager_), kISErrNegativeIndex);
  // An index past the end gives the same code as a negative one here, whereas GetUsbDeviceIds
  // answers kISErrNoMoreItems for both. A failed lookup leaves the output string as it was.
  EXPECT_EQ(GetUsbDevicePath(0, &path, guid, *manager_), kISErrNegativeIndex) << "no device";
  EXPECT_EQ(path, "old");
  int vid = 0;
  int pid = 0;
  EXPECT_EQ(GetUsbDeviceIds(0, &vid, &pid), -1) << "no enumeration set up";

  Plug(WdmDescriptor(0x1024, "A"));
  DeviceDescriptor cy = WdmDescriptor(0x1025, "C");
  cy.binding = DriverBinding::kCyUsb;  // another class
  Plug(cy);
  // This device still takes a place in the class, so the indexes are A = 0, Z = 1, B = 2, and the
  // CyUSB device C has none.
  Plug(WdmDescriptor(0x0000, "Z"));  // no product id
  Plug(WdmDescriptor(0x1029, "B"));
  // The index is valid now, so the code is about the missing output string.
  EXPECT_EQ(GetUsbDevicePath(0, nullptr, guid, *manager_), kISErrInterfaceDetails);
  ASSERT_EQ(GetUsbDevicePath(1, &path, guid, *manager_), 0);
  EXPECT_NE(path.find("pid_0000#Z#"), std::string::npos) << path;

  ASSERT_EQ(OpenWdmEnumerator(guid, manager_), 0);
  EXPECT_EQ(GetUsbDeviceIds(0, &vid, nullptr), -1) << "no product-id output";
  std::string found;
  // The last argument is optional and receives the path of the device; the other calls leave it
  // out.
  EXPECT_EQ(GetUsbDeviceIds(0, &vid, &pid, &found), 0);
  EXPECT_EQ(vid, 0x1FAE);
  EXPECT_EQ(pid, 0x1024);
  EXPECT_NE(found.find("pid_1024#A#"), std::string::npos);
  // -1 does not mean the end of the list: index 2 still names a device. A loop over the devices
  // has to skip this result and stop at kISErrNoMoreItems.
  EXPECT_EQ(GetUsbDeviceIds(1, &vid, &pid), -1) << "product id 0";
  EXPECT_EQ(pid, 0);
  EXPECT_EQ(GetUsbDeviceIds(2, &vid, &pid), 0);
  EXPECT_EQ(pid, 0x1029);
  EXPECT_EQ(GetUsbDeviceIds(3, &vid, &pid), kISErrNoMoreItems);
  EXPECT_EQ(GetUsbDeviceIds(-1, &vid, &pid), kISErrNoMoreItems);

  // The device index is the position among the class's interfaces.
  auto usb = OpenTransport(2);
  // Index 2 leads to the fourth device plugged in, which shows that the transport and the
  // enumeration count alike.
  EXPECT_NE(usb->DevicePath().find("pid_1029#B#"), std::string::npos);
}

TEST_F(WdmEnumerationTest, LongPathsAreCut) {
  Plug(WdmDescriptor(0x1024, std::string(300, 's').c_str()));
  std::string path;
  ASSERT_EQ(GetUsbDevicePath(0, &path, platform::usb::kGuidWinUsbScanners, *manager_), 0);
  // The serial number alone is longer than 255 characters, so the path must be cut, and what it
  // loses is its end.
  EXPECT_EQ(path.size(), 255u);
}

// One read and one write outstanding at once on their own pipes.
TEST_F(WdmAnswerTest, ReadAndWriteOutstandingTogether) {
  auto device = Plug();
  auto usb = OpenTransport();
  // Held before the threads start; otherwise the write could finish before the read is pending and
  // the two would not overlap.
  device->HoldOut(kOut, true);
  std::atomic<int> read_result{1};
  std::atomic<int> write_result{1};
  Bytes in(32);
  const Bytes out(32, 0x42);
  platform::Thread reader;
  platform::Thread writer;
  reader.Start([&](std::stop_token) { read_result = usb->ReadPipe(in.data(), 32); });
  writer.Start([&](std::stop_token) { write_result = usb->BulkWrite(out.data(), 32); });
  while (bus_->PendingTransfers(ids_[0]) < 2) std::this_thread::yield();
  // Both transfers are pending by now. If reads and writes shared one lock, the count would not
  // reach 2 and the wait above would not end.
  device->QueueIn(kIn, Bytes(32, 0x24));
  device->HoldOut(kOut, false);
  reader.Join();
  writer.Join();
  EXPECT_EQ(read_result.load(), 0);
  EXPECT_EQ(write_result.load(), 0);
  EXPECT_EQ(in, Bytes(32, 0x24));
  EXPECT_EQ(device->Received(kOut), out);
}

// A close while a read waits ends the read; the read's pipe file stays
// valid until the read has returned.
// The long grace keeps the read waiting until the close cancels it: with a
// short one a loaded machine lets it time out before the close comes.
TEST_F(WdmAnswerTest, CloseDuringARead) {
  Plug();
  auto usb = OpenTransport();
  // 1 marks a read that has not returned; ReadPipe gives 0 or an error code.
  std::atomic<int> read_result{1};
  Bytes in(32);
  platform::Thread reader;
  reader.Start([&](std::stop_token) { read_result = usb->ReadPipe(in.data(), 32); });
  while (bus_->PendingTransfers(ids_[0]) < 1 && read_result.load() == 1) std::this_thread::yield();
  // Makes sure that the close meets a waiting read. A read that had already ended would leave the
  // cancel untested.
  ASSERT_EQ(read_result.load(), 1) << "the read ended before the close";
  EXPECT_TRUE(usb->Close());
  // The result is stored on the reader's thread, possibly after Close has returned, so the join
  // must come before the check.
  reader.Join();
  // A read cancelled by the close returns the same code as one that ran out of time.
  EXPECT_EQ(read_result.load(), kISErrPipeReadTimeout);
  EXPECT_FALSE(usb->IsOpen());
}

}  // namespace
}  // namespace diag

// Several files on one device: shared opens, pipe files with blocking and
// overlapped I/O and the pipe reset request, the EZ-USB driver's device
// files and requests, and the vendor library's asynchronous transfers.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/usb/cy_usb_device.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/file_io.h"
#include "platform/usb/simulated_bus.h"
#include "sim/usb_loopback/loopback_device.h"

namespace platform::usb {
namespace {

using sim::usb_loopback::LoopbackDevice;

constexpr uint8_t kAccessIn1 = 0x81;

class AccessShapesTest : public ::testing::Test {
 protected:
  std::shared_ptr<LoopbackDevice> Plug(DriverBinding binding, const char* serial = "A") {
    DeviceDescriptor d = LoopbackDevice::DefaultDescriptor(0x2E8B, 0x0400);
    d.binding = binding;
    d.serial = serial;
    auto device = std::make_shared<LoopbackDevice>(d);
    ids_.push_back(bus_->Plug(device));
    return device;
  }
  std::string PathOf(size_t i) {
    for (const DeviceInfo& d : bus_->Enumerate()) {
      if (d.id == ids_[i]) return DeviceManager::DevicePathOf(d);
    }
    return {};
  }

  FakeClock clock_;
  std::shared_ptr<SimulatedBus> bus_ = std::make_shared<SimulatedBus>(clock_);
  std::shared_ptr<DeviceManager> manager_ = DeviceManager::Create(bus_);
  std::vector<DeviceId> ids_;
};

TEST_F(AccessShapesTest, SharedOpensAndPipeFiles) {
  Plug(DriverBinding::kEzUsb);
  Plug(DriverBinding::kWinUsb, "B");
  const std::string ez = PathOf(0);
  // The EZ-USB control file plus two pipe files, all at once.
  auto control = manager_->OpenDeviceFile("\\\\.\\Ezusb-0");
  auto control_again = manager_->OpenDeviceFile(ez);
  auto pipe_in = manager_->OpenDeviceFile(ez + "\\PIPE_0x00");
  auto pipe_out = manager_->OpenDeviceFile(ez + "\\PIPE_0x02");
  ASSERT_TRUE(control && control_again && pipe_in && pipe_out);
  EXPECT_NE(control->handle(), control_again->handle());
  EXPECT_EQ(control->pipe(), std::nullopt);
  EXPECT_EQ(pipe_in->pipe(), kAccessIn1);
  EXPECT_EQ(pipe_out->pipe(), 0x02);
  EXPECT_FALSE(bus_->IsClaimed(ids_[0])) << "shared opens claim nothing exclusively";

  struct Refused {
    const char* reason;
    std::string path;
  } refused[] = {
      {"no second EZ-USB device", "\\\\.\\Ezusb-1"},
      {"not a number", "\\\\.\\Ezusb-x"},
      {"a pipe the interface does not have", ez + "\\PIPE_0x03"},
      {"pipe number not two hex digits", ez + "\\PIPE_0x0"},
      {"pipe of no device", "\\\\?\\usb#nothing\\PIPE_0x00"},
  };
  for (const Refused& r : refused) EXPECT_EQ(manager_->OpenDeviceFile(r.path), nullptr) << r.reason;

  // The generic driver's device file is exclusive, against pipe files too.
  const std::string generic = PathOf(1);
  auto pipe = manager_->OpenDeviceFile(generic + "\\PIPE_0x01");
  ASSERT_NE(pipe, nullptr);
  EXPECT_EQ(manager_->OpenDeviceFile(generic), nullptr) << "a pipe file is open";
  pipe.reset();
  auto exclusive = manager_->OpenDeviceFile(generic);
  ASSERT_NE(exclusive, nullptr);
  EXPECT_EQ(manager_->OpenDeviceFile(generic + "\\PIPE_0x01"), nullptr) << "claimed";
}

// A pipe number is a position in descriptor order; past the last position
// it may name an endpoint by its address, as drivers that call their pipes
// after endpoint addresses do.
TEST_F(AccessShapesTest, PipeNumbersByPositionOrAddress) {
  DeviceDescriptor d = LoopbackDevice::DefaultDescriptor(0x2E8B, 0x1024);
  d.endpoints = {{0x81, EndpointType::kBulk, 512}, {0x02, EndpointType::kBulk, 512}};
  ids_.push_back(bus_->Plug(std::make_shared<LoopbackDevice>(d)));
  const std::string path = PathOf(0);
  struct Case {
    const char* pipe;
    std::optional<uint8_t> endpoint;
    const char* reason;
  } cases[] = {
      {"00", 0x81, "position 0"},
      {"01", 0x02, "position 1"},
      {"81", 0x81, "address of the IN endpoint"},
      {"02", 0x02, "past the positions: address of the OUT endpoint"},
      {"82", std::nullopt, "neither a position nor an address"},
      {"03", std::nullopt, "neither a position nor an address"},
  };
  for (const Case& c : cases) {
    auto file = manager_->OpenDeviceFile(path + "\\PIPE_0x" + c.pipe);
    if (!c.endpoint) {
      EXPECT_EQ(file, nullptr) << c.reason;
      continue;
    }
    ASSERT_NE(file, nullptr) << c.reason;
    EXPECT_EQ(file->pipe(), c.endpoint) << c.reason;
  }
}

TEST_F(AccessShapesTest, PipeFilesReadWriteAndOverlap) {
  auto device = Plug(DriverBinding::kWinUsb);
  auto in = manager_->OpenDeviceFile(PathOf(0) + "\\PIPE_0x00");
  auto out = manager_->OpenDeviceFile(PathOf(0) + "\\PIPE_0x02");
  ASSERT_TRUE(in && out);
  uint32_t n = 0;
  const std::array<uint8_t, 3> sent = {1, 2, 3};
  ASSERT_TRUE(WriteFile(*out, sent, &n));
  EXPECT_EQ(n, 3u);
  std::vector<uint8_t> got(8, 0xEE);
  ASSERT_TRUE(ReadFile(*in, got, &n));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 3), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(ReadFile(*out, got, &n)) << "reading the OUT pipe";
  EXPECT_EQ(BeginWrite(*in, got), nullptr) << "writing the IN pipe";

  // Overlapped: started, waited for with a timeout, completed later.
  device->Hold(kAccessIn1, true);
  auto read = BeginRead(*in, got);
  ASSERT_NE(read, nullptr);
  const Millis t0 = clock_.NowMs();
  EXPECT_FALSE(read->Wait(100));
  EXPECT_EQ(clock_.NowMs() - t0, 100u) << "the wait runs on the bus clock";
  device->Hold(kAccessIn1, false);
  EXPECT_TRUE(read->Wait(kInfinite));
  const TransferResult r = read->Finish();
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.transferred, 8u);
  EXPECT_EQ(got[7], kAccessIn1);
}

// The pipe-file read failure path: the wait times out, the read is
// cancelled, and the pipe is reset with the driver's request.
TEST_F(AccessShapesTest, TimedOutOverlappedReadIsCancelledAndThePipeReset) {
  auto device = Plug(DriverBinding::kWinUsb);
  auto in = manager_->OpenDeviceFile(PathOf(0) + "\\PIPE_0x00");
  auto control = manager_->OpenDeviceFile(PathOf(0) + "\\PIPE_0x01");
  device->Hold(kAccessIn1, true);
  std::vector<uint8_t> buf(16);
  auto read = BeginRead(*in, buf);
  EXPECT_FALSE(read->Wait(500));
  read->Cancel();
  EXPECT_EQ(read->Finish().status, TransferStatus::kCancelled);
  uint32_t n = 7;
  EXPECT_TRUE(DeviceIoControl(*in, kIoctlResetPipe, {}, {}, &n));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(device->ResetCount(kAccessIn1), 1);
  EXPECT_EQ(device->ResetCount(0x82), 0);
  // Destroying a transfer still running cancels it first.
  auto abandoned = BeginRead(*in, buf);
  abandoned.reset();
  EXPECT_TRUE(CancelIo(*control));
}

TEST_F(AccessShapesTest, EzusbRequestsRoundTrip) {
  auto device = Plug(DriverBinding::kEzUsb);
  auto file = manager_->OpenDeviceFile("\\\\.\\Ezusb-0");
  ASSERT_NE(file, nullptr);
  bus_->ClearRequests();
  uint32_t n = 0;
  // Vendor request out with its data byte: register 8 := 0x5A.
  std::array<uint8_t, 68> record{0xF2, 0, 0x5A, 0x00, 0x08, 0x00, 1, 0, 0, 0x5A};
  ASSERT_TRUE(DeviceIoControl(*file, kIoctlEzusbVendorRequest, record, record, &n));
  // Vendor request in, two bytes: the loopback echoes request and value.
  std::array<uint8_t, 68> read_info{0xFC, 0, 0x34, 0x12, 0, 0, 2, 0, 1, 0};
  ASSERT_TRUE(DeviceIoControl(*file, kIoctlEzusbVendorRequest, read_info, read_info, &n));
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(read_info[0], 0xFC);
  EXPECT_EQ(read_info[1], 0x34);
  // Bulk read from pipe 0 (the first IN endpoint).
  const std::array<uint8_t, 4> pipe0{0, 0, 0, 0};
  std::vector<uint8_t> data(64);
  ASSERT_TRUE(DeviceIoControl(*file, kIoctlEzusbBulkRead, pipe0, data, &n));
  EXPECT_EQ(n, 64u);
  EXPECT_EQ(data[63], kAccessIn1);
  // Vendor-or-class request: write three bytes, read them back.
  std::array<uint8_t, 10> write_rec{0, 2, 0, 1, 0x21, 0, 0, 0, 0, 0};
  std::array<uint8_t, 3> payload{7, 8, 9};
  ASSERT_TRUE(DeviceIoControl(*file, kIoctlEzusbVendorOrClassRequest, write_rec, payload, &n));
  std::array<uint8_t, 10> read_rec{1, 2, 0, 1, 0x21, 0, 0, 0, 0, 0};
  std::array<uint8_t, 3> back{};
  ASSERT_TRUE(DeviceIoControl(*file, kIoctlEzusbVendorOrClassRequest, read_rec, back, &n));
  EXPECT_EQ(back, payload);

  const RequestList rec = bus_->Requests();
  ASSERT_EQ(rec.size(), 5u);
  struct Expect {
    RequestKind kind;
    uint8_t type, request;
    uint16_t value, index, length;
  } expect[] = {{RequestKind::kControl, 0x40, 0xF2, 0x005A, 8, 1},
                {RequestKind::kControl, 0xC0, 0xFC, 0x1234, 0, 2},
                {RequestKind::kBulkIn, 0, 0, 0, 0, 0},
                {RequestKind::kControl, 0x40, 0x21, 0, 0, 3},
                {RequestKind::kControl, 0xC0, 0x21, 0, 0, 3}};
  for (size_t i = 0; i < rec.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rec[i].kind, expect[i].kind);
    if (rec[i].kind != RequestKind::kControl) continue;
    EXPECT_EQ(rec[i].setup.request_type, expect[i].type);
    EXPECT_EQ(rec[i].setup.request, expect[i].request);
    EXPECT_EQ(rec[i].setup.value, expect[i].value);
    EXPECT_EQ(rec[i].setup.index, expect[i].index);
    EXPECT_EQ(rec[i].setup.length, expect[i].length);
  }
  EXPECT_EQ(rec[0].data, (std::vector<uint8_t>{0x5A}));

  // Refused without a transfer.
  const std::array<uint8_t, 4> pipe2{2, 0, 0, 0};
  const std::array<uint8_t, 9> short_record{};
  struct Refused {
    const char* reason;
    uint32_t code;
    std::span<const uint8_t> input;
  } refused[] = {
      {"bulk read of an OUT pipe", kIoctlEzusbBulkRead, pipe2},
      {"record too short", kIoctlEzusbVendorOrClassRequest, short_record},
      {"unknown request", 0x222000, pipe0},
      {"reset request on the device file", kIoctlResetPipe, {}},
  };
  for (const Refused& r : refused) {
    EXPECT_FALSE(DeviceIoControl(*file, r.code, r.input, data, &n)) << r.reason;
  }
  Plug(DriverBinding::kWinUsb, "W");
  auto generic = manager_->OpenDeviceFile(PathOf(1));
  EXPECT_FALSE(DeviceIoControl(*generic, kIoctlEzusbBulkRead, pipe0, data, &n))
      << "the generic driver does not know the EZ-USB requests";
  EXPECT_EQ(bus_->Requests().size(), 5u);
}

TEST_F(AccessShapesTest, VendorLibraryAsynchronousReadAbortedThenCompleted) {
  auto device = Plug(DriverBinding::kCyUsb);
  CCyUSBDevice cy(manager_, nullptr, kGuidCyUsb, true);
  ASSERT_TRUE(cy.IsOpen());
  CCyUSBEndPoint* ep = cy.EndPoints(1);
  EXPECT_EQ(cy.ControlEndPt()->BeginDataXfer(nullptr, 8), nullptr);
  std::vector<uint8_t> buf(64, 0xEE);
  EXPECT_EQ(ep->BeginDataXfer(buf.data(), 0), nullptr);

  device->Hold(kAccessIn1, true);
  AsyncTransfer* xfer = ep->BeginDataXfer(buf.data(), 64);
  ASSERT_NE(xfer, nullptr);
  EXPECT_FALSE(ep->WaitForXfer(xfer, 100));
  EXPECT_TRUE(ep->Abort());
  long length = 64;
  EXPECT_FALSE(ep->FinishDataXfer(buf.data(), length, xfer));
  EXPECT_EQ(ep->last_status(), TransferStatus::kCancelled);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(buf[0], 0xEE) << "nothing arrived";
  EXPECT_FALSE(ep->FinishDataXfer(buf.data(), length, xfer)) << "finished once";

  device->Hold(kAccessIn1, false);
  xfer = ep->BeginDataXfer(buf.data(), 64);
  // The wait returns as soon as the bus worker completes the transfer; the
  // bound only keeps a hung worker from hanging the test, so it is far above
  // what a loaded machine needs.
  EXPECT_TRUE(ep->WaitForXfer(xfer, 60000));
  length = 64;
  EXPECT_TRUE(ep->FinishDataXfer(buf.data(), length, xfer));
  EXPECT_EQ(length, 64);
  EXPECT_EQ(buf[63], kAccessIn1);

  // Closing with a transfer outstanding cancels it.
  device->Hold(kAccessIn1, true);
  ASSERT_NE(ep->BeginDataXfer(buf.data(), 64), nullptr);
  cy.Close();
}

}  // namespace
}  // namespace platform::usb

// Behaviour particular to each back end, the dispatcher's fallback, and the
// interface's base defaults.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/message_box.h"
#include "transport/dk_ucy_usb.h"
#include "transport/dk_usmart_usb.h"
#include "transport/dk_uwin_usb.h"
#include "transport/tests/transport_fixture.h"

namespace transport {
namespace {

using test_support::DriverBinding;
using test_support::LoopbackDevice;

using platform::usb::EndpointDescriptor;
using platform::usb::EndpointType;
using platform::usb::RequestKind;

// Runs the USB back ends against a simulated bus: a case plugs loopback devices under a chosen
// driver binding, opens them through a transport, then checks the returned status against what the
// bus and the device recorded. Most cases drive CDkUWinUSB or CDkUCyUSB directly; the last ones go
// through CDkUSmartUSB, which starts on one and can fall back to the other. Indexes passed to Open
// count the devices of one driver, while ids_ follows the order of plugging, so a case that mixes
// drivers has to keep the two apart.
class BackEndTest : public test_support::TransportFixture, public ::testing::Test {};

TEST(InterfaceDefaultsTest, SlotsNotOfferedKeepTheBaseResults) {
  CDkUSBInterface base;
  uint8_t buf[4];
  // The calls run while the table is being built, in table order, and the loop afterwards only
  // compares. int64_t gives counts, ids, statuses and the handle one common type.
  struct Case {
    const char* slot;
    int64_t result;
    int64_t expected;
  } cases[] = {
      {"GetDeviceCount", base.GetDeviceCount(), 0},
      {"Close", base.Close(), -1},
      {"Open", base.Open(0, 0), 0},
      {"ControlRead", base.ControlRead(1, buf, 4), -1},
      {"ControlWrite", base.ControlWrite(1, buf, 4), -1},
      {"BulkRead1", base.BulkRead1(buf, 4, 10), -1},
      {"BulkRead2", base.BulkRead2(buf, 4, 10), -1},
      {"ResetPipe1", base.ResetPipe1(), -1},
      {"ResetPipe2", base.ResetPipe2(), -1},
      {"GetRequestParamA", base.GetRequestParamA(), 1},
      {"GetRequestParamB", base.GetRequestParamB(), 1},
      {"GetDeviceHandle", base.GetDeviceHandle(), -1},
      {"GetVendorId", base.GetVendorId(), 0},
      {"GetProductId", base.GetProductId(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.slot;
  base.SetRequestParams(5, 6);
  EXPECT_EQ(base.GetDevicePath(), nullptr);
  EXPECT_EQ(base.GetFriendlyName(), nullptr);
}

// Device 0 carries the kit's vendor id and device 1 a foreign one, so valid indexes are 0 and 1,
// and index 2 is the first past the end. A product id of 0 asks for any model, but the vendor
// check still applies.
TEST_F(BackEndTest, GenericOpenChecksIndexVendorAndProduct) {
  Plug(DriverBinding::kWinUsb, kProductType3);
  Plug(DriverBinding::kWinUsb, kProductType3, 0x1234);
  struct Case {
    const char* reason;
    int index;
    uint16_t pid;
    int result;
    uint16_t product_after;
  } cases[] = {
      {"index equal to the device count", 2, 0, 0, 0},
      {"negative index", -1, 0, 0, 0},
      {"another model's product id", 0, kProductType4, 0, 0},
      {"another vendor", 1, 0, 0, 0},
      {"any product of the vendor", 0, 0, 1, kProductType3},
      {"its own product id", 0, kProductType3, 1, kProductType3},
  };
  for (const Case& c : cases) {
    // A new back end for each case: the fifth case opens device 0, and the sixth can open it again
    // only if the claim ended with the earlier object.
    CDkUWinUSB winusb(&window_, manager_);
    EXPECT_EQ(winusb.Open(c.index, c.pid), c.result) << c.reason;
    EXPECT_EQ(winusb.GetProductId(), c.product_after) << c.reason;
    // A refused device must be free again for the other back end.
    EXPECT_EQ(bus_->IsClaimed(ids_[0]), c.result == 1) << c.reason;
    EXPECT_FALSE(bus_->IsClaimed(ids_[1])) << c.reason;
  }
}

// The largest control transfer is 65534 bytes. A request for 65535 returns 0 before anything
// reaches the bus, while 65534 arrives unchanged in the setup packet's length field.
TEST_F(BackEndTest, GenericControlLengthLimit) {
  Plug(DriverBinding::kWinUsb, kProductType6);
  CDkUWinUSB winusb(&window_, manager_);
  ASSERT_EQ(winusb.Open(0, 0), 1);
  // Empties the log, so the check for no requests speaks of the oversized read alone.
  bus_->ClearRequests();
  std::vector<uint8_t> big(65535);
  EXPECT_EQ(winusb.ControlRead(1, big.data(), 65535), 0);
  EXPECT_TRUE(bus_->Requests().empty()) << "65535 bytes are not attempted";
  EXPECT_EQ(winusb.ControlRead(1, big.data(), 65534), 1);
  ASSERT_EQ(bus_->Requests().size(), 1u);
  EXPECT_EQ(bus_->Requests()[0].setup.length, 65534);
}

TEST_F(BackEndTest, GenericRequestParamsShapeTheSetupPacket) {
  Plug(DriverBinding::kWinUsb, kProductType6);
  CDkUWinUSB winusb(&window_, manager_);
  ASSERT_EQ(winusb.Open(0, 0), 1);
  EXPECT_EQ(winusb.GetRequestParamA(), 0x82);
  EXPECT_EQ(winusb.GetRequestParamB(), 0x01);
  winusb.SetRequestParams(0x1F3, 0x5A);  // low bytes kept
  EXPECT_EQ(winusb.GetRequestParamA(), 0xF3);
  uint8_t buf[2];
  ASSERT_EQ(winusb.ControlRead(9, buf, 2), 1);
  ASSERT_EQ(winusb.ControlWrite(9, buf, 2), 1);
  const auto rec = bus_->Requests();
  // Parameter A shapes reads. Its kept byte 0xF3 is split in two: the low four bits, 0x3, become
  // the setup value and the high four bits, 0xF, the index.
  EXPECT_EQ(rec[0].setup.value, 0x3);
  EXPECT_EQ(rec[0].setup.index, 0xF);
  // Writes take parameter B in the same way: 0x5A gives value 0xA and index 0x5.
  EXPECT_EQ(rec[1].setup.value, 0xA);
  EXPECT_EQ(rec[1].setup.index, 0x5);
}

// The generic back end picks pipes by type and direction: the first bulk IN endpoint serves
// BulkRead1, and the second, if there is one, serves BulkRead2. In the last case no OUT endpoint
// is listed, and out_pipe still answers 0x01.
TEST_F(BackEndTest, GenericPipeMapping) {
  const EndpointDescriptor in1{0x81, EndpointType::kBulk, 512};
  const EndpointDescriptor in6{0x86, EndpointType::kBulk, 512};
  const EndpointDescriptor out2{0x02, EndpointType::kBulk, 512};
  const EndpointDescriptor int3{0x83, EndpointType::kInterrupt, 8};
  struct Case {
    const char* reason;
    std::vector<EndpointDescriptor> endpoints;
    uint8_t pipe1, pipe2, out;
  } cases[] = {
      {"one IN pipe serves both reads", {in1, out2}, 0x81, 0x81, 0x02},
      {"two IN pipes: one each, in descriptor order", {out2, in6, in1}, 0x86, 0x81, 0x02},
      {"interrupt pipes are not bulk pipes", {int3, in1}, 0x81, 0x81, 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    auto device = Plug(DriverBinding::kWinUsb, kProductType6, kScannerVendorId, c.endpoints);
    CDkUWinUSB winusb(&window_, manager_);
    // Devices of earlier cases stay plugged, so the newest one is at the last index.
    ASSERT_EQ(winusb.Open(static_cast<int>(ids_.size()) - 1, 0), 1);
    EXPECT_EQ(winusb.pipe1(), c.pipe1);
    EXPECT_EQ(winusb.pipe2(), c.pipe2);
    EXPECT_EQ(winusb.out_pipe(), c.out);
    std::vector<uint8_t> buf(8);
    EXPECT_EQ(winusb.BulkRead2(buf.data(), 8, 100), 1);
    // The eighth byte of the loopback data holds the address of the endpoint that was read, which
    // proves which pipe served the call.
    EXPECT_EQ(buf[7], c.pipe2);
    EXPECT_EQ(winusb.ResetPipe2(), 1);
    EXPECT_EQ(device->ResetCount(c.pipe2), 1);
  }
}

// With one IN pipe both reads share it: a poll on pipe 2 must wait for a
// frame read on pipe 1 instead of taking data from the middle of it.
TEST_F(BackEndTest, GenericReadsOfASharedPipeTakeTurns) {
  auto device = Plug(DriverBinding::kWinUsb, kProductType6, kScannerVendorId,
                     {{0x81, EndpointType::kBulk, 512}, {0x02, EndpointType::kBulk, 512}});
  CDkUWinUSB winusb(&window_, manager_);
  ASSERT_EQ(winusb.Open(0, 0), 1);
  // Reads of 0x81 now wait inside the device until the hold is lifted, which keeps the frame read
  // in progress for as long as the test needs.
  device->Hold(0x81, true);
  std::vector<uint8_t> frame(32), poll(32);
  // -7 is not a result the checks accept, so a thread that never stored its result would show up.
  std::atomic<int> frame_result{-7}, poll_result{-7};
  std::thread frame_reader([&] { frame_result = winusb.BulkRead1(frame.data(), 32, 0); });
  while (device->WaitingReads() == 0) std::this_thread::yield();
  // Started only after the frame read is seen waiting in the device, so the order of the two reads
  // is fixed. The timeout of 0 must not end either read during the hold.
  std::thread poller([&] { poll_result = winusb.BulkRead2(poll.data(), 32, 0); });
  // Gives the poller time to get as far as it can. A count still at 1 then means that only the
  // frame read is inside the device.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(device->WaitingReads(), 1) << "the poll reached the device while a frame read ran";
  device->Hold(0x81, false);
  frame_reader.join();
  poller.join();
  EXPECT_EQ(frame_result.load(), 1);
  EXPECT_EQ(poll_result.load(), 1);
  // Packets 0 and 1 in this order show that each read got a packet of its own and that the frame
  // read went first.
  EXPECT_EQ(test_support::PacketNumber(frame), 0u);
  EXPECT_EQ(test_support::PacketNumber(poll), 1u);
}

TEST_F(BackEndTest, GenericOpenWithoutOwnerWindowRegistersNothing) {
  Plug(DriverBinding::kWinUsb, kProductType6);
  std::vector<std::string> shown;
  // Records each message box as "title|text". It has to be in place before Open, the call under
  // test.
  platform::ScopedMessageBoxHook hook([&](std::string_view title, std::string_view text) {
    shown.emplace_back(std::string(title) + "|" + std::string(text));
  });
  CDkUWinUSB no_window(nullptr, manager_);
  EXPECT_EQ(no_window.Open(0, 0), 1);
  EXPECT_TRUE(shown.empty()) << "no owner window: nothing to register";
}

TEST_F(BackEndTest, VendorOpenLimitsAndChecks) {
  // 51 devices fill positions 0 to 50, so position 50 does exist, and its refusal below comes from
  // the limit rather than from a missing device.
  for (int i = 0; i < 51; ++i) Plug(DriverBinding::kCyUsb, kProductType3);
  CDkUCyUSB cy(&window_, manager_);
  EXPECT_EQ(cy.GetDeviceCount(), 51);
  EXPECT_EQ(cy.Open(50, 0), 0) << "positions from 50 on are never opened";
  EXPECT_EQ(cy.Open(-1, 0), 0);
  EXPECT_EQ(cy.Open(49, kProductType5), 0) << "another model";
  EXPECT_FALSE(bus_->IsClaimed(ids_[49])) << "a rejected device is closed again";
  EXPECT_EQ(cy.Open(49, kProductType3), 1);
  // Open on an open back end returns 1 without looking at the index: device 49 stays claimed and
  // device 3 is not touched. To change devices, a caller has to close first.
  EXPECT_EQ(cy.Open(3, 0), 1) << "an open device is kept, whatever the index";
  EXPECT_TRUE(bus_->IsClaimed(ids_[49]));
  EXPECT_FALSE(bus_->IsClaimed(ids_[3]));
}

// A refused device must leave no handle behind, and the same object must then be able to open the
// next index.
TEST_F(BackEndTest, VendorRejectsForeignVendorThenOpensTheNext) {
  Plug(DriverBinding::kCyUsb, kProductType3, 0x04B4);
  Plug(DriverBinding::kCyUsb, kProductType3);
  CDkUCyUSB cy(&window_, manager_);
  EXPECT_EQ(cy.Open(0, 0), 0);
  EXPECT_EQ(cy.GetDeviceHandle(), kInvalidDeviceHandle);
  EXPECT_EQ(cy.Open(1, 0), 1);
  EXPECT_EQ(cy.GetVendorId(), kScannerVendorId);
}

TEST_F(BackEndTest, VendorReadsEndpointListEntriesAndNeverWritesThroughARead) {
  // Entry 1 is the OUT endpoint here: a read of it must fail without sending.
  auto device = Plug(DriverBinding::kCyUsb, kProductType3, kScannerVendorId,
                     {{0x02, EndpointType::kBulk, 512}, {0x86, EndpointType::kBulk, 512}});
  CDkUCyUSB cy(&window_, manager_);
  ASSERT_EQ(cy.Open(0, 0), 1);
  bus_->ClearRequests();
  std::vector<uint8_t> buf(8, 0xEE);
  EXPECT_EQ(cy.BulkRead1(buf.data(), 8, 100), 0);
  EXPECT_TRUE(bus_->Requests().empty());
  // The vendor back end goes by position in the endpoint list, not by direction: BulkRead2 takes
  // the entry after BulkRead1's, here the IN endpoint 0x86.
  EXPECT_EQ(cy.BulkRead2(buf.data(), 8, 100), 1);
  EXPECT_EQ(buf[7], 0x86);
}

TEST_F(BackEndTest, VendorResetAfterFailedReadResetsThatEndpoint) {
  auto device = Plug(DriverBinding::kCyUsb, kProductType3);
  CDkUCyUSB cy(&window_, manager_);
  ASSERT_EQ(cy.Open(0, 0), 1);
  // The stall is set on 0x82, the endpoint BulkRead2 uses on the default device, so the reset can
  // be told apart from one on 0x81.
  bus_->InjectFault(ids_[0], {RequestKind::kBulkIn, 0x82, {}, platform::usb::FaultKind::kStall});
  std::vector<uint8_t> buf(8);
  EXPECT_EQ(cy.BulkRead2(buf.data(), 8, 100), 0);
  EXPECT_EQ(cy.ResetPipe2(), 1);
  EXPECT_EQ(device->ResetCount(0x82), 1);
  EXPECT_EQ(device->ResetCount(0x81), 0);
  const auto rec = bus_->Requests();
  // Stops the test when the log is too short for the indexing from its end below.
  ASSERT_GE(rec.size(), 3u);
  EXPECT_EQ(rec[rec.size() - 2].kind, RequestKind::kAbortPipe) << "pending transfers end first";
  EXPECT_EQ(rec.back().kind, RequestKind::kResetPipe);
}

TEST_F(BackEndTest, TransfersBeforeOpenFailWithoutTouchingTheBus) {
  Plug(DriverBinding::kCyUsb, kProductType3);
  Plug(DriverBinding::kWinUsb, kProductType6);
  CDkUCyUSB cy(&window_, manager_);
  CDkUWinUSB winusb(&window_, manager_);
  std::vector<uint8_t> buf(8);
  // Both are called through the interface. A closed back end answers 0 for a slot it implements,
  // unlike the base class's -1 for a slot not offered.
  for (CDkUSBInterface* t :
       {static_cast<CDkUSBInterface*>(&cy), static_cast<CDkUSBInterface*>(&winusb)}) {
    EXPECT_EQ(t->ControlRead(1, buf.data(), 8), 0);
    EXPECT_EQ(t->BulkRead1(buf.data(), 8, 10), 0);
    EXPECT_EQ(t->ResetPipe1(), 0);
  }
  EXPECT_TRUE(bus_->Requests().empty());
}

// No device is on the generic driver at first, so Open fails there, tries the vendor driver and
// switches to it. The switch outlasts Close.
TEST_F(BackEndTest, DispatcherFallsBackOnceAndStaysOnTheVendorDriver) {
  Plug(DriverBinding::kCyUsb, kProductType3);
  CDkUSmartUSB smart(&window_, 1, manager_);
  EXPECT_EQ(smart.UsesWinUsb(), 1);
  ASSERT_EQ(smart.Open(0, kProductType3), 1);
  EXPECT_EQ(smart.UsesWinUsb(), 0);
  // 1 is the vendor back end's answer; the generic one starts at 0x82, so this shows where calls
  // now go.
  EXPECT_EQ(smart.GetRequestParamA(), 1);
  EXPECT_EQ(smart.Close(), 1);
  Plug(DriverBinding::kWinUsb, kProductType6);
  EXPECT_EQ(smart.Open(1, 0), 0) << "the generic driver is not tried again";
  EXPECT_EQ(smart.GetDeviceCount(), 1) << "counts the vendor driver's devices";
}

// With 0 as the second argument the dispatcher starts on the vendor driver, so a device bound to
// the generic driver is neither found nor claimed.
TEST_F(BackEndTest, DispatcherWithoutGenericDriverNeverTriesIt) {
  Plug(DriverBinding::kWinUsb, kProductType6);
  CDkUSmartUSB smart(&window_, 0, manager_);
  EXPECT_EQ(smart.Open(0, 0), 0);
  EXPECT_EQ(smart.UsesWinUsb(), 0);
  EXPECT_FALSE(bus_->IsClaimed(ids_[0]));
}

// The switch happens only when the fallback opens a device. After a failure on both drivers the
// dispatcher is still on the generic one, so a device plugged later can be opened.
TEST_F(BackEndTest, FailedFallbackKeepsTheGenericBackEnd) {
  CDkUSmartUSB smart(&window_, 1, manager_);
  EXPECT_EQ(smart.Open(0, 0), 0) << "nothing on either driver";
  EXPECT_EQ(smart.UsesWinUsb(), 1);
  Plug(DriverBinding::kWinUsb, kProductType6);
  EXPECT_EQ(smart.Open(0, 0), 1);
  EXPECT_EQ(smart.UsesWinUsb(), 1);
}

TEST_F(BackEndTest, GenericRefusalLeavesTheDeviceForTheFallback) {
  // A device on the generic driver whose product id is refused must not stay
  // claimed: the vendor back end could never open it otherwise.
  Plug(DriverBinding::kWinUsb, kProductType4);
  CDkUSmartUSB smart(&window_, 1, manager_);
  EXPECT_EQ(smart.Open(0, kProductType3), 0);
  EXPECT_FALSE(bus_->IsClaimed(ids_[0]));
  // The same dispatcher opens the device once the product id matches, so the refusal left neither
  // a claim nor a switch of driver.
  EXPECT_EQ(smart.Open(0, kProductType4), 1);
}

}  // namespace
}  // namespace transport

// The Windows-shaped device layers over the simulated bus, against the
// loopback device: interface classes, device files, registry properties, the
// generic-driver and vendor-library access, and device-change notices.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/usb/cy_usb_device.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/setup_api.h"
#include "platform/usb/win_usb.h"
#include "sim/usb_loopback/loopback_device.h"

namespace platform::usb {
namespace {

using sim::usb_loopback::LoopbackDevice;

// Runs the device manager, device info sets, the generic-driver interface and the vendor-library
// device over one simulated bus, and checks what each reports. The fixture holds the clock, bus
// and manager; a test plugs loopback devices into the bus, then lists, opens or registers through
// the manager. Notices reach the sinks on a thread other than the test's, so a test calls
// WaitForNotices, or waits on a promise the handler sets, before it judges what was delivered. The
// sinks here either collect notices, wait for a second thread, or hold a delivery open.
struct Notice {
  uint32_t event;
  DeviceBroadcast data;
};

class RecordingSink : public DeviceNotificationSink {
 public:
  // Runs on the delivering thread while the test thread may call Take, hence the lock. The
  // broadcast is stored by value, so a notice does not depend on the reference after the call
  // returns.
  void OnDeviceChange(uint32_t event, const DeviceBroadcast& data) override {
    std::lock_guard lock(mutex_);
    notices_.push_back({event, data});
  }
  // Hands over what was collected and leaves the list empty, so a second Take shows only what came
  // since the first; the check after unregistering relies on that.
  std::vector<Notice> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(notices_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Notice> notices_;
};

class DeviceLayersTest : public ::testing::Test {
 protected:
  // Returns the bus id that Unplug needs. The third argument is the serial, so labels such as
  // "other class" or "arriving" in the tests are serials that tell devices apart, not product
  // names.
  DeviceId Plug(DriverBinding binding, uint16_t pid, std::string serial = "S1",
                std::string product = "Velmora Scanner") {
    DeviceDescriptor d = LoopbackDevice::DefaultDescriptor(0x2E8B, pid);
    d.binding = binding;
    d.serial = std::move(serial);
    d.product = std::move(product);
    return bus_->Plug(std::make_shared<LoopbackDevice>(d));
  }

  // The order matters: the bus is built over the clock and the manager over the bus, and
  // destruction runs the other way round, so the clock goes last.
  FakeClock clock_;
  std::shared_ptr<SimulatedBus> bus_ = std::make_shared<SimulatedBus>(clock_);
  std::shared_ptr<DeviceManager> manager_ = DeviceManager::Create(bus_);
};

TEST_F(DeviceLayersTest, InterfaceClassesListTheDevicesBoundToTheirDriver) {
  Plug(DriverBinding::kWinUsb, 0x0409, "A");
  Plug(DriverBinding::kCyUsb, 0x0402, "B");
  Plug(DriverBinding::kWinUsb, 0x0408, "C");
  Plug(DriverBinding::kNone, 0x0400, "D");
  // Expected ids stand in plug order, not sorted: 0x0409 comes before 0x0408. The device bound to
  // no driver (0x0400) appears in none of the lists, and a class without devices gives an empty
  // list rather than an error.
  struct Case {
    Guid guid;
    std::vector<uint16_t> pids;
  } cases[] = {{kGuidWinUsbScanners, {0x0409, 0x0408}},
               {kGuidCyUsb, {0x0402}},
               {kGuidHid, {}},
               {Guid{}, {}}};
  for (const Case& c : cases) {
    std::vector<uint16_t> pids;
    for (const auto& d : manager_->ListInterfaces(c.guid)) pids.push_back(d.descriptor.product_id);
    EXPECT_EQ(pids, c.pids) << c.guid.ToString();
  }
}

TEST_F(DeviceLayersTest, DeviceInfoSetIsASnapshotWithProperties) {
  Plug(DriverBinding::kWinUsb, 0x0409, "A", "Velmora 6");
  Plug(DriverBinding::kWinUsb, 0x0408, "B", "");
  const DeviceInfoSet set(*manager_, kGuidWinUsbScanners);
  Plug(DriverBinding::kWinUsb, 0x0407, "C");
  EXPECT_EQ(set.MemberCount(), 2) << "later arrivals are not in the set";
  // Two members make 0 and 1 the valid indices; -1 and 2 are the nearest values outside on either
  // side.
  EXPECT_FALSE(set.EnumDeviceInterface(-1));
  EXPECT_FALSE(set.EnumDeviceInterface(2));
  std::vector<uint8_t> value;
  ASSERT_TRUE(set.GetDeviceRegistryProperty(0, DeviceProperty::kFriendlyName, &value));
  // The value is a byte vector read here as a C string, so the property has to carry its
  // terminating zero.
  EXPECT_STREQ(reinterpret_cast<const char*>(value.data()), "Velmora 6");
  EXPECT_FALSE(set.GetDeviceRegistryProperty(1, DeviceProperty::kFriendlyName, &value))
      << "no product string, no friendly name";
  // Member 0 has a product string, yet that gives it a friendly name and no device description.
  EXPECT_FALSE(set.GetDeviceRegistryProperty(0, DeviceProperty::kDeviceDescription, &value));
}

TEST_F(DeviceLayersTest, DeviceFilesAreExclusiveAndGetDistinctHandles) {
  Plug(DriverBinding::kWinUsb, 0x0409, "A");
  Plug(DriverBinding::kWinUsb, 0x0408, "B");
  const auto list = manager_->ListInterfaces(kGuidWinUsbScanners);
  auto a = manager_->OpenDeviceFile(DeviceManager::DevicePathOf(list[0]));
  auto b = manager_->OpenDeviceFile(DeviceManager::DevicePathOf(list[1]));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Both files are still open here, so this compares two live handles.
  EXPECT_NE(a->handle(), b->handle());
  EXPECT_NE(a->handle(), kInvalidDeviceHandle);
  // Holding `a` is what makes the second open fail. A path in use and an unknown path are both
  // reported as a null pointer.
  EXPECT_EQ(manager_->OpenDeviceFile(a->path()), nullptr) << "open elsewhere";
  EXPECT_EQ(manager_->OpenDeviceFile("\\\\?\\usb#nothing"), nullptr);
}

TEST_F(DeviceLayersTest, NoticesReachTheWindowsRegisteredForThem) {
  RecordingSink interface_window;
  RecordingSink handle_window;
  auto by_class = manager_->RegisterInterfaceNotification(&interface_window, kGuidCyUsb);
  const DeviceId id = Plug(DriverBinding::kCyUsb, 0x0402);
  Plug(DriverBinding::kWinUsb, 0x0409, "other class");
  // The vendor-bound device was plugged first, so it is entry 0. Its path has to be read before
  // the unplug, which takes the device off the enumeration.
  const std::string path = DeviceManager::DevicePathOf(bus_->Enumerate()[0]);
  auto file = manager_->OpenDeviceFile(path);
  // Registered after both plugs, so this window hears of the unplug and of neither arrival.
  auto by_handle = manager_->RegisterHandleNotification(&handle_window, *file);
  bus_->Unplug(id);
  manager_->WaitForNotices();

  const auto seen = interface_window.Take();
  // The count adds up as 2 for the first plug, 1 for the plug of the other class, which brings no
  // arrival notice to this window, and 2 for the unplug.
  ASSERT_EQ(seen.size(), 5u) << "arrival, nodes, nodes (other class), removal, nodes";
  EXPECT_EQ(seen[0].event, kDbtDeviceArrival);
  EXPECT_EQ(seen[0].data.device_type, kDbtDevTypDeviceInterface);
  EXPECT_EQ(seen[0].data.class_guid, kGuidCyUsb);
  EXPECT_EQ(seen[0].data.name, path);
  EXPECT_EQ(seen[1].event, kDbtDevNodesChanged);
  EXPECT_EQ(seen[2].event, kDbtDevNodesChanged);
  EXPECT_EQ(seen[3].event, kDbtDeviceRemoveComplete);
  EXPECT_EQ(seen[3].data.device_type, kDbtDevTypDeviceInterface);

  const auto handles = handle_window.Take();
  ASSERT_EQ(handles.size(), 2u);
  EXPECT_EQ(handles[0].event, kDbtDeviceRemoveComplete);
  EXPECT_EQ(handles[0].data.device_type, kDbtDevTypHandle);
  // The file object outlives its device, so its handle can still be matched with the one the
  // notice carries.
  EXPECT_EQ(handles[0].data.handle, file->handle());

  by_class.Reset();
  by_handle.Reset();
  Plug(DriverBinding::kCyUsb, 0x0402);
  // Without this wait an empty list could just mean that a notice was still on its way.
  manager_->WaitForNotices();
  EXPECT_TRUE(interface_window.Take().empty()) << "unregistered windows hear nothing";
}

// A window whose handler, on the first notice, runs `work` on a second
// thread and waits for it (at most a deadlock guard's time), optionally
// inside a callout.
class WaitingSink : public DeviceNotificationSink {
 public:
  WaitingSink(DeviceManager& manager, bool callout, std::function<void()> work)
      : manager_(manager), callout_(callout), work_(std::move(work)) {}

  void OnDeviceChange(uint32_t, const DeviceBroadcast&) override {
    // Work runs for the first notice alone; a plug can bring several, and a second run would
    // repeat the opening or closing the test counts on happening once.
    if (std::exchange(ran_, true)) return;
    // Declared ahead of the future so that the callout, when asked for, covers the whole wait and
    // ends as the handler returns.
    std::optional<DeviceManager::Callout> marked;
    if (callout_) marked.emplace(manager_);
    auto done = std::async(std::launch::async, work_);
    finished_ = done.wait_for(kDeadlockGuard) == std::future_status::ready;
    // A future from std::async blocks in its destructor until its thread ends. Moving it into the
    // member lets the handler return after the guard expires, so the delivery goes on and the test
    // can report finished() as false.
    if (!finished_) done_.emplace(std::move(done));  // joined by the test's end
  }
  bool finished() const { return finished_; }

  // Real time, not the fake clock's: it bounds a wait between actual threads.
  static constexpr std::chrono::seconds kDeadlockGuard{30};

 private:
  DeviceManager& manager_;
  bool callout_;
  std::function<void()> work_;
  bool ran_ = false;
  // Written on the delivering thread and read by the test thread.
  std::atomic<bool> finished_{false};
  std::optional<std::future<void>> done_;
};

TEST_F(DeviceLayersTest, AHandlerMayWaitForThreadsThatOpenCloseAndRegister) {
  Plug(DriverBinding::kCyUsb, 0x0402, "present");
  const std::string path = DeviceManager::DevicePathOf(bus_->Enumerate()[0]);
  RecordingSink other_window;
  // Opening a device file and registering another window, then closing both,
  // from a thread the handler waits for: nothing of it waits for the notice.
  WaitingSink opener(*manager_, false, [&] {
    auto file = manager_->OpenDeviceFile(path);
    // A failed ASSERT leaves only this lambda, so the work would still count as finished; the
    // recorded failure is what fails the test.
    ASSERT_NE(file, nullptr);
    auto registration = manager_->RegisterHandleNotification(&other_window, *file);
    EXPECT_TRUE(registration.Valid());
    registration.Reset();
  });
  // Registered after the first plug: the second device sets off the handler, while the work opens
  // the one already present.
  auto watching = manager_->RegisterInterfaceNotification(&opener, kGuidCyUsb);
  Plug(DriverBinding::kCyUsb, 0x0402, "arriving");
  manager_->WaitForNotices();
  EXPECT_TRUE(opener.finished());
}

TEST_F(DeviceLayersTest, ACalloutLetsAnotherThreadUnregisterItsOwnWindow) {
  NotificationRegistration own;
  // Reset normally waits for a delivery in progress, and here the delivery waits for Reset. The
  // callout (true) breaks that circle; without it both would wait until the deadlock guard ran
  // out.
  WaitingSink closer(*manager_, true, [&] { own.Reset(); });
  // Has to be assigned before the plug, because the handler's second thread resets this same
  // variable.
  own = manager_->RegisterInterfaceNotification(&closer, kGuidCyUsb);
  Plug(DriverBinding::kCyUsb, 0x0402);
  manager_->WaitForNotices();
  EXPECT_TRUE(closer.finished());
  Plug(DriverBinding::kCyUsb, 0x0402, "later");
  manager_->WaitForNotices();
  EXPECT_FALSE(own.Valid());
}

// A handler that holds its delivery until released, noting when it ended.
class HeldSink : public DeviceNotificationSink {
 public:
  // A plug may bring more than one notice before the window is gone; only
  // the first is held, the later ones pass straight through.
  void OnDeviceChange(uint32_t, const DeviceBroadcast&) override {
    // fetch_add returns the count before the call, so 0 marks the first notice. Later calls must
    // not reach set_value, which throws when a promise is set twice.
    if (calls_.fetch_add(1) != 0) return;
    entered_.set_value();
    release_.get_future().wait();
    // Set as the handler's last step, so true means the held delivery has run to its end.
    delivered_ = true;
  }
  std::promise<void> entered_;
  std::promise<void> release_;
  std::atomic<bool> delivered_{false};
  std::atomic<int> calls_{0};
};

TEST_F(DeviceLayersTest, UnregisterReturnsAfterADeliveryInProgress) {
  HeldSink held;
  auto registration = manager_->RegisterInterfaceNotification(&held, kGuidCyUsb);
  Plug(DriverBinding::kCyUsb, 0x0402);
  // Makes sure the handler is inside its delivery before Reset is called; otherwise Reset might
  // find nothing to wait for.
  held.entered_.get_future().wait();
  std::promise<void> resetting;
  std::atomic<bool> delivered_when_returned{false};
  // The signal comes just before Reset, so the release may overtake it. The check holds either
  // way: when Reset returns, the delivery must have ended, whether it ended before or during the
  // call.
  std::thread unregistering([&] {
    resetting.set_value();
    registration.Reset();
    delivered_when_returned = held.delivered_.load();
  });
  resetting.get_future().wait();
  held.release_.set_value();
  unregistering.join();
  EXPECT_TRUE(delivered_when_returned.load()) << "Unregister returned during the delivery";
  manager_->WaitForNotices();
}

TEST_F(DeviceLayersTest, GenericDriverQueriesPipesAndHonoursPipeTimeouts) {
  DeviceDescriptor d = LoopbackDevice::DefaultDescriptor(0x2E8B, 0x0409);
  // The default descriptor brings three endpoints, so this one becomes the fourth: pipe index 3
  // and an endpoint count of 4, with index 4 the first one out of range.
  d.endpoints.push_back({0x83, EndpointType::kInterrupt, 8});
  auto dev = std::make_shared<LoopbackDevice>(d);
  bus_->Plug(dev);
  auto file = manager_->OpenDeviceFile(DeviceManager::DevicePathOf(bus_->Enumerate()[0]));
  auto winusb = WinUsbInterface::Initialize(*file);
  UsbInterfaceDescriptor interface;
  ASSERT_TRUE(winusb->QueryInterfaceSettings(0, &interface));
  EXPECT_EQ(interface.endpoint_count, 4);
  EXPECT_FALSE(winusb->QueryInterfaceSettings(1, &interface)) << "only alternate setting 0";
  PipeInformation pipe;
  ASSERT_TRUE(winusb->QueryPipe(0, 3, &pipe));
  EXPECT_EQ(pipe.pipe_id, 0x83);
  EXPECT_EQ(pipe.pipe_type, EndpointType::kInterrupt);
  EXPECT_FALSE(winusb->QueryPipe(0, 4, &pipe));

  std::vector<uint8_t> buf(8);
  uint32_t n = 0;
  EXPECT_FALSE(winusb->ReadPipe(0x02, buf, &n)) << "reading an OUT pipe";
  // A held endpoint has no data to give, so the read can end only by its timeout. ReadPipe takes
  // no time limit itself; the 2500 ms set on the pipe applies and passes on the fake clock.
  dev->Hold(0x81, true);
  winusb->SetPipeTransferTimeout(0x81, 2500);
  const Millis t0 = clock_.NowMs();
  EXPECT_FALSE(winusb->ReadPipe(0x81, buf, &n));
  EXPECT_EQ(WinUsbInterface::LastStatus(), TransferStatus::kTimeout);
  EXPECT_GE(clock_.NowMs() - t0, 2500u);
}

TEST_F(DeviceLayersTest, VendorLibraryListsControlEndpointFirstAndSetsUpRequests) {
  Plug(DriverBinding::kCyUsb, 0x0402);
  RecordingSink window;
  // With false as the last argument the device is counted but not opened, so it has no handle
  // until Open(0) succeeds.
  CCyUSBDevice device(manager_, &window, kGuidCyUsb, false);
  EXPECT_EQ(device.DeviceCount(), 1);
  EXPECT_FALSE(device.IsOpen());
  EXPECT_EQ(device.DevHandle(), kInvalidDeviceHandle);
  EXPECT_FALSE(device.Open(1)) << "no such member";
  ASSERT_TRUE(device.Open(0));
  EXPECT_EQ(device.ProductID(), 0x0402);
  // The control endpoint counts here, unlike in the generic driver's endpoint count: 1 plus the
  // default 3 makes 4. The others shift by one, so 0x81 is at index 1, 0x02 at index 3, and index
  // 4 gives null.
  ASSERT_EQ(device.EndPointCount(), 4);
  EXPECT_EQ(device.EndPoints(0), device.ControlEndPt());
  EXPECT_EQ(device.EndPoints(1)->address(), 0x81);
  EXPECT_EQ(device.EndPoints(3)->address(), 0x02);
  EXPECT_EQ(device.EndPoints(4), nullptr);

  CCyControlEndPoint* ep = device.ControlEndPt();
  // The request is set up in fields on the endpoint; the direction comes from calling Read or
  // Write. Read thus yields request type 0x80 | 0x40 | 0 = 0xC0.
  ep->req_code = 0x50;
  ep->value = 2;
  ep->index = 8;
  std::vector<uint8_t> buf(6);
  // The length goes in as the size wanted and is checked afterwards as the size moved, so it has
  // to be a variable.
  long len = 6;
  ASSERT_TRUE(ep->Read(buf.data(), len));
  EXPECT_EQ(len, 6);
  const auto rec = bus_->Requests().back();
  EXPECT_EQ(rec.setup.request_type, 0xC0) << "device to host, vendor, device";
  EXPECT_EQ(rec.setup.request, 0x50);
  long bad = -1;
  EXPECT_FALSE(ep->Write(buf.data(), bad)) << "negative length";
}

}  // namespace
}  // namespace platform::usb

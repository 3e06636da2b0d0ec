// HID devices on the simulated bus through the simulated HID host: report
// round trips, timeouts on the fake clock, unplug during a read, feature
// reports, enumeration, and the bus's faults on HID traffic.
#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "platform/hid/simulated_hid_device.h"
#include "platform/hid/simulated_hid_host.h"
#include "platform/hid/usb_hid_class.h"
#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/testing/byte_stream_device.h"
#include "platform/usb/win_types.h"

namespace platform::hid {
namespace {

// Both product ids share this vendor, so a match on vendor alone must find both scanners.
constexpr uint16_t kVendor = 0x2E8B;
constexpr uint16_t kNetScanner = 0x0420;
constexpr uint16_t kNetScannerAlt = 0x0421;

// Answers output report 2 with input report 1 carrying the same data, and
// keeps feature reports by id.
class EchoHidDevice : public SimulatedHidDevice {
 public:
  explicit EchoHidDevice(SimulatedHidIdentity identity) : SimulatedHidDevice(std::move(identity)) {}

  // Returns a copy made under the lock, so a test can index it while the device goes on recording.
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> Outputs() const {
    std::lock_guard lock(mutex_);
    return outputs_;
  }

 protected:
  // Records the report first and decides afterwards, so a refused report 9 also shows up in
  // Outputs(). Ids other than 0, 2 and 9 are accepted without an answer. A false return reaches
  // the writer as kIoError.
  bool OnOutputReport(uint8_t id, std::span<const uint8_t> data) override {
    {
      std::lock_guard lock(mutex_);
      outputs_.emplace_back(id, std::vector<uint8_t>(data.begin(), data.end()));
    }
    if (id == 9) return false;  // a report this device refuses
    // The inner block has already released mutex_, so it is not held during the call into the base
    // class. Id 0 is echoed as 0 for devices without numbered reports; {2, 0x03} comes back as {1,
    // 0x03}.
    if (id == 2 || id == 0) SendInputReport(id == 2 ? 1 : 0, data);
    return true;
  }
  // An id that was never set gives no value, which the host's caller sees as kIoError. The stored
  // bytes exclude the id, and a report longer than the space offered is cut to fit.
  std::optional<size_t> OnGetFeatureReport(uint8_t id, std::span<uint8_t> data) override {
    std::lock_guard lock(mutex_);
    auto it = features_.find(id);
    if (it == features_.end()) return std::nullopt;
    const size_t n = std::min(it->second.size(), data.size());
    std::copy_n(it->second.begin(), n, data.begin());
    return n;
  }
  bool OnSetFeatureReport(uint8_t id, std::span<const uint8_t> data) override {
    std::lock_guard lock(mutex_);
    // Replaces the whole stored report, so a shorter one leaves no tail of the longer one before
    // it.
    features_[id].assign(data.begin(), data.end());
    return true;
  }

 private:
  // Guards outputs_ and features_. It is mutable because Outputs() is const and still has to lock.
  mutable std::mutex mutex_;
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> outputs_;
  std::map<uint8_t, std::vector<uint8_t>> features_;
};

SimulatedHidIdentity NetScanner(uint16_t pid = kNetScanner, const char* serial = "N-0001") {
  return {kVendor, pid, serial, "Velmora Net Scanner", {0xFF00, 0x01}};
}

// Members are built in the order declared: bus_ takes clock_ and host_ takes bus_, so reordering
// them would hand over something not yet constructed. Teardown runs the other way.
class SimulatedHidTest : public ::testing::Test {
 protected:
  // Returns the device so that a test can queue input and inspect output. The bus id is handed out
  // only when asked for, as fault rules and unplugging need it.
  std::shared_ptr<EchoHidDevice> Plug(SimulatedHidIdentity identity, usb::DeviceId* id = nullptr) {
    auto device = std::make_shared<EchoHidDevice>(std::move(identity));
    const usb::DeviceId plugged = bus_->Plug(device);
    if (id != nullptr) *id = plugged;
    return device;
  }
  // For tests with exactly one device plugged in. A wrong count is recorded as a failure without
  // stopping here, and an empty list gives null, so callers must check the handle before using it.
  std::unique_ptr<HidDeviceHandle> OpenOnly() {
    const auto list = host_.Enumerate();
    EXPECT_EQ(list.size(), 1u);
    return list.empty() ? nullptr : host_.Open(list[0].path);
  }

  FakeClock clock_;
  std::shared_ptr<usb::SimulatedBus> bus_ = std::make_shared<usb::SimulatedBus>(clock_);
  SimulatedHidHost host_{bus_};
  // The 0xEE filler makes bytes that a read did not touch recognisable.
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(64, 0xEE);
};

TEST_F(SimulatedHidTest, OutputReportInInputReportOutWithReportIds) {
  usb::DeviceId id = 0;
  auto device = Plug(NetScanner(), &id);
  auto handle = OpenOnly();
  ASSERT_TRUE(handle);

  const std::vector<uint8_t> request = {2, 0x03, 0x16, 0x00, 0x01};
  // Id 2 is not zero, so Write sends all five bytes unchanged. With id 0 it would drop the first
  // byte from the wire but still count it in the returned length.
  const HidResult written = handle->Write(request);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written.length, request.size()) << "the id byte counts";
  ASSERT_EQ(device->Outputs().size(), 1u);
  EXPECT_EQ(device->Outputs()[0].first, 2);
  EXPECT_EQ(device->Outputs()[0].second, (std::vector<uint8_t>{0x03, 0x16, 0x00, 0x01}));

  const HidResult read = handle->Read(buffer_, 1000);
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read.length, 5u);
  EXPECT_EQ(std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + 5),
            (std::vector<uint8_t>{1, 0x03, 0x16, 0x00, 0x01}))
      << "input report id first";
  EXPECT_EQ(buffer_[5], 0xEE) << "nothing written past the report";

  // On the wire: the interrupt pipes, id byte included.
  bool saw_out = false;
  // The bus also recorded the descriptor request made when the host bound the device, hence the
  // filter on kind. The flag makes the test fail if no output transfer was recorded at all.
  for (const usb::RecordedRequest& r : bus_->Requests()) {
    if (r.kind == usb::RequestKind::kBulkOut) {
      saw_out = true;
      EXPECT_EQ(r.endpoint, usb_hid::kInterruptOut);
      EXPECT_EQ(r.data, request);
    }
  }
  EXPECT_TRUE(saw_out);
}

TEST_F(SimulatedHidTest, ReportsWithoutIdsAndReportsLongerThanTheBuffer) {
  SimulatedHidIdentity bare = NetScanner();
  bare.report_ids = false;
  auto device = Plug(bare);
  auto handle = OpenOnly();
  ASSERT_TRUE(handle);

  // Report id 0: the data after it goes out bare and comes back bare.
  ASSERT_TRUE(handle->Write(std::vector<uint8_t>{0, 0xAA, 0xBB}).ok());
  // at() throws when nothing was recorded, which fails the test instead of reading past an empty
  // vector.
  EXPECT_EQ(device->Outputs().at(0).first, 0);
  EXPECT_EQ(device->Outputs().at(0).second, (std::vector<uint8_t>{0xAA, 0xBB}));
  HidResult read = handle->Read(buffer_, 100);
  ASSERT_TRUE(read.ok());
  // Read passes on what came over the wire and puts no id byte in front, so two data bytes give
  // length 2, although the matching write counted three.
  EXPECT_EQ(read.length, 2u);
  EXPECT_EQ(buffer_[0], 0xAA);

  // A 512-byte report read into 64 bytes: cut, and the rest is gone.
  std::vector<uint8_t> big(512);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
  device->SendInputReport(0, big);
  // Queued before the long report is read, so that any of its 448 leftover bytes would turn up
  // ahead of 0x42 in the second read.
  device->SendInputReport(0, std::vector<uint8_t>{0x42});
  read = handle->Read(buffer_, 100);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.length, 64u);
  EXPECT_EQ(buffer_[63], 63);
  read = handle->Read(buffer_, 100);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.length, 1u) << "the next read gets the next report";
  EXPECT_EQ(buffer_[0], 0x42);
}

TEST_F(SimulatedHidTest, ReadTimesOutOnTheFakeClock) {
  usb::DeviceId id = 0;
  auto device = Plug(NetScanner(), &id);
  auto handle = OpenOnly();
  ASSERT_TRUE(handle);

  // Elapsed time is taken from the clock the bus was built with, not from real time.
  const Millis start = clock_.NowMs();
  HidResult read = handle->Read(buffer_, 5000);
  EXPECT_EQ(read.status, HidStatus::kTimeout);
  EXPECT_EQ(read.length, 0u);
  EXPECT_GE(clock_.NowMs() - start, 5000u) << "the wait ran its whole timeout";
  EXPECT_EQ(buffer_[0], 0xEE);

  // Timeout 0 only looks at what has arrived.
  EXPECT_EQ(handle->Read(buffer_, 0).status, HidStatus::kTimeout);
  device->SendInputReport(1, std::vector<uint8_t>{7});
  // The host turns timeout 0 into a 1 ms bus wait, because 0 on the bus would mean waiting without
  // limit.
  read = handle->Read(buffer_, 0);
  ASSERT_TRUE(read.ok()) << "a queued report is there without waiting";
  // Byte 0 holds report id 1, so the data starts at index 1.
  EXPECT_EQ(buffer_[1], 7);

  // A scripted timeout: the report stays queued for the read after it.
  bus_->InjectFault(id, HidFaults::ReadTimeout());
  device->SendInputReport(1, std::vector<uint8_t>{8});
  EXPECT_EQ(handle->Read(buffer_, 200).status, HidStatus::kTimeout);
  // The scripted timeout must not consume the report. A count of 0 here would mean the failed read
  // had lost it.
  EXPECT_EQ(device->PendingInputReports(), 1u);
  read = handle->Read(buffer_, 200);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(buffer_[1], 8);
}

TEST_F(SimulatedHidTest, UnplugEndsAWaitingReadAndTheDeviceIsGone) {
  usb::DeviceId id = 0;
  auto device = Plug(NetScanner(), &id);
  const auto list = host_.Enumerate();
  ASSERT_EQ(list.size(), 1u);
  auto handle = host_.Open(list[0].path);
  ASSERT_TRUE(handle);

  // Without limit: only the unplug can end this read.
  HidResult read;
  // The thread writes to read and buffer_ by reference, so neither may be looked at until join()
  // returns.
  std::thread reader([&] { read = handle->Read(buffer_, kInfinite); });
  while (device->WaitingReads() == 0) std::this_thread::yield();
  // The loop above has seen the reader waiting, so the unplug strikes a read in progress and not
  // one that has yet to begin.
  ASSERT_TRUE(bus_->Unplug(id));
  reader.join();
  EXPECT_EQ(read.status, HidStatus::kNoDevice);

  // The handle shares ownership of its Binding, so the claimed USB handle still exists and its
  // transfers can report the missing device.
  EXPECT_EQ(handle->Write(std::vector<uint8_t>{2, 1}).status, HidStatus::kNoDevice);
  EXPECT_EQ(handle->Read(buffer_, 100).status, HidStatus::kNoDevice);
  // This refresh also drops the host's own reference to the binding; the open handle keeps the
  // other one until it closes.
  EXPECT_TRUE(host_.Enumerate().empty());
  EXPECT_EQ(host_.Open(list[0].path), nullptr) << "a vanished path does not open";
}

// A halted interrupt IN endpoint does not stay halted: the system's HID
// driver clears the halt and goes on reading, so a reader sees at most one
// failed read per halt, and none when the endpoint reads again after the
// clear.
TEST_F(SimulatedHidTest, TheHostClearsAHaltedInputEndpoint) {
  usb::DeviceId id = 0;
  auto device = Plug(NetScanner(), &id);
  auto handle = OpenOnly();
  ASSERT_TRUE(handle);
  // A halt lasts until the pipe is reset, so a plain retry would not be enough: Read has to call
  // ResetPipe before its second attempt.
  usb::FaultRule halt = usb::FaultRule::OnBulk(usb_hid::kInterruptIn, usb::FaultKind::kHalt);

  // Once: the read still gets its report.
  bus_->InjectFault(id, halt);
  device->SendInputReport(1, std::vector<uint8_t>{7});
  HidResult read = handle->Read(buffer_, 1000);
  ASSERT_TRUE(read.ok()) << "the halt was cleared and the read went on";
  EXPECT_EQ(buffer_[1], 7);
  // Checked on the bus itself, because a successful read alone does not show the state in which
  // the endpoint was left.
  EXPECT_FALSE(bus_->IsHalted(id, usb_hid::kInterruptIn));

  // For ever: each read fails at once instead of spinning on the halt or
  // waiting out its timeout, and the halt is cleared each time, so the
  // endpoint reads again as soon as the fault is gone.
  halt.times = -1;
  // With no limit on the rule, the retry inside Read meets a new halt too. Read then resets the
  // pipe once more and gives up.
  bus_->InjectFault(id, halt);
  device->SendInputReport(1, std::vector<uint8_t>{8});
  const uint64_t requests_before = bus_->TotalRequests();
  const Millis start = clock_.NowMs();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(handle->Read(buffer_, 1000).status, HidStatus::kIoError);
  // Three reads that waited out their timeouts would take 3000 ms, so staying below 1000 shows
  // that they failed early.
  EXPECT_LT(clock_.NowMs() - start, 1000u);
  // A failing Read makes two transfers and two pipe resets, four steps in all, so three reads may
  // add at most 12 requests.
  EXPECT_LE(bus_->TotalRequests() - requests_before, 3u * 4u) << "a bounded number of tries";
  EXPECT_EQ(device->PendingInputReports(), 1u) << "the halted endpoint never asked the device";
  bus_->ClearFaults();
  // Works without a reset by the test, because the last failing Read cleared the halt after its
  // second attempt. The report queued before the failures is still first in line.
  read = handle->Read(buffer_, 1000);
  ASSERT_TRUE(read.ok()) << "no halt is left once the fault is gone";
  EXPECT_EQ(buffer_[1], 8);
}

TEST_F(SimulatedHidTest, WriteFailuresFromTheBusAndFromTheDevice) {
  usb::DeviceId id = 0;
  auto device = Plug(NetScanner(), &id);
  auto handle = OpenOnly();
  ASSERT_TRUE(handle);
  const std::vector<uint8_t> report = {2, 1, 2, 3};

  // One failure after one write that passes, so the three writes below go through, fail and go
  // through.
  bus_->InjectFault(id, HidFaults::WriteFailure(1, /*skip=*/1));
  EXPECT_TRUE(handle->Write(report).ok()) << "skipped";
  const HidResult failed = handle->Write(report);
  EXPECT_EQ(failed.status, HidStatus::kIoError);
  EXPECT_EQ(failed.length, 0u);
  EXPECT_TRUE(handle->Write(report).ok()) << "one failure only";
  // Has to come before the write of report 9: the device records refused reports as well, and the
  // count would then be 3.
  EXPECT_EQ(device->Outputs().size(), 2u) << "the failed report never reached the device";

  EXPECT_EQ(handle->Write(std::vector<uint8_t>{9, 1}).status, HidStatus::kIoError)
      << "the device refused the report";
  // Empty spans are turned down by the handle itself before any transfer. Write in particular
  // looks at the first byte to find the report id.
  EXPECT_EQ(handle->Write({}).status, HidStatus::kInvalid);
  EXPECT_EQ(handle->Read({}, 10).status, HidStatus::kInvalid);
}

TEST_F(SimulatedHidTest, FeatureReportsGoOutAndComeBackWithTheirIds) {
  usb::DeviceId id = 0;
  Plug(NetScanner(), &id);
  auto handle = OpenOnly();
  ASSERT_TRUE(handle);

  // Four is the caller's own length, id included, which SendFeatureReport returns on success.
  ASSERT_EQ(handle->SendFeatureReport(std::vector<uint8_t>{5, 0x11, 0x22, 0x33}).length, 4u);
  std::vector<uint8_t> feature(16, 0);
  // The first byte chooses the report to fetch. For a numbered report the whole buffer is offered
  // to the transfer, so the id in the reply lands on this same byte and is part of the transferred
  // length.
  feature[0] = 5;
  HidResult got = handle->GetFeatureReport(feature);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.length, 4u) << "length counts the id byte";
  EXPECT_EQ(std::vector<uint8_t>(feature.begin(), feature.begin() + 4),
            (std::vector<uint8_t>{5, 0x11, 0x22, 0x33}));

  // Report 6 was never set, so the device has no answer and the control request fails.
  feature[0] = 6;
  EXPECT_EQ(handle->GetFeatureReport(feature).status, HidStatus::kIoError) << "unknown report";
  bus_->InjectFault(id, HidFaults::SendFeatureFailure());
  EXPECT_EQ(handle->SendFeatureReport(std::vector<uint8_t>{5, 1}).status, HidStatus::kIoError);
  bus_->InjectFault(id, HidFaults::GetFeatureFailure());
  // The buffer still asks for report 6 from the check above. Without this line the next call would
  // fail for that reason and not because of the injected fault.
  feature[0] = 5;
  EXPECT_EQ(handle->GetFeatureReport(feature).status, HidStatus::kIoError);
  // The fault covers one request only, so the same call now succeeds and can show what the device
  // holds.
  EXPECT_TRUE(handle->GetFeatureReport(feature).ok());
  EXPECT_EQ(feature[1], 0x11) << "the failed send changed nothing";
}

TEST_F(SimulatedHidTest, FeatureReportsOfADeviceWithoutIds) {
  SimulatedHidIdentity bare = NetScanner();
  bare.report_ids = false;
  Plug(bare);
  auto handle = OpenOnly();
  ASSERT_TRUE(handle);
  // Id 0 stays behind, so only the two data bytes travel, while the id in the request value is 0.
  ASSERT_TRUE(handle->SendFeatureReport(std::vector<uint8_t>{0, 0x44, 0x55}).ok());
  std::vector<uint8_t> feature(8, 0xEE);
  // Without this the filler 0xEE would be taken as the report id.
  feature[0] = 0;
  const HidResult got = handle->GetFeatureReport(feature);
  ASSERT_TRUE(got.ok());
  // One byte for the id slot that GetFeatureReport skips, plus the two bytes transferred behind
  // it.
  EXPECT_EQ(got.length, 3u);
  EXPECT_EQ(std::vector<uint8_t>(feature.begin(), feature.begin() + 3),
            (std::vector<uint8_t>{0, 0x44, 0x55}))
      << "the data follows the id byte the caller left in front";
}

TEST_F(SimulatedHidTest, EnumerationByIdsAndUsagePageInAttachOrder) {
  Plug(NetScanner(kNetScanner, "N-1"));
  // The empty serial is deliberate input for the table below, where this device is expected as an
  // empty string.
  Plug({0x046D, 0xC31C, "", "Keyboard", {0x01, 0x06}});
  Plug(NetScanner(kNetScannerAlt, "N-2"));
  // Not HID devices: never listed (a bulk device of the same vendor on the
  // generic driver, stalling whatever it is asked).
  usb::DeviceDescriptor bulk_only;
  bulk_only.vendor_id = kVendor;
  bulk_only.product_id = 0x0409;
  bulk_only.serial = "B-1";
  bulk_only.endpoints = {{0x81, usb::EndpointType::kBulk, 512},
                         {0x02, usb::EndpointType::kBulk, 512}};
  // The host selects devices by this field alone, so this one is passed over before any attempt to
  // claim it or read a descriptor.
  bulk_only.binding = usb::DriverBinding::kWinUsb;
  bus_->Plug(std::make_shared<usb::ByteStreamDevice>(bulk_only, std::span<const uint8_t>{}));

  const auto all = host_.Enumerate();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].serial, "N-1");
  EXPECT_EQ(all[0].product, "Velmora Net Scanner");
  EXPECT_EQ(all[0].usage_page, 0xFF00);
  EXPECT_EQ(all[0].usage, 0x01);
  EXPECT_EQ(all[1].usage_page, 0x01);
  EXPECT_EQ(all[1].usage, 0x06);

  struct Case {
    const char* reason;
    // The fields are vendor id, product id, usage page and usage, and a zero matches anything.
    HidMatch match;
    // Serials in attach order. One empty string stands for the keyboard, while an empty list means
    // that no device matches.
    std::vector<const char*> serials;
  } cases[] = {
      {"vendor page", {0, 0, 0xFF00, 0}, {"N-1", "N-2"}},
      {"generic desktop keyboard", {0, 0, 0x01, 0x06}, {""}},
      {"ids of the network scanner", {kVendor, kNetScanner, 0, 0}, {"N-1"}},
      {"the other product id", {kVendor, kNetScannerAlt, 0, 0}, {"N-2"}},
      {"vendor only", {kVendor, 0, 0, 0}, {"N-1", "N-2"}},
      {"no such product", {kVendor, 0x0999, 0, 0}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const auto& d : host_.Enumerate(c.match)) got.push_back(d.serial);
    // Comparing whole lists checks order and count as well as membership. Converting to
    // std::string makes it a comparison of text and not of pointers.
    EXPECT_EQ(got, std::vector<std::string>(c.serials.begin(), c.serials.end())) << c.reason;
  }
}

TEST_F(SimulatedHidTest, PathsMatchTheDeviceManagerAndOpenDevicesStayListed) {
  usb::DeviceId id = 0;
  Plug(NetScanner(), &id);
  auto manager = usb::DeviceManager::Create(bus_);
  const auto interfaces = manager->ListInterfaces(usb::kGuidHid);
  ASSERT_EQ(interfaces.size(), 1u);
  const auto list = host_.Enumerate();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].path, usb::DeviceManager::DevicePathOf(interfaces[0]))
      << "hot-plug compares HID paths with interface paths";

  // Both handles share the one Binding, so the second open claims nothing further on the bus.
  auto first = host_.Open(list[0].path);
  auto second = host_.Open(list[0].path);
  ASSERT_TRUE(first);
  EXPECT_TRUE(second) << "HID devices open more than once";
  EXPECT_EQ(host_.Enumerate().size(), 1u) << "an open device is still present";
  EXPECT_EQ(first->Info().serial, "N-0001");
  EXPECT_EQ(host_.Open(""), nullptr);
  // Open compares whole paths, so a known path with anything added must not match.
  EXPECT_EQ(host_.Open(list[0].path + "x"), nullptr);
}

TEST_F(SimulatedHidTest, ADeviceThatFailsItsDescriptorIsListedOnceItAnswers) {
  usb::DeviceId id = 0;
  Plug(NetScanner(), &id);
  // Stalls the descriptor request that the host makes while binding. The claim is already taken by
  // then, so the failure also has to give it back.
  usb::FaultRule rule;
  rule.kind = usb::RequestKind::kControl;
  rule.request = usb_hid::kGetDescriptor;
  rule.fault = usb::FaultKind::kStall;
  bus_->InjectFault(id, rule);
  EXPECT_TRUE(host_.Enumerate().empty());
  EXPECT_FALSE(bus_->IsClaimed(id)) << "a device that is not bound is let go";
  // The failed attempt left no entry in the host's map, so this call binds afresh. The rule was
  // spent on the first request, and the descriptor now comes through.
  EXPECT_EQ(host_.Enumerate().size(), 1u);
  EXPECT_TRUE(bus_->IsClaimed(id)) << "bound, as a HID driver holds its devices";
}

}  // namespace
}  // namespace platform::hid

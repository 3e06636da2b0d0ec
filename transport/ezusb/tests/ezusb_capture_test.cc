// The EZ-USB access and the capture against the virtual first-generation
// scanner on a simulated bus: device listing and opening, the request
// sequence of a capture, the image it decodes, and every fault ending in 0
// with the image untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/usb/process_usb_host.h"
#include "platform/usb/simulated_bus.h"
#include "sim/type1/first_gen_scene.h"
#include "sim/type1/type1_device.h"
#include "transport/ezusb/ezusb_device_access.h"
#include "transport/ezusb/first_gen_capture.h"
#include "transport/ezusb/first_gen_stream.h"

namespace transport::ezusb {
namespace {

using platform::usb::FaultKind;
using platform::usb::FaultRule;
using sim::type1::LoggedRequest;
using sim::type1::Type1Device;
using Bytes = std::vector<uint8_t>;

// Vertical stripes with a period of 10 pixels: cheap, and every window of
// the image shows them.
sim::fingerprint::GrayImage StripePrint() {
  sim::fingerprint::GrayImage print(280, 320);
  for (int y = 0; y < 320; ++y) {
    for (int x = 0; x < 280; ++x) {
      print.at(x, y) = static_cast<uint8_t>(128 + 90 * std::sin(x * 2 * M_PI / 10));
    }
  }
  return print;
}

sim::type1::Type1Options Serial(std::string serial) {
  sim::type1::Type1Options o;
  o.serial = std::move(serial);
  return o;
}

sim::type1::Type1Script NoLineStart(int frames) {
  sim::type1::Type1Script script;
  script.frames_without_line_start = frames;
  return script;
}

sim::type1::Type1Script BrokenNumbering(int frames) {
  sim::type1::Type1Script script;
  script.frames_with_broken_numbering = frames;
  return script;
}

sim::type1::Type1Options Scripted(sim::type1::Type1Script script) {
  sim::type1::Type1Options o;
  o.script = script;
  return o;
}

class EzusbCaptureTest : public ::testing::Test {
 protected:
  std::shared_ptr<Type1Device> Plug(std::optional<sim::fingerprint::GrayImage> print,
                                    sim::type1::Type1Options options = {}) {
    auto device = std::make_shared<Type1Device>(std::move(print), std::move(options));
    ids_.push_back(bus_->Plug(device));
    return device;
  }
  DeviceHandle Open() {
    const DeviceHandle handle = OpenEzusbDevice(0);
    EXPECT_NE(handle, kInvalidDeviceHandle);
    return handle;
  }

  platform::FakeClock clock_;
  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(clock_);
  platform::usb::ScopedProcessUsbHost host_{bus_};
  std::vector<platform::usb::DeviceId> ids_;
};

TEST_F(EzusbCaptureTest, ListingAndOpening) {
  EXPECT_FALSE(ListEzusbDevices()) << "no device";
  EXPECT_EQ(OpenEzusbDevice(0), kInvalidDeviceHandle);
  EXPECT_EQ(OpenFirstEzusbDevice(), kInvalidDeviceHandle);

  Plug(std::nullopt, Serial("A"));
  Plug(std::nullopt, Serial("B"));
  ASSERT_TRUE(ListEzusbDevices());
  EXPECT_EQ(ListedEzusbDeviceCount(), 2);
  const std::string path_a = ListedEzusbPath(0);
  EXPECT_NE(ListedEzusbPath(1).find("#B#"), std::string::npos) << ListedEzusbPath(1);
  EXPECT_EQ(OpenEzusbDevice(2), kInvalidDeviceHandle) << "index beyond the listed devices";
  EXPECT_EQ(OpenEzusbDevice(-1), kInvalidDeviceHandle);

  const DeviceHandle first = OpenFirstEzusbDevice();
  ASSERT_NE(first, kInvalidDeviceHandle);
  EXPECT_EQ(ListedEzusbPath(0), path_a) << "the first device's path is entry 0";
  const DeviceHandle second = OpenEzusbDevice(1);
  ASSERT_NE(second, kInvalidDeviceHandle);
  EXPECT_NE(first, second);
  EXPECT_TRUE(CloseEzusbDevice(first));
  EXPECT_FALSE(CloseEzusbDevice(first)) << "closed twice";
  EXPECT_FALSE(EzusbSetCapture(first, 0)) << "a closed handle reaches no device";
  EXPECT_TRUE(CloseEzusbDevice(second));

  const DeviceHandle by_name = OpenEzusbPath("\\\\.\\Ezusb-1");
  EXPECT_NE(by_name, kInvalidDeviceHandle) << "the driver's device name";
  EXPECT_TRUE(CloseEzusbDevice(by_name));
}

TEST_F(EzusbCaptureTest, OpeningTheFirstDeviceRewritesOnlyEntryZero) {
  Plug(std::nullopt, Serial("A"));
  Plug(std::nullopt, Serial("B"));
  ASSERT_TRUE(ListEzusbDevices());
  const std::string path_b = ListedEzusbPath(1);
  bus_->Unplug(ids_[0]);
  const DeviceHandle first = OpenFirstEzusbDevice();
  ASSERT_NE(first, kInvalidDeviceHandle);
  EXPECT_EQ(ListedEzusbPath(0), path_b) << "B is member 0 now";
  EXPECT_EQ(ListedEzusbDeviceCount(), 2) << "entry 1 keeps the last listing's path";
  EXPECT_TRUE(CloseEzusbDevice(first));
}

TEST_F(EzusbCaptureTest, PathTableLimits) {
  // A path over 259 characters does not fit an entry and is left out.
  Plug(std::nullopt, Serial(std::string(240, 'x')));
  Plug(std::nullopt, Serial("short"));
  ASSERT_TRUE(ListEzusbDevices());
  ASSERT_EQ(ListedEzusbDeviceCount(), 1);
  EXPECT_NE(ListedEzusbPath(0).find("#short#"), std::string::npos);
  EXPECT_LE(ListedEzusbPath(0).size(), kMaxPathLength);
}

TEST_F(EzusbCaptureTest, PathTableHolds256Entries) {
  for (int k = 0; k < kPathTableEntries + 1; ++k) Plug(std::nullopt, Serial(std::to_string(k)));
  ASSERT_TRUE(ListEzusbDevices());
  EXPECT_EQ(ListedEzusbDeviceCount(), kPathTableEntries) << "the 257th is not listed";
  EXPECT_EQ(OpenEzusbDevice(kPathTableEntries), kInvalidDeviceHandle);
}

TEST_F(EzusbCaptureTest, DeviceInfoAndIdBlock) {
  auto device = Plug(std::nullopt, [] {
    auto o = Serial("VLM1-42");
    o.info = {0x12, 0x34};
    return o;
  }());
  const DeviceHandle handle = Open();
  std::array<uint8_t, kDeviceInfoSize> info{};
  ASSERT_TRUE(EzusbReadDeviceInfo(handle, info));
  EXPECT_EQ(info, (std::array<uint8_t, 2>{0x12, 0x34}));
  std::array<uint8_t, kIdBlockSize> id{};
  ASSERT_TRUE(EzusbReadIdBlock(handle, id));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(id.data())), "VLM1-42");

  // A short answer is a failed read: its missing bytes would be stale.
  bus_->InjectFault(
      ids_[0], FaultRule::Short(
                   FaultRule::OnBulk(sim::type1::kPipe0Endpoint, FaultKind::kShortTransfer), 20));
  EXPECT_FALSE(EzusbReadIdBlock(handle, id));
  bus_->InjectFault(ids_[0], FaultRule::OnControl(kRequestDeviceInfo, FaultKind::kStall));
  EXPECT_FALSE(EzusbReadDeviceInfo(handle, info));
  EXPECT_TRUE(CloseEzusbDevice(handle));
}

TEST_F(EzusbCaptureTest, RequestRecordsReachTheDevice) {
  auto device = Plug(std::nullopt);
  const DeviceHandle handle = Open();
  EXPECT_TRUE(EzusbWriteRegister(handle, 36, 0));
  EXPECT_TRUE(EzusbWriteRegister(handle, 35, 0x9A));
  // No frame is taken yet, so the device refuses the offset: only the record's arrival counts.
  (void)EzusbSetReadOffset(handle, 0x00012345);
  EXPECT_EQ(device->Register(35), 0x9A);
  const std::vector<LoggedRequest> expected = {
      {0xF2, 0, 36}, {0xF2, 0x9A, 35}, {0xF5, 0x2345, 0x0001}};
  EXPECT_EQ(device->RequestLog(), expected);
  EXPECT_EQ(BuildVendorRequest(0xF6, 0x1234, 0x5678, 0, 1),
            (VendorRequestRecord{0xF6, 0, 0x34, 0x12, 0x78, 0x56, 0, 0, 1, 0}));
  EXPECT_TRUE(CloseEzusbDevice(handle));
}

TEST(ReadOffsetForFirstLine, TruncatesToWholeBlocks) {
  EXPECT_EQ(ReadOffsetForFirstLine(304), 0u);
  EXPECT_EQ(ReadOffsetForFirstLine(10), 231040u) << "294 x 786 = 231084";
  EXPECT_EQ(ReadOffsetForFirstLine(303), 768u);
  EXPECT_EQ(ReadOffsetForFirstLine(1), 238144u);
}

double MeanAbsDifferenceInCentre(const Bytes& image, const sim::fingerprint::GrayImage& print) {
  double sum = 0;
  int n = 0;
  for (int y = 40; y < 280; ++y) {
    for (int x = 40; x < 240; ++x, ++n) {
      sum += std::abs(image[static_cast<size_t>(y) * 280 + x] - print.at(x, y));
    }
  }
  return sum / n;
}

TEST_F(EzusbCaptureTest, CaptureDecodesThePrintWithTheRequestSequence) {
  const auto print = StripePrint();
  auto device = Plug(print);
  const DeviceHandle handle = Open();
  Bytes image(kFirstGenImageSize, 0);
  for (int capture = 0; capture < 2; ++capture) {
    device->ClearRequestLog();
    ASSERT_EQ(EzusbCaptureImage(handle, image), 1);
    EXPECT_LT(MeanAbsDifferenceInCentre(image, print), 8.0) << "capture " << capture;
    const std::vector<LoggedRequest> log = device->RequestLog();
    ASSERT_GE(log.size(), 7u);
    EXPECT_EQ(log.front(), (LoggedRequest{0xF1, 1, 0}));
    EXPECT_EQ(log[1], (LoggedRequest{0xF6, 1600, 0}));
    size_t next = 2;
    if (log[2].request == 0xF5) ++next;
    ASSERT_EQ(log.size(), next + 5);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(log[next + k], (LoggedRequest{0xF6, 64000, 0}));
    EXPECT_EQ(log.back(), (LoggedRequest{0xF1, 0, 0}));
  }
  EXPECT_TRUE(CloseEzusbDevice(handle));
}

TEST_F(EzusbCaptureTest, EmptySensorIsFlatAndFollowsBrightness) {
  // A noise-free sensor: the decoded gray is the painted one, step for step.
  sim::type1::Type1Options noise_free;
  noise_free.noise_sigma = 0;
  auto device = Plug(std::nullopt, noise_free);
  const DeviceHandle handle = Open();
  Bytes image(kFirstGenImageSize, 0);
  ASSERT_EQ(EzusbCaptureImage(handle, image), 1);
  EXPECT_EQ(image[160 * 280 + 140], sim::type1::kEmptyGray);
  EXPECT_EQ(image[40 * 280 + 20], sim::type1::kEmptyGray);
  ASSERT_TRUE(EzusbWriteRegister(handle, sim::type1::kBrightnessLowRegister, 100));
  ASSERT_EQ(EzusbCaptureImage(handle, image), 1);
  EXPECT_EQ(image[160 * 280 + 140], sim::type1::kEmptyGray - 20);
  EXPECT_TRUE(CloseEzusbDevice(handle));
}

TEST_F(EzusbCaptureTest, ScriptedFrames) {
  struct Case {
    sim::type1::Type1Script script;
    int expected;
    const char* reason;
  } cases[] = {
      {NoLineStart(1), 0, "a frame without a line start"},
      {BrokenNumbering(1), 1, "broken numbering keeps the lines placed so far"},
  };
  const auto print = StripePrint();
  for (const Case& c : cases) {
    auto device = Plug(print, Scripted(c.script));
    const DeviceHandle handle = OpenEzusbDevice(static_cast<int>(ids_.size()) - 1);
    Bytes image(kFirstGenImageSize, 0x5A);
    EXPECT_EQ(EzusbCaptureImage(handle, image), c.expected) << c.reason;
    if (c.expected == 0) {
      EXPECT_EQ(image, Bytes(kFirstGenImageSize, 0x5A)) << c.reason;
    }
    EXPECT_EQ(device->RequestLog().back(), (LoggedRequest{0xF1, 0, 0})) << c.reason;
    EXPECT_EQ(EzusbCaptureImage(handle, image), 1) << c.reason << ": the next frame is sound";
    EXPECT_TRUE(CloseEzusbDevice(handle));
  }
}

TEST_F(EzusbCaptureTest, BrokenNumberingLeavesUnreachedRowsBlack) {
  auto device = Plug(StripePrint(), Scripted(BrokenNumbering(1)));
  const DeviceHandle handle = Open();
  Bytes image(kFirstGenImageSize, 0x5A);
  ASSERT_EQ(EzusbCaptureImage(handle, image), 1);
  // Lines after 150 never arrive: rows 0 to 150 of the line buffer stay 0,
  // which is the top of the image (image row 0 samples row 32).
  EXPECT_EQ(image[10 * 280 + 140], 0);
  EXPECT_NE(image[300 * 280 + 140], 0);
  EXPECT_TRUE(CloseEzusbDevice(handle));
}

TEST_F(EzusbCaptureTest, EveryFaultEndsTheCaptureWithZeroAndTheImageUntouched) {
  const uint8_t pipe = sim::type1::kPipe0Endpoint;
  struct Case {
    FaultRule rule;
    bool capture_off_reaches_device;
    const char* reason;
  } cases[] = {
      {FaultRule::OnBulk(pipe, FaultKind::kStall), true, "probe read stalls"},
      {[&] {
         FaultRule r = FaultRule::OnBulk(pipe, FaultKind::kStall);
         r.skip = 3;
         return r;
       }(),
       true, "third frame read stalls"},
      {FaultRule::OnBulk(pipe, FaultKind::kTimeout), true, "probe read times out"},
      {[&] {
         FaultRule r = FaultRule::Short(FaultRule::OnBulk(pipe, FaultKind::kShortTransfer), 1000);
         r.skip = 2;
         return r;
       }(),
       true, "a frame read comes short"},
      {FaultRule::OnControl(kRequestReadData, FaultKind::kStall), true, "0xF6 stalls"},
      {FaultRule::OnControl(kRequestCapture, FaultKind::kStall), true, "0xF1 1 stalls"},
      {[&] {
         FaultRule r = FaultRule::OnBulk(pipe, FaultKind::kDisconnect);
         r.skip = 1;
         return r;
       }(),
       false, "unplugged mid-capture"},
  };
  const auto print = StripePrint();
  for (const Case& c : cases) {
    auto device = Plug(print);
    const platform::usb::DeviceId id = ids_.back();
    ASSERT_TRUE(ListEzusbDevices());
    const DeviceHandle handle = OpenEzusbDevice(ListedEzusbDeviceCount() - 1);
    ASSERT_NE(handle, kInvalidDeviceHandle) << c.reason;
    bus_->InjectFault(id, c.rule);
    Bytes image(kFirstGenImageSize, 0x5A);
    EXPECT_EQ(EzusbCaptureImage(handle, image), 0) << c.reason;
    EXPECT_EQ(image, Bytes(kFirstGenImageSize, 0x5A)) << c.reason;
    if (c.capture_off_reaches_device) {
      EXPECT_EQ(device->RequestLog().back(), (LoggedRequest{0xF1, 0, 0})) << c.reason;
    }
    EXPECT_TRUE(CloseEzusbDevice(handle));
    bus_->Unplug(id);
  }
}

// Between its requests a capture asks whether it is to end. A device that
// answers still has the capture switched off; one that let the last request
// go unanswered, or answered it only late, is sent nothing more, since every
// further request would take as long.
TEST_F(EzusbCaptureTest, AStopBetweenRequestsEndsTheCapture) {
  enum class Device { kSound, kHangs, kLate };
  struct Case {
    int stop_after_asks;  // the stop answers true from this ask on
    Device device;
    uint64_t requests;
    const char* reason;
  } cases[] = {
      {0, Device::kHangs, 1, "the start hangs: nothing after it"},
      {1000, Device::kHangs, 2, "the start hangs without a stop: the off request still goes out"},
      {0, Device::kLate, 1, "the start is answered late: nothing after it"},
      {2, Device::kLate, 3,
       "answered late, stopped after the probe (request and read): nothing after it"},
      {0, Device::kSound, 2, "stopped after the start: the capture is switched off"},
      {1, Device::kSound, 4,
       "stopped between the probe's request and its read: the read, then switched off"},
      {2, Device::kSound, 4, "stopped after the probe (request and read): switched off"},
  };
  for (const Case& c : cases) {
    auto device = Plug(StripePrint());
    const platform::usb::DeviceId id = ids_.back();
    ASSERT_TRUE(ListEzusbDevices());
    const DeviceHandle handle = OpenEzusbDevice(ListedEzusbDeviceCount() - 1);
    ASSERT_NE(handle, kInvalidDeviceHandle) << c.reason;
    for (const platform::usb::RequestKind kind :
         {platform::usb::RequestKind::kControl, platform::usb::RequestKind::kBulkIn}) {
      FaultRule rule;
      rule.kind = kind;
      rule.times = -1;
      if (c.device == Device::kHangs && kind == platform::usb::RequestKind::kControl) {
        rule.fault = FaultKind::kTimeout;
        bus_->InjectFault(id, rule);
      }
      // Each answered after 95 % of the driver's 5 s.
      if (c.device == Device::kLate) bus_->InjectFault(id, FaultRule::Late(rule, 950));
    }
    int asks = 0;
    const CaptureStop stop = [&] { return asks++ >= c.stop_after_asks; };
    const uint64_t before = bus_->TotalRequests();
    Bytes image(kFirstGenImageSize, 0x5A);
    EXPECT_EQ(EzusbCaptureImage(handle, image, stop, clock_), 0) << c.reason;
    EXPECT_EQ(image, Bytes(kFirstGenImageSize, 0x5A)) << c.reason;
    // Control requests and bulk reads alike.
    EXPECT_EQ(bus_->TotalRequests() - before, c.requests) << c.reason;
    if (c.device == Device::kSound) {
      EXPECT_EQ(device->RequestLog().back(), (LoggedRequest{0xF1, 0, 0})) << c.reason;
    }
    bus_->ClearFaults();
    EXPECT_TRUE(CloseEzusbDevice(handle));
    bus_->Unplug(id);
  }
}

// The requests a capture sent as lines: "F1 1" (request and value), "F5" (the
// read offset), "F6 1600" (a data request for that many bytes), "bulk 1600"
// (a read of that many, "!" when it failed or came short).
std::vector<std::string> RequestLines(const platform::usb::RequestList& requests) {
  std::vector<std::string> lines;
  for (const platform::usb::RecordedRequest& r : requests) {
    char line[32];
    if (r.kind == platform::usb::RequestKind::kBulkIn) {
      const bool whole = r.result.ok() && r.result.transferred == r.length;
      std::snprintf(line, sizeof line, "bulk %zu%s", r.length, whole ? "" : "!");
    } else if (r.setup.request == kRequestReadOffset) {
      std::snprintf(line, sizeof line, "%02X", r.setup.request);
    } else {
      std::snprintf(line, sizeof line, "%02X %u", r.setup.request, unsigned{r.setup.value});
    }
    lines.push_back(line);
  }
  return lines;
}

// A stop on a device that answers at once ends the capture between
// exchanges only: a data request under way is followed by its read, so the
// bytes it asked for are taken rather than left on the device for whatever
// reads it next; then the capture is switched off. A frame read in full is
// decoded. The stop is tried from each ask of the capture in turn, on a
// fresh device each time.
TEST_F(EzusbCaptureTest, AStopOnAPromptDeviceEndsTheCaptureAfterTheExchangeUnderWay) {
  const auto print = StripePrint();
  // One capture with the stop answering true from ask `stop_from` on;
  // `asked_at` gets the requests sent by each ask.
  auto capture = [&](size_t stop_from, std::vector<size_t>* asked_at, Bytes& image) {
    Plug(print);
    const platform::usb::DeviceId id = ids_.back();
    EXPECT_TRUE(ListEzusbDevices());
    const DeviceHandle handle = OpenEzusbDevice(ListedEzusbDeviceCount() - 1);
    EXPECT_NE(handle, kInvalidDeviceHandle);
    bus_->ClearRequests();
    size_t asks = 0;
    const CaptureStop stop = [&] {
      if (asked_at) asked_at->push_back(bus_->Requests().size());
      return asks++ >= stop_from;
    };
    const int result = EzusbCaptureImage(handle, image, stop, clock_);
    EXPECT_TRUE(CloseEzusbDevice(handle));
    bus_->Unplug(id);
    return result;
  };
  std::vector<size_t> asked_at;
  Bytes whole_image(kFirstGenImageSize, 0x5A);
  ASSERT_EQ(capture(SIZE_MAX, &asked_at, whole_image), 1);
  const std::vector<std::string> whole = RequestLines(bus_->Requests());
  ASSERT_GE(whole.size(), 12u);
  EXPECT_EQ(whole.front(), "F1 1");
  EXPECT_EQ(whole.back(), "F1 0");
  ASSERT_FALSE(asked_at.empty());
  for (size_t k = 0; k < asked_at.size(); ++k) {
    SCOPED_TRACE(::testing::Message() << "stopped from ask " << k << " of " << asked_at.size()
                                      << ", after " << asked_at[k] << " requests");
    // What was sent when the stop came, the read of a data request under
    // way, and the off request.
    std::vector<std::string> expected(whole.begin(),
                                      whole.begin() + static_cast<std::ptrdiff_t>(asked_at[k]));
    if (!expected.empty() && expected.back().starts_with("F6 "))
      expected.push_back("bulk " + expected.back().substr(3));
    if (expected.back() != "F1 0") expected.push_back("F1 0");
    Bytes image(kFirstGenImageSize, 0x5A);
    const int result = capture(k, nullptr, image);
    EXPECT_EQ(RequestLines(bus_->Requests()), expected);
    const bool frame_read = std::count(expected.begin(), expected.end(), "bulk 64000") == 4;
    EXPECT_EQ(result, frame_read ? 1 : 0);
    EXPECT_EQ(image, frame_read ? whole_image : Bytes(kFirstGenImageSize, 0x5A));
  }
}

}  // namespace
}  // namespace transport::ezusb

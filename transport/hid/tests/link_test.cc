// The command link against the virtual network scanner: every transaction
// runs through the link's worker thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/hid/simulated_hid_host.h"
#include "platform/hid/usb_hid_class.h"
#include "platform/testing/fake_clock.h"
#include "platform/usb/fault_rule.h"
#include "platform/usb/kit_usb_ids.h"
#include "platform/usb/simulated_bus.h"
#include "sim/type32/net_scanner_device.h"
#include "transport/hid/testing/late_reports.h"
#include "transport/hid/velmora_hid_sensor_dev.h"

namespace transport::hid {
namespace {

using sim::type32::NetScannerConfig;
using sim::type32::NetScannerDevice;
using transport::hid::testing::LateReports;

int Signed(uint8_t status) { return static_cast<int8_t>(status); }

sim::fingerprint::GrayImage Print(uint8_t seed) {
  sim::fingerprint::GrayImage image(320, 480);
  for (size_t i = 0; i < image.cells().size(); ++i) {
    image.cells()[i] = static_cast<uint8_t>((i * 31 + seed) % 251);
  }
  return image;
}

class Link : public ::testing::Test {
 protected:
  void Start(NetScannerConfig config = {}) {
    device_ = std::make_shared<NetScannerDevice>(std::move(config));
    id_ = bus_->Plug(device_);
    link_ = std::make_unique<CVelmoraHidSensorDev>(host_, clock_);
    opened_ = link_->OpenSensor(0);
  }
  void SetUp() override { Start(); }

  // The request the device saw last.
  sim::type32::SeenRequest Last() const { return device_->Requests().back(); }

  platform::FakeClock clock_;
  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(clock_);
  std::shared_ptr<platform::hid::SimulatedHidHost> host_ =
      std::make_shared<platform::hid::SimulatedHidHost>(bus_);
  std::shared_ptr<NetScannerDevice> device_;
  platform::usb::DeviceId id_{};
  std::unique_ptr<CVelmoraHidSensorDev> link_;
  int opened_ = 0;
};

TEST_F(Link, RefusesUnknownCodesAndMissingDevices) {
  ASSERT_EQ(opened_, 1);
  uint8_t data[64] = {};
  EXPECT_EQ(link_->SendCommand(999, data, 64, nullptr), kLinkBadCommand);
  // Command 239 needs 58 bytes of data.
  EXPECT_EQ(link_->SendCommand(239, data, 57, nullptr), kLinkBadCommand);
  EXPECT_EQ(link_->SendCommand(239, data, 58, nullptr), 0);
  EXPECT_EQ(Last().object, 16);

  CVelmoraHidSensorDev unopened(host_, clock_);
  EXPECT_EQ(unopened.SendCommand(245, data, 64, nullptr), kLinkNotOpen);
  EXPECT_EQ(unopened.SendCommand(999, data, 64, nullptr), kLinkNotOpen);
  EXPECT_EQ(unopened.OpenSensor(3), 0);
  EXPECT_EQ(unopened.device_index(), -1);
}

TEST_F(Link, CommandCopiesTheReply) {
  uint8_t reply[64] = {};
  ASSERT_EQ(link_->SendCommand(245, reply, sizeof(reply), nullptr), 0);
  EXPECT_EQ(Last().request_class, 3);
  EXPECT_EQ(Last().object, 23);
  EXPECT_EQ(Last().parameter, 0);
  EXPECT_EQ(reply[0], 0x83);
  EXPECT_EQ(reply[1], 23);
  EXPECT_EQ(reply[4], 0);
}

TEST_F(Link, ReadsDeviceTextsVersionAndAddress) {
  std::string a, b, c, d, version, ip;
  int flag = 0;
  ASSERT_EQ(link_->ReadDeviceInfo(&a, &b, &c, &d, &version, &flag), 0);
  EXPECT_EQ(a, "QN320-");
  EXPECT_EQ(b, "0000000001");
  EXPECT_EQ(c, "NET");
  EXPECT_EQ(d, "R1");
  EXPECT_EQ(version, "1.0");
  EXPECT_EQ(flag, 1);
  EXPECT_NE(link_->ReadIpAddress(&ip), 0);
  EXPECT_EQ(ip, "0.0.0.0");
  device_->SetIpAddress({127, 0, 0, 1});
  EXPECT_EQ(link_->ReadIpAddress(&ip), 0);
  EXPECT_EQ(ip, "127.0.0.1");
}

TEST_F(Link, SendsTheKeyAsThirtyTwoBytes) {
  struct Case {
    const char* why;
    std::vector<uint8_t> key;
    std::array<uint8_t, 32> sent;
  };
  std::array<uint8_t, 32> forty{};
  std::memcpy(forty.data(), "0123456789ABCDEFGHIJKLMNOPQRSTUV", 32);
  std::array<uint8_t, 32> binary{};
  for (size_t i = 0; i < 32; ++i) binary[i] = static_cast<uint8_t>(i % 3 == 0 ? 0 : i);
  const std::string forty_text = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcd";
  const Case cases[] = {
      {"40 characters: the first 32", {forty_text.begin(), forty_text.end()}, forty},
      {"empty: 32 zero bytes", {}, {}},
      {"binary with zero bytes: all 32", {binary.begin(), binary.end()}, binary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(link_->SetEncryptionKey(c.key.data(), c.key.size()), 0);
    EXPECT_EQ(device_->Key(), c.sent);
  }
  ASSERT_EQ(link_->SetEncryptionKey(forty_text.c_str()), 0);
  EXPECT_EQ(device_->Key(), forty);
  ASSERT_EQ(link_->SetEncryptionKey(""), 0);
  EXPECT_EQ(device_->Key(), (std::array<uint8_t, 32>{}));
}

TEST_F(Link, ReplyWithAnotherParameterIsAMismatch) {
  device_->AnswerWithWrongParameter();
  uint8_t reply[64] = {};
  EXPECT_EQ(link_->SendCommand(245, reply, sizeof(reply), nullptr), Signed(kStatusMismatch));
  EXPECT_EQ(link_->SendCommand(245, reply, sizeof(reply), nullptr), 0);
}

TEST_F(Link, LostOrShortReplyCostsOneTransactionOnly) {
  // A shorter reply timeout keeps the worker's tries few; the rule is the same.
  link_->set_reply_timeout_ms(500);
  uint8_t reply[64] = {};
  device_->LoseReplies(1);
  EXPECT_EQ(link_->SendCommand(245, reply, sizeof(reply), nullptr), Signed(kStatusNoReply));
  EXPECT_TRUE(link_->IsOpen());
  EXPECT_EQ(link_->SendCommand(245, reply, sizeof(reply), nullptr), 0);

  device_->SendShortReport();
  EXPECT_EQ(link_->SendCommand(245, reply, sizeof(reply), nullptr), Signed(kStatusNoReply));
  EXPECT_EQ(link_->SendCommand(245, reply, sizeof(reply), nullptr), 0);
}

TEST_F(Link, VerificationResultFollowsTheFirmwareByteOrder) {
  struct Case {
    uint8_t major, minor;
    int32_t expected;
  };
  const Case cases[] = {{1, 0, 0x04030201}, {2, 1, 0x01020304}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.major);
    NetScannerConfig config;
    config.firmware_major = c.major;
    config.firmware_minor = c.minor;
    link_.reset();
    bus_->Unplug(id_);
    Start(config);
    ASSERT_EQ(link_->ReadDeviceInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // The device writes 0x01020304 in its firmware's order.
    device_->SetVerifyResult(c.major == 1 ? 0x04030201 : 0x01020304);
    int32_t result = 0;
    ASSERT_EQ(link_->VerifyTemplate(&result), 0);
    EXPECT_EQ(result, c.expected);
  }
}

TEST_F(Link, DeviceCaptureTimeoutSetsThatCapturesWaitOnly) {
  struct Case {
    uint16_t device_ms;
    uint32_t caller_limit_ms;
    uint32_t wait_ms;
  };
  const Case cases[] = {
      {0, 0, 38527},       // the device has no limit: the link's longest wait
      {3000, 0, 5000},     // a short device timeout keeps the reply timeout
      {6000, 0, 6000},     // a longer one is taken
      {60000, 0, 38527},   // but never past the link's longest wait
      {6000, 2500, 2500},  // the caller's own capture timeout bounds it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device_ms);
    NetScannerConfig config;
    config.capture_timeout_ms = c.device_ms;
    link_.reset();
    bus_->Unplug(id_);
    Start(config);
    device_->PlaceFinger(Print(1));
    EXPECT_EQ(link_->TriggerCapture(c.caller_limit_ms), 0);
    EXPECT_EQ(link_->capture_wait_ms(), c.wait_ms);
    EXPECT_EQ(link_->reply_timeout_ms(), kDefaultReplyTimeoutMs)
        << "the device's value is for that capture only";
  }
}

TEST_F(Link, CaptureWithoutFingerEndsAtItsWait) {
  NetScannerConfig config;
  config.capture_timeout_ms = 60000;
  link_.reset();
  bus_->Unplug(id_);
  Start(config);
  const platform::Millis started = clock_.NowMs();
  EXPECT_EQ(link_->TriggerCapture(3000), Signed(kStatusNoReply));
  const platform::Millis took = clock_.NowMs() - started;
  EXPECT_GE(took, 3000u);
  EXPECT_LT(took, 6000u) << "not the device's 60 s";
  EXPECT_TRUE(link_->IsOpen());
}

// A deadline bounds the whole exchange: the capture's wait ends by it, and
// once it has passed (the timeout query used it up) no trigger goes out.
TEST_F(Link, CaptureDeadlineBoundsTheTriggerAndItsWait) {
  device_->PlaceFinger(Print(2));
  ASSERT_EQ(link_->TriggerCapture(0, clock_.NowMs() + 2000), 0);
  EXPECT_TRUE(link_->trigger_sent());
  EXPECT_LE(link_->capture_wait_ms(), 2000u);
  device_->LiftFinger();
  EXPECT_EQ(link_->TriggerCapture(0, clock_.NowMs()), Signed(kStatusNoReply));
  EXPECT_FALSE(link_->trigger_sent());
  EXPECT_FALSE(device_->CapturePending()) << "no capture for a caller whose time is up";
  EXPECT_EQ(Last().object, 7) << "the timeout query was the last request";
  EXPECT_TRUE(link_->IsOpen());
}

// A capture's stop is judged as each of its requests is handed over: a stop
// that came while the timeout query was under way keeps the trigger back
// (the device would capture for no one), and one that came before keeps
// the query back too. Nothing goes out, nothing is left pending.
TEST_F(Link, CaptureStopKeepsBackEveryRequestAfterIt) {
  struct Case {
    const char* when;
    uint64_t stopped_after;  // requests the device saw when the stop came
    size_t sent;             // of the capture's requests
  };
  for (const Case& c : {Case{"after the timeout query", 1, 1}, Case{"before it", 0, 0}}) {
    SCOPED_TRACE(c.when);
    const uint64_t seen = device_->RequestsSeen();
    const CaptureBound bound(0, [&] { return device_->RequestsSeen() >= seen + c.stopped_after; });
    EXPECT_EQ(link_->TriggerCapture(0, bound), Signed(kStatusNoReply));
    EXPECT_FALSE(link_->trigger_sent());
    EXPECT_EQ(device_->RequestsSeen(), seen + c.sent);
    if (c.sent > 0) {
      EXPECT_EQ(Last().object, 7) << "the timeout query was the last request";
    }
    EXPECT_FALSE(device_->CapturePending());
    uint8_t* image = nullptr;
    int bytes = 0;
    EXPECT_EQ(link_->GetCapturedImage(&image, nullptr, nullptr, &bytes, nullptr, 0, 0, bound),
              Signed(kStatusNoReply));
    EXPECT_EQ(link_->SendCommand221(0, &bound), Signed(kStatusNoReply));
    EXPECT_EQ(device_->RequestsSeen(), seen + c.sent) << "a stopped capture's fetch went out";
    EXPECT_EQ(link_->state(), kStateIdle);
  }
}

TEST_F(Link, ProbeRefusalLeavesTheDeviceOpen) {
  NetScannerConfig config;
  config.refuse_probe = true;
  link_.reset();
  bus_->Unplug(id_);
  Start(config);
  EXPECT_EQ(opened_, 0);
  EXPECT_EQ(link_->device_index(), 0);
  EXPECT_EQ(Last().object, 2);  // the release request after the refusal
}

TEST_F(Link, CapturedImageArrivesAsOneBlock) {
  device_->PlaceFinger(Print(3));
  ASSERT_EQ(link_->TriggerCapture(), 0);
  uint8_t* image = nullptr;
  int width = 0, height = 0, bytes = 0, format = -1;
  ASSERT_EQ(link_->GetCapturedImage(&image, &width, &height, &bytes, &format, 0, 0), 0);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 480);
  ASSERT_EQ(bytes, 320 * 480);
  EXPECT_EQ(format, 0);
  const std::vector<uint8_t> captured = device_->CapturedImage();
  EXPECT_EQ(std::memcmp(image, captured.data(), captured.size()), 0);
}

TEST_F(Link, BlockFaultsStayInsideTheBuffer) {
  struct Case {
    const char* why;
    int overrun;
    bool omit_mark;
  };
  const Case cases[] = {
      {"runs 600 packets past its length", 600, false},
      {"has no end mark", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    device_->PlaceFinger(Print(5));
    ASSERT_EQ(link_->TriggerCapture(), 0);
    if (c.overrun) device_->OverrunNextBlock(c.overrun);
    if (c.omit_mark) device_->OmitBlockEndMark();
    uint8_t* image = nullptr;
    int width = 0, height = 0, bytes = 0;
    ASSERT_EQ(link_->GetCapturedImage(&image, &width, &height, &bytes, nullptr, 0, 0), 0);
    EXPECT_EQ(bytes, 320 * 480);
    // The link goes on: what the device still sends is drained.
    uint8_t reply[64] = {};
    EXPECT_EQ(link_->SendCommand(245, reply, sizeof(reply), nullptr), 0);
  }
}

// A device that sends each packet of a block 950 ms into its 1 s read
// (nearly five minutes for an image): no packet is read after the caller's
// deadline, and without one the link's own limit for a block (17 s) ends
// the read before its caller stops waiting for it. The block comes short,
// and the link goes on in step: the next block arrives whole.
TEST_F(Link, LatePacketsStopAtTheBlockDeadline) {
  constexpr platform::Millis kPacketRead = 1000;
  constexpr platform::Millis kFakeClockSlack = 1000;
  struct Case {
    platform::Millis after_ms;  // 0: no deadline
    platform::Millis bound_ms;
  };
  const Case cases[] = {{3000, 3000 + kPacketRead + kFakeClockSlack},
                        {0, 17000 + kPacketRead + kFakeClockSlack}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after_ms);
    device_->PlaceFinger(Print(5));
    ASSERT_EQ(link_->TriggerCapture(), 0);
    bus_->InjectFault(id_, LateReports(platform::hid::usb_hid::kInterruptIn));
    const platform::Millis started = clock_.NowMs();
    const platform::Millis deadline = c.after_ms != 0 ? started + c.after_ms : 0;
    uint8_t* image = nullptr;
    int width = 0, height = 0, bytes = 0;
    ASSERT_EQ(link_->GetCapturedImage(&image, &width, &height, &bytes, nullptr, 0, 0, deadline), 0);
    EXPECT_LE(clock_.NowMs() - started, c.bound_ms);
    EXPECT_GT(bytes, 0);
    EXPECT_LT(bytes, 320 * 480) << "the block stopped short";
    bus_->ClearFaults();
    device_->PlaceFinger(Print(6));
    ASSERT_EQ(link_->TriggerCapture(), 0);
    ASSERT_EQ(link_->GetCapturedImage(&image, &width, &height, &bytes, nullptr, 0, 0), 0);
    ASSERT_EQ(bytes, 320 * 480);
    const std::vector<uint8_t> captured = device_->CapturedImage();
    EXPECT_EQ(std::memcmp(image, captured.data(), captured.size()), 0) << "the new image";
  }
}

TEST_F(Link, TemplatesGoOutAndComeBack) {
  // A block of exactly one packet, and one of two.
  for (int length : {506, 1000}) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> tmpl(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) tmpl[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    ASSERT_EQ(link_->SendTemplate(tmpl.data(), length, 2002, false), 0);
    EXPECT_EQ(Last().parameter, 0x0101);
    EXPECT_EQ(device_->ReceivedTemplate(), tmpl);

    device_->SetExtractedTemplate(tmpl, 77, 2003);
    std::vector<uint8_t> back(2048);
    int received = 0, quality = 0, type = 0;
    ASSERT_EQ(link_->ExtractTemplate(static_cast<int>(back.size()), back.data(), &received,
                                     &quality, &type, 0),
              0);
    EXPECT_EQ(received, length);
    EXPECT_EQ(quality, 77);
    EXPECT_EQ(type, 2003);
    back.resize(static_cast<size_t>(received));
    EXPECT_EQ(back, tmpl);
  }
  ASSERT_EQ(link_->StoreTemplate(15, 0, "a-name-longer-than-fifteen", 0x1234, 9), 0);
  EXPECT_EQ(device_->StoredNames().back(), "a-name-longer-t");
  EXPECT_EQ(Last().parameter, 0x0F01);
  EXPECT_EQ(Last().arguments[16], 0x34);
  EXPECT_EQ(Last().arguments[17], 0x12);
  EXPECT_EQ(Last().arguments[18], 9);
}

TEST_F(Link, UnpluggedDeviceFailsTheTransaction) {
  bus_->Unplug(id_);
  uint8_t reply[64] = {};
  EXPECT_NE(link_->SendCommand(245, reply, sizeof(reply), nullptr), 0);
}

// The link says its device has left once a report found it gone, or when
// its path is no longer among the host's devices though nothing was sent
// (a caller streaming over another way learns of the pull-out).
TEST_F(Link, APulledOutDeviceIsNoLongerPresent) {
  uint8_t reply[64] = {};
  ASSERT_EQ(opened_, 1);
  EXPECT_TRUE(link_->DeviceStillPresent());
  EXPECT_EQ(link_->SendCommand(245, reply, sizeof(reply), nullptr), 0);
  EXPECT_TRUE(link_->DeviceStillPresent()) << "after a command it answered";
  EXPECT_FALSE(link_->device_gone());

  bus_->Unplug(id_);
  EXPECT_FALSE(link_->DeviceStillPresent()) << "nothing sent since the pull-out";
  EXPECT_NE(link_->SendCommand(245, reply, sizeof(reply), nullptr), 0);
  EXPECT_TRUE(link_->device_gone()) << "a report found it gone";
  link_->Close();
  EXPECT_FALSE(link_->device_gone()) << "closed";
}

TEST_F(Link, DeferredCaptureAnswersWhenTheFingerArrives) {
  auto capture = std::async(std::launch::async, [&] { return link_->TriggerCapture(); });
  while (!device_->CapturePending()) std::this_thread::yield();
  device_->PlaceFinger(Print(7));
  EXPECT_EQ(capture.get(), 0);
  EXPECT_TRUE(link_->IsOpen());
}

TEST_F(Link, StopDuringDeferredCaptureGetsBothReplies) {
  auto capture = std::async(std::launch::async, [&] { return link_->TriggerCapture(); });
  while (!device_->CapturePending()) std::this_thread::yield();
  // The device answers the waiting trigger before the stop: the link hands
  // each reply to its own waiter.
  EXPECT_EQ(link_->StopPreview(), 0);
  EXPECT_EQ(capture.get(), Signed(sim::type32::kCaptureAbortedStatus));
  EXPECT_TRUE(link_->IsOpen());
  uint8_t reply[64] = {};
  EXPECT_EQ(link_->SendCommand(245, reply, sizeof(reply), nullptr), 0);
}

// A device that misbehaves must cost the link bounded time on its clock and
// never close it for good. Fake time measures how long each call took; the
// bounds leave room for a loaded machine, whose waiting side pushes the fake
// clock on while the worker is not scheduled, and stay far below what the
// faults cost.
class HostileDevice : public Link {
 protected:
  // Runs `call` on another thread once the device has seen the request that
  // `call` sends, then runs `meanwhile`; returns the call's result.
  template <typename Call, typename Meanwhile>
  int WhileWaiting(Call call, Meanwhile meanwhile) {
    const uint64_t seen = device_->RequestsSeen();
    auto running = std::async(std::launch::async, call);
    while (device_->RequestsSeen() == seen) std::this_thread::yield();
    meanwhile();
    return running.get();
  }
  int Ask245() {
    uint8_t reply[64] = {};
    return link_->SendCommand(245, reply, sizeof(reply), nullptr);
  }
};

TEST_F(HostileDevice, LostReplyCostsTheConfiguredTime) {
  device_->LoseReplies(1);
  const platform::Millis started = clock_.NowMs();
  EXPECT_EQ(Ask245(), Signed(kStatusNoReply));
  const platform::Millis took = clock_.NowMs() - started;
  EXPECT_GE(took, kDefaultReplyTimeoutMs);
  EXPECT_LT(took, kDefaultReplyTimeoutMs + 2500u) << "one reply timeout, not 2.4 of them";
  EXPECT_EQ(Ask245(), 0);
}

TEST_F(HostileDevice, UnplugEndsAWaitingCommandAndItsReads) {
  device_->LoseReplies(1);
  const platform::Millis started = clock_.NowMs();
  uint64_t reads_at_unplug = 0;
  const int status = WhileWaiting([&] { return Ask245(); },
                                  [&] {
                                    reads_at_unplug = link_->read_count();
                                    bus_->Unplug(id_);
                                  });
  EXPECT_EQ(status, Signed(kStatusNoReply));
  EXPECT_LT(clock_.NowMs() - started, 2000u);
  EXPECT_LT(link_->read_count() - reads_at_unplug, 10u) << "no reads on a vanished device";
}

TEST_F(HostileDevice, UnplugEndsAWaitingCaptureWithoutSpinning) {
  const platform::Millis started = clock_.NowMs();
  uint64_t reads_at_unplug = 0;
  const int status = WhileWaiting([&] { return link_->TriggerCapture(); },
                                  [&] {
                                    while (!device_->CapturePending()) std::this_thread::yield();
                                    reads_at_unplug = link_->read_count();
                                    bus_->Unplug(id_);
                                  });
  EXPECT_EQ(status, Signed(kStatusNoReply));
  EXPECT_LT(clock_.NowMs() - started, 2000u);
  EXPECT_LT(link_->read_count() - reads_at_unplug, 10u);
  // A stop on the vanished device ends at once too.
  const platform::Millis stopped = clock_.NowMs();
  EXPECT_NE(link_->StopPreview(), 0);
  EXPECT_LT(clock_.NowMs() - stopped, 2000u);
}

TEST_F(HostileDevice, StopEndsACaptureWhoseReplyNeverComes) {
  const platform::Millis started = clock_.NowMs();
  int stop_status = 0;
  const int status = WhileWaiting([&] { return link_->TriggerCapture(); },
                                  [&] {
                                    while (!device_->CapturePending()) std::this_thread::yield();
                                    // The aborted trigger's reply and the stop's are both lost.
                                    device_->LoseReplies(2);
                                    stop_status = link_->StopPreview();
                                  });
  EXPECT_EQ(stop_status, Signed(kStatusNoReply));
  EXPECT_EQ(status, Signed(kStatusNoReply));
  EXPECT_LT(clock_.NowMs() - started, 7000u) << "the stop ends the wait, not twice the timeout";
  EXPECT_TRUE(link_->IsOpen());
  EXPECT_EQ(Ask245(), 0);
}

TEST_F(HostileDevice, AbortWhileACommandIsStuckKeepsTheLink) {
  device_->LoseReplies(1);
  const platform::Millis started = clock_.NowMs();
  int stop_status = -1;
  platform::Millis stop_took = 0;
  const int status = WhileWaiting([&] { return Ask245(); },
                                  [&] {
                                    const platform::Millis at = clock_.NowMs();
                                    stop_status = link_->StopPreview();
                                    stop_took = clock_.NowMs() - at;
                                  });
  EXPECT_EQ(status, Signed(kStatusNoReply)) << "the stuck command gives way to the stop";
  EXPECT_EQ(stop_status, 0) << "the stop reached the device";
  EXPECT_LT(stop_took, 3000u);
  EXPECT_LT(clock_.NowMs() - started, 8000u);
  EXPECT_TRUE(link_->IsOpen());
  EXPECT_EQ(Ask245(), 0);
}

// A stop handed over while a command waits for its lost reply, to a device
// that takes its time with every request after that command: the command
// gives way and its caller learns so at once, although the stop takes the
// worker over the moment the command ends (the link is never seen idle);
// the stop's own late exchange holds neither caller.
TEST_F(HostileDevice, HandedOverStopNeitherWaitsNorHidesTheEndOfTheCommandItInterrupts) {
  constexpr platform::Millis kLateExchange = kDefaultReplyTimeoutMs * 95 / 100;
  device_->LoseReplies(1);
  // The command itself goes out at once.
  bus_->InjectFault(id_, LateReports(platform::hid::usb_hid::kInterruptOut, 1));
  const uint64_t seen = device_->RequestsSeen();
  const platform::Millis started = clock_.NowMs();
  platform::Millis command_took = 0;
  int handed = -1;
  platform::Millis hand_over_took = 0;
  const int status = WhileWaiting(
      [&] {
        const int asked = Ask245();
        command_took = clock_.NowMs() - started;
        return asked;
      },
      [&] {
        const platform::Millis at = clock_.NowMs();
        handed = link_->HandOverPreviewStop();
        hand_over_took = clock_.NowMs() - at;
      });
  EXPECT_EQ(status, Signed(kStatusNoReply)) << "the stuck command gives way to the stop";
  EXPECT_EQ(handed, 0);
  EXPECT_LT(hand_over_took, kLateExchange) << "the stop's late exchange held its caller";
  EXPECT_LT(command_took, kLateExchange) << "the command's caller missed its end";
  // The stop reaches the device; its answer, late or not, is no one's.
  while (device_->RequestsSeen() < seen + 2) std::this_thread::yield();
  EXPECT_EQ(Last().object, 1);
  EXPECT_EQ(Last().parameter, 16) << "the preview stop";
  bus_->ClearFaults();
  EXPECT_EQ(Ask245(), 0);
  EXPECT_EQ(Last().object, 23) << "the next command is answered as its own";
}

// A close (the model going away) while a capture waits on the link ends the
// wait at once: nothing would bring the stopped link back to idle.
TEST_F(HostileDevice, CloseEndsAWaitingCapture) {
  const platform::Millis started = clock_.NowMs();
  const int status = WhileWaiting([&] { return link_->TriggerCapture(); },
                                  [&] {
                                    while (!device_->CapturePending()) std::this_thread::yield();
                                    link_->Close();
                                  });
  EXPECT_EQ(status, Signed(kStatusNoReply));
  EXPECT_LT(clock_.NowMs() - started, 3000u) << "the caller waited out its own limit";
  EXPECT_FALSE(link_->IsOpen());
  EXPECT_EQ(link_->StopPreview(), kLinkNotOpen);
}

TEST(LinkWorker, IdleWorkerSleepsUntilHandedWork) {
  // No real-time grace: a worker that woke on a timer would run on and on
  // at once, and each of its timed waits would move this clock.
  platform::FakeClock clock(1'000'000, std::chrono::milliseconds(0));
  auto bus = std::make_shared<platform::usb::SimulatedBus>(clock);
  auto host = std::make_shared<platform::hid::SimulatedHidHost>(bus);
  bus->Plug(std::make_shared<NetScannerDevice>());
  CVelmoraHidSensorDev link(host, clock);
  ASSERT_EQ(link.OpenSensor(0), 1);
  const platform::Millis now = clock.NowMs();
  for (int i = 0; i < 2000; ++i) std::this_thread::yield();
  EXPECT_EQ(link.idle_wakeups(), 0u);
  EXPECT_EQ(clock.NowMs(), now);
}

TEST_F(Link, IdleWorkerWakesOnlyForHandOvers) {
  const uint64_t before = link_->idle_wakeups();
  uint8_t reply[64] = {};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(link_->SendCommand(245, reply, sizeof(reply), nullptr), 0);
  // A hand-over that comes before the worker is back in its wait costs none.
  EXPECT_LE(link_->idle_wakeups() - before, 3u);
}

TEST(LinkClose, TwoClosersCloseOnce) {
  platform::FakeClock clock;
  auto bus = std::make_shared<platform::usb::SimulatedBus>(clock);
  auto host = std::make_shared<platform::hid::SimulatedHidHost>(bus);
  bus->Plug(std::make_shared<NetScannerDevice>());
  // The second close comes while the first is still closing.
  class Closing : public CVelmoraHidControl {
   public:
    using CVelmoraHidControl::CVelmoraHidControl;
    void OnClosing() override {
      if (++calls == 1) std::async(std::launch::async, [this] { Close(); }).get();
    }
    int calls = 0;
  };
  Closing link(host);
  ASSERT_EQ(link.Open(0, platform::usb::kKitVendorId, sim::type32::kProductId), 1);
  link.Close();
  EXPECT_EQ(link.calls, 1);
  EXPECT_FALSE(link.IsOpen());
  link.Close();
  EXPECT_EQ(link.calls, 1);
}

}  // namespace
}  // namespace transport::hid

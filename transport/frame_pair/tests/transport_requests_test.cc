// The frame-pair transports against the virtual type-5 and type-7 scanners
// on a fake clock: opening, device requests, frame placement, single
// captures, and the request order of thread passes (threads that end by
// themselves when the device stops answering, so every run is the same).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dump_image_hook.h"
#include "platform/testing/fake_clock.h"
#include "transport/frame_pair/dk_u600.h"
#include "transport/frame_pair/dk_u700.h"
#include "transport/frame_pair/tests/frame_pair_fixture.h"
#include "transport/scanner_ids.h"

namespace transport::test_support {
namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

int LittleEndian(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8; }

class FramePairRequestsTest : public ::testing::Test, public FramePairFixture {
 protected:
  FramePairRequestsTest() : FramePairFixture(clock_) {}

  // One scanner at a time: the transport opens index 0.
  std::unique_ptr<CDkU600> Open5(Type5Options options = {}) {
    UnplugAll();
    device5_ = Plug5(std::move(options));
    auto t = std::make_unique<CDkU600>(nullptr, manager_, clock_);
    EXPECT_EQ(t->Open(0), 1);
    bus_->ClearRequests();
    return t;
  }
  std::unique_ptr<CDkU700> Open7(
      sim::frame_pair::FramePairConfig config = sim::type7::Type7Config()) {
    UnplugAll();
    device7_ = Plug7(std::move(config));
    auto t = std::make_unique<CDkU700>(nullptr, manager_, clock_);
    EXPECT_EQ(t->Open(0), 1);
    bus_->ClearRequests();
    return t;
  }
  // The stand-in scanner (see PlugScripted), alone on the bus.
  template <typename T>
  std::unique_ptr<T> OpenScripted(ScriptedFramePairDevice::Options options) {
    UnplugAll();
    scripted_ = PlugScripted(std::move(options));
    auto t = std::make_unique<T>(nullptr, manager_, clock_);
    EXPECT_EQ(t->Open(0), 1);
    bus_->ClearRequests();
    return t;
  }
  void UnplugAll() {
    for (auto id : ids_) bus_->Unplug(id);
    ids_.clear();
  }
  // Runs a thread that ends by itself (the device stops answering) to its end.
  template <typename T>
  void RunToEnd(T& transport, bool stream) {
    ASSERT_EQ(stream ? transport.StartStreamThread() : transport.StartAutoCaptureThread(), 1);
    while (transport.run_flag()) std::this_thread::yield();
  }
  // The lines from the first occurrence of `first` on, `count` of them.
  Lines From(const Lines& log, const std::string& first, size_t count) {
    const auto it = std::find(log.begin(), log.end(), first);
    const size_t left = static_cast<size_t>(log.end() - it);
    return Lines(it, it + static_cast<std::ptrdiff_t>(std::min(count, left)));
  }

  platform::FakeClock clock_;
  std::shared_ptr<Type5Device> device5_;
  std::shared_ptr<Type7Device> device7_;
  std::shared_ptr<ScriptedFramePairDevice> scripted_;
};

TEST_F(FramePairRequestsTest, EachTransportOpensOnlyItsOwnProduct) {
  Type5Options alt;
  alt.config.product_id = kProductType5Alt;
  Plug5(alt);
  Type5Options own;
  own.config.serial = "B";
  own.config.origin_x = 40;
  own.config.origin_y = 24;
  Plug5(own);
  CDkU700 seven(nullptr, manager_, clock_);
  EXPECT_EQ(seven.Open(0), 0) << "0x0412 is counted as type 5 but is no type-7 device";
  EXPECT_EQ(seven.Open(1), 0) << "0x0407 is not a type-7 device";
  CDkU600 five(nullptr, manager_, clock_);
  EXPECT_EQ(five.Open(0), 0) << "the type-5 transport opens only 0x0407";
  ASSERT_EQ(five.Open(1), 1);
  EXPECT_EQ(five.window_x(), 40) << "from the status read at opening";
  EXPECT_EQ(five.window_y(), 24);
  EXPECT_EQ(five.high_speed(), 1);
}

TEST_F(FramePairRequestsTest, EepromReadsStopAtTheLastOneByteAddress) {
  auto t = Open5();
  uint8_t bytes[32] = {};
  struct Case {
    int address, length, result;
  } cases[] = {{0, 32, 1},  {224, 32, 1}, {250, 6, 1}, {250, 7, 0},
               {300, 4, 0}, {-1, 4, 0},   {0, 33, 0},  {0, 0, 0}};
  for (const Case& c : cases) {
    bus_->ClearRequests();
    EXPECT_EQ(t->ReadEeprom(c.address, bytes, c.length), c.result)
        << c.address << " + " << c.length;
    if (c.result == 0) {
      EXPECT_TRUE(bus_->Requests().empty()) << "nothing is sent";
    }
  }
  bus_->ClearRequests();
  ASSERT_EQ(t->ReadEeprom(48, bytes, 32), 1);
  const Bytes image = sim::type5::Type5Eeprom().Read(48, 32);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), bytes)) << "the settings block";
  EXPECT_EQ(bus_->Requests().front().data, (Bytes{0xAE, 0, 48, 32}));
}

TEST_F(FramePairRequestsTest, AShortControlReadIsAFailure) {
  auto t = Open5();
  uint8_t bytes[32];
  std::fill(std::begin(bytes), std::end(bytes), 0xEE);
  bus_->InjectFault(ids_[0], FaultRule{.kind = RequestKind::kControl,
                                       .request = 0xD7,
                                       .fault = FaultKind::kShortTransfer,
                                       .short_length = 2});
  EXPECT_EQ(t->ReadEeprom(0, bytes, 32), 0) << "30 of the 32 bytes would be stale";

  bus_->InjectFault(ids_[0], FaultRule{.kind = RequestKind::kControl,
                                       .request = 0xE1,
                                       .fault = FaultKind::kShortTransfer,
                                       .short_length = 3});
  std::vector<uint8_t> frame(CDkU600::kFrameBytes);
  int finger = -1;
  EXPECT_EQ(t->CaptureFrame(frame.data(), &finger), 0) << "a header of 3 bytes";
}

// A single capture whose settings did not reach the sensor would read a frame
// taken with whatever the sensor held before: it fails at once, on both
// transports, without asking for the frame.
TEST_F(FramePairRequestsTest, RefusedSettingsFailTheSingleCapture) {
  auto refused = [&] {
    FaultRule rule = FaultRule::OnControl(0xC0, FaultKind::kStall);
    bus_->InjectFault(ids_[0], rule);
  };
  auto frame_requests = [&] {
    int n = 0;
    for (const auto& r : bus_->Requests()) {
      if (r.kind == RequestKind::kControl && r.setup.request == 0xE1) ++n;
    }
    return n;
  };
  {
    auto t = Open5();
    refused();
    std::vector<uint8_t> frame(CDkU600::kFrameBytes);
    int finger = -1;
    EXPECT_EQ(t->CaptureFrame(frame.data(), &finger), 0) << "type 5";
    EXPECT_EQ(frame_requests(), 0) << "type 5";
  }
  {
    auto t = Open7();
    refused();
    std::vector<uint8_t> frame(CDkU700::kTransferBytes);
    int finger = -1;
    EXPECT_EQ(t->CaptureFrame(frame.data(), &finger), 0) << "type 7";
    EXPECT_EQ(frame_requests(), 0) << "type 7";
  }
}

// A halted frame endpoint stays halted until its pipe is reset: the single
// capture's second read only succeeds after the reset.
TEST_F(FramePairRequestsTest, AHaltedFrameEndpointIsResetBeforeTheSecondRead) {
  auto t = Open7();
  bus_->InjectFault(ids_[0], FaultRule::OnBulk(0x81, FaultKind::kHalt));
  std::vector<uint8_t> frame(CDkU700::kTransferBytes);
  int finger = -1;
  EXPECT_EQ(t->CaptureFrame(frame.data(), &finger), 1);
  EXPECT_FALSE(bus_->IsHalted(ids_[0], 0x81));
}

TEST_F(FramePairRequestsTest, SharedDeviceRequests) {
  auto t = Open7();
  EXPECT_EQ(t->SetSensorFlags(1, 0, 1, 0, 1), 1);
  EXPECT_EQ(device7_->State().flags, 0x15);
  EXPECT_EQ(t->SetWindowOrigin(0x0102, 0x0304), 1);
  EXPECT_EQ(device7_->State().origin_x, 0x0102);
  EXPECT_EQ(device7_->State().origin_y, 0x0304);
  const uint8_t info[2] = {0xAB, 0xCD};
  EXPECT_EQ(t->WriteDeviceInfo(info), 1) << "written inside the 0xC9 guard";
  uint8_t read_info[2] = {};
  EXPECT_EQ(t->ReadDeviceInfo(read_info), 1);
  EXPECT_EQ(read_info[0], 0xAB);
  EXPECT_EQ(read_info[1], 0xCD);
  uint8_t block[32];
  for (int i = 0; i < 32; ++i) block[i] = static_cast<uint8_t>('A' + i % 26);
  EXPECT_EQ(t->WriteIdBlock(block), 1);
  uint8_t read_block[32] = {};
  EXPECT_EQ(t->ReadIdBlock(read_block), 1);
  EXPECT_EQ(std::memcmp(block, read_block, 32), 0);
  EXPECT_EQ(Log(),
            (Lines{"C2 15", "C1", "C9 01", "D8", "C9 00", "D9", "C9 01", "DA", "C9 00", "DB"}));
  EXPECT_EQ(bus_->Requests()[1].data, (Bytes{1, 2, 3, 4}));
}

TEST_F(FramePairRequestsTest, Type5ModeAndStatusRequests) {
  Type5Options options;
  options.cc_on = true;
  options.ca_first = 0x1234;
  options.ca_second = 0x5678;
  auto t = Open5(options);
  EXPECT_EQ(t->GetModeCC(), 1) << "status bit 7 clear: the mode is on";
  EXPECT_EQ(t->SetModeCC(0), 1);
  EXPECT_EQ(t->GetModeCC(), 0);
  EXPECT_EQ(t->SetModeCC(0), 1) << "already off: only the status is read";
  EXPECT_EQ(t->SetModeCC(1), 1);
  EXPECT_TRUE(device5_->State5().cc_on);
  EXPECT_EQ(Log(), (Lines{"C5", "C5", "CC 00", "C5", "C5", "CC 01"}));

  bus_->ClearRequests();
  EXPECT_EQ(t->StartC4(), 1);
  EXPECT_EQ(t->StartC4(), 1) << "marked: not sent again";
  EXPECT_TRUE(device5_->State5().c4_started);
  EXPECT_EQ(t->StopC4(), 1);
  EXPECT_FALSE(device5_->State5().c4_started);
  int a = 0, b = 0;
  EXPECT_EQ(t->ReadCA(&a, &b), 1);
  EXPECT_EQ(a, 0x1234);
  EXPECT_EQ(b, 0x5678);
  EXPECT_EQ(Log(), (Lines{"C4 00", "C4 01", "CA"}));

  bus_->ClearRequests();
  t->SetAutoModeCC(1);
  EXPECT_EQ(t->IsAutoCaptureSupported(), 1);
  EXPECT_EQ(Log(), (Lines{"C5", "CC 00", "C5", "CC 01"}));
  EXPECT_EQ(bus_->Requests()[0].length, 64u);

  // In automatic mode a thread switches the mode off first and on at its end.
  bus_->ClearRequests();
  StopAfter(*device5_, 1);
  RunToEnd(*t, /*stream=*/true);
  const Lines log = Log();
  EXPECT_EQ(Lines(log.begin(), log.begin() + 3), (Lines{"C5", "CC 00", "C2 04"}));
  EXPECT_EQ(log.back(), "CC 01");
  EXPECT_TRUE(device5_->State5().cc_on);
}

TEST_F(FramePairRequestsTest, IsAutoCaptureSupportedReadsStatusByte1) {
  for (bool supported : {true, false}) {
    Type5Options options;
    options.auto_capture_supported = supported;
    auto t = Open5(options);
    EXPECT_EQ(t->IsAutoCaptureSupported(), supported ? 1 : 0);
  }
}

TEST_F(FramePairRequestsTest, Type5CroppedWindowPlacesTheFrameWithABorderOf252) {
  auto t = Open5(Options5(PressAt(0)));
  RecordWholeFrames();
  std::vector<uint8_t> frame(CDkU600::kFrameBytes);
  int finger = -1;
  // The first read comes back short: the transport moves to the window.
  bus_->InjectFault(ids_[0], FaultRule{.kind = RequestKind::kBulkIn,
                                       .fault = FaultKind::kShortTransfer,
                                       .short_length = 1000});
  ASSERT_EQ(t->CaptureFrame(frame.data(), &finger), 1);
  EXPECT_EQ(t->cropped(), 1);
  EXPECT_TRUE(device5_->State().cropped);
  EXPECT_EQ(Log(), (Lines{"C0", "E1", "bulk 387072!", "D1", "D1", "D1", "D1", "D1", "D1", "D1",
                          "D1", "D1", "D1", "D1", "E1", "bulk 258048", "EF"}));
  // Registers 22..29: the window from (x0 + 64, y0 + 48) to (x0 + 831,
  // y0 + 383) with the window origin (32, 16) read at opening.
  const auto requests = bus_->Requests();
  EXPECT_EQ(requests[3].data, (Bytes{3, 0}));
  EXPECT_EQ(requests[4].data, (Bytes{22, 0}));
  EXPECT_EQ(requests[5].data, (Bytes{23, 32 + 64}));
  EXPECT_EQ(requests[7].data, (Bytes{25, 16 + 48}));
  EXPECT_EQ(requests[8].data, (Bytes{26, (32 + 831) >> 8}));
  EXPECT_EQ(requests[9].data, (Bytes{27, (32 + 831) & 0xFF}));
  EXPECT_EQ(requests[10].data, (Bytes{28, (16 + 383) >> 8}));
  EXPECT_EQ(requests[11].data, (Bytes{29, (16 + 383) & 0xFF}));
  EXPECT_EQ(requests[12].data, (Bytes{4, 8}));
  EXPECT_EQ(requests[13].data, (Bytes{5, 253}));

  const Bytes& window = requests[15].data;
  ASSERT_EQ(window.size(), 258048u);
  for (int y = 0; y < CDkU600::kHeight; ++y) {
    for (int x = 0; x < CDkU600::kWidth; ++x) {
      const bool inside = y >= 48 && y < 384 && x >= 64 && x < 832;
      const uint8_t want = inside ? window[(y - 48) * 768 + (x - 64)] : 252;
      ASSERT_EQ(frame[y * 896 + x], want) << x << "," << y;
    }
  }
  EXPECT_EQ(finger, 1) << "the finger lies inside the window";

  // Shorter exposures in the window: the next settings are scaled by 0.666.
  bus_->ClearRequests();
  ASSERT_EQ(t->CaptureFrame(frame.data(), &finger), 1);
  EXPECT_EQ(bus_->Requests().front().data,
            (Bytes{0x01, 0x8F, 0, 0x00, 0x6A, 0, 0x02, 0xA9, 32, 0x02, 0xA9, 8, 0x02, 0xA9, 0}));
  EXPECT_EQ(Log(), (Lines{"C0", "E1", "bulk 258048", "EF"})) << "stays in the window";
  EXPECT_EQ(finger, 1) << "at the scaled exposure the window shows the finger as before";
}

// A window the device did not take must not be read as one: a refused
// register write ends the window set-up with 0, and the transport keeps
// reading whole frames at the full exposure. Where the device took the
// window all the same (only the last register was refused), the short read
// of a whole frame sends the transport into the window as it would anyway.
TEST_F(FramePairRequestsTest, Type5RefusedWindowRegisterLeavesTheFullFrame) {
  const Lines whole = {"C0", "E1", "bulk 387072", "EF"};
  const Lines recovered = {"C0", "E1", "bulk 387072!", "D1", "D1", "D1", "D1",          "D1", "D1",
                           "D1", "D1", "D1",           "D1", "D1", "E1", "bulk 258048", "EF"};
  const struct {
    int refused;  // the register write the device refuses, counted from 0
    const Lines& next_capture;
  } cases[] = {{0, whole}, {4, whole}, {10, recovered}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    auto t = Open5(Options5(PressAt(0)));
    std::vector<uint8_t> frame(CDkU600::kFrameBytes);
    int finger = -1;
    ASSERT_EQ(t->CaptureFrame(frame.data(), &finger), 1);
    const Bytes full_settings = bus_->Requests().front().data;

    bus_->ClearRequests();
    FaultRule rule = FaultRule::OnControl(0xD1, FaultKind::kStall);
    rule.skip = c.refused;
    bus_->InjectFault(ids_[0], rule);
    EXPECT_EQ(t->SetCroppedWindow(), 0);
    EXPECT_EQ(t->cropped(), 0);
    EXPECT_EQ(bus_->Requests().size(), static_cast<size_t>(c.refused + 1))
        << "nothing is written after the refused register";

    bus_->ClearRequests();
    ASSERT_EQ(t->CaptureFrame(frame.data(), &finger), 1);
    EXPECT_EQ(Log(), c.next_capture);
    EXPECT_EQ(bus_->Requests().front().data, full_settings) << "the settings are not scaled";
  }
}

TEST_F(FramePairRequestsTest, Type7CroppedRowsAreWidenedTwice) {
  // A row of source pixels 10, 20, ... yields 10, 15, 20, ...
  Bytes source(CDkU700::kCroppedWidth);
  for (int k = 0; k < CDkU700::kCroppedWidth; ++k)
    source[k] = static_cast<uint8_t>(10 + 10 * (k % 20));
  Bytes row(CDkU700::kWidth, 0);
  CDkU700::WidenCroppedRow(source.data(), row.data());
  EXPECT_EQ((Bytes(row.begin(), row.begin() + 6)), (Bytes{10, 15, 20, 25, 30, 35}));
  EXPECT_EQ(row[38], 200);
  EXPECT_EQ(row[39], 105) << "(200 + 10 + 1) / 2 where the pattern restarts";
  EXPECT_EQ(row[1238], source[619]);
  EXPECT_EQ(row[1239], (source[619] + source[620] + 1) / 2) << "the last pixel reads source 620";

  // Through the device: every row of the 408, and 255 below them.
  auto t = Open7(Config7(PressAt(0)));
  RecordWholeFrames();
  ASSERT_EQ(t->SetCroppedMode(), 1);
  EXPECT_EQ(t->cropped(), 1);
  EXPECT_TRUE(device7_->State().cropped);
  std::vector<uint8_t> frame(CDkU700::kTransferBytes, 0);
  uint8_t header[6];
  ASSERT_EQ(t->ControlRead(0xE1, header, 6), 1) << "the device sends a frame after a header";
  ASSERT_EQ(t->ReadFrame(frame.data()), 1);
  const auto reads = Recorded("bulk 261120");
  ASSERT_EQ(reads.size(), 1u);
  const Bytes& sent = reads[0].data;
  ASSERT_EQ(sent.size(), 261120u);
  for (int y = 0; y < CDkU700::kCroppedRows; ++y) {
    CDkU700::WidenCroppedRow(&sent[static_cast<size_t>(y) * 640], row.data());
    ASSERT_TRUE(std::equal(row.begin(), row.end(), frame.begin() + y * 1240)) << "row " << y;
  }
  for (size_t i = 408 * 1240; i < frame.size(); ++i) ASSERT_EQ(frame[i], 255) << i;
}

TEST_F(FramePairRequestsTest, SingleCapturesDecideTheFinger) {
  struct Case {
    const char* why;
    bool finger;
    bool type7;
  } cases[] = {{"type 5 empty", false, false},
               {"type 5 finger", true, false},
               {"type 7 empty", false, true},
               {"type 7 finger", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<uint8_t> frame(CDkU700::kTransferBytes);
    int finger = -1, stream_finger = -1;
    const PresenceScript script = c.finger ? PressAt(0) : EmptyScript();
    if (c.type7) {
      auto t = Open7(Config7(script));
      ASSERT_EQ(t->CaptureFrame(frame.data(), &finger), 1);
      ASSERT_EQ(t->CaptureFrameForStream(frame.data(), &stream_finger), 1);
    } else {
      auto t = Open5(Options5(script));
      ASSERT_EQ(t->CaptureFrame(frame.data(), &finger), 1);
      ASSERT_EQ(t->CaptureFrameForStream(frame.data(), &stream_finger), 1);
    }
    EXPECT_EQ(finger, c.finger ? 1 : 0);
    EXPECT_EQ(stream_finger, c.finger ? 1 : 0);
    const char* bulk = c.type7 ? "bulk 524288" : "bulk 387072";
    EXPECT_EQ(Log(), (Lines{"C0", "E1", bulk, "EF", "C0", "E1", bulk, "EF"}));
  }
}

TEST_F(FramePairRequestsTest, UniformFramesAreNoFinger) {
  // A blank, stuck or saturated sensor: every sample lies at the minimum.
  for (int level : {0, 128, 255}) {
    SCOPED_TRACE(level);
    auto t = Open5(Options5(PressAt(0)));
    device5_->SetStuckSensor(static_cast<uint8_t>(level));
    std::vector<uint8_t> frame(CDkU600::kFrameBytes);
    int finger = -1, stream_finger = -1;
    ASSERT_EQ(t->CaptureFrame(frame.data(), &finger), 1);
    ASSERT_EQ(t->CaptureFrameForStream(frame.data(), &stream_finger), 1);
    EXPECT_EQ(finger, 0);
    EXPECT_EQ(stream_finger, 0);
  }
}

// The start frame asks its stop between its requests. On a device that
// answers at once a stop ends it between exchanges only: the header under
// way is followed by its frame, and a frame read by its acknowledgement, as
// after every frame read (the device may wait for it before the next frame);
// nothing follows that. The stop is tried from each ask of the capture in
// turn, on a fresh device each time; a capture that read its frame decides
// the finger.
TEST_F(FramePairRequestsTest, AStopOnAPromptDeviceEndsTheStartFrameAfterTheExchangeUnderWay) {
  for (const bool type7 : {false, true}) {
    SCOPED_TRACE(type7 ? "type 7" : "type 5");
    const std::string bulk = type7 ? "bulk 524288" : "bulk 387072";
    // One start frame with the stop answering true from ask `stop_from` on;
    // `asked_at` gets the requests sent by each ask.
    auto capture = [&](size_t stop_from, std::vector<size_t>* asked_at, int* finger) {
      std::vector<uint8_t> frame(CDkU700::kTransferBytes);
      size_t asks = 0;
      const FramePairTransport::StopCheck stop = [&] {
        if (asked_at) asked_at->push_back(bus_->Requests().size());
        return asks++ >= stop_from;
      };
      if (type7)
        return Open7(Config7(PressAt(0)))->CaptureFrameForStream(frame.data(), finger, stop);
      return Open5(Options5(PressAt(0)))->CaptureFrameForStream(frame.data(), finger, stop);
    };
    std::vector<size_t> asked_at;
    int finger = -1;
    ASSERT_EQ(capture(SIZE_MAX, &asked_at, &finger), 1);
    const Lines whole = Log();
    ASSERT_EQ(whole, (Lines{"C0", "E1", bulk, "EF"}));
    ASSERT_FALSE(asked_at.empty());
    for (size_t k = 0; k < asked_at.size(); ++k) {
      SCOPED_TRACE(::testing::Message() << "stopped from ask " << k << " of " << asked_at.size()
                                        << ", after " << asked_at[k] << " requests");
      // What was sent when the stop came, completed to the end of its exchange.
      Lines expected(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(asked_at[k]));
      if (!expected.empty() && expected.back() == "E1") expected.push_back(bulk);
      if (!expected.empty() && expected.back() == bulk) expected.push_back("EF");
      finger = -1;
      const int read = capture(k, nullptr, &finger);
      EXPECT_EQ(Log(), expected);
      const bool frame_read = std::count(expected.begin(), expected.end(), bulk) == 1;
      EXPECT_EQ(read, frame_read ? 1 : 0);
      if (frame_read) {
        EXPECT_EQ(finger, 1);
      }
    }
  }
}

TEST_F(FramePairRequestsTest, Type5StreamPassOrderAndLatestFrameHandedOutOnce) {
  auto t = Open5(Options5(EmptyScript()));
  StopAfter(*device5_, 1);
  std::vector<uint8_t> record(CDkU600::kRecordBytes);
  EXPECT_EQ(t->GetLatestFrame(record.data()), 0) << "empty ring";
  RunToEnd(*t, /*stream=*/true);
  EXPECT_EQ(Log(), (Lines{"C2 04", "E2", "bulk 387072", "EF", "C0", "C2 04", "E1", "bulk 387072",
                          "EF", "C2 04", "E2!"}));
  EXPECT_EQ(t->latest_index(), 0);
  EXPECT_EQ(t->run_flag(), 0);
  EXPECT_EQ(t->GetLatestFrame(record.data()), 1);
  EXPECT_EQ(t->GetLatestFrame(record.data()), 0) << "already handed out";
  // The status and header values, each turned big-endian.
  const Bytes status = Recorded("E2")[0].data;
  const Bytes header = Recorded("E1")[0].data;
  EXPECT_EQ(
      (Bytes(record.begin() + CDkU600::kHeaderOffset, record.begin() + CDkU600::kHeaderOffset + 4)),
      (Bytes{header[3], header[2], header[5], header[4]}));
  EXPECT_EQ(
      (Bytes(record.begin() + CDkU600::kStatusOffset, record.begin() + CDkU600::kStatusOffset + 4)),
      (Bytes{status[3], status[2], status[5], status[4]}));
  EXPECT_NEAR(LittleEndian(status, 2), 400, 10) << "the idle status level";
  EXPECT_EQ(record[CDkU600::kFlagOffset], 0);
  // The frames as the device sent them (the log keeps their first 4 KiB).
  const auto frames = Recorded("bulk 387072");
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(std::equal(frames[0].data.begin(), frames[0].data.end(),
                         record.begin() + CDkU600::kFrameBytes))
      << "the A frame";
  EXPECT_TRUE(std::equal(frames[1].data.begin(), frames[1].data.end(), record.begin()))
      << "the N frame";
  // Working exposure alternates while no finger is confirmed: latest -1 is odd.
  EXPECT_EQ(t->settings().working.value, 999);
  EXPECT_EQ(device5_->State().settings->at(1).value, 999) << "sent before the N frame";
}

TEST_F(FramePairRequestsTest, Type5AutoPassWaitsForTheStatusRise) {
  // Six empty pairs teach the baseline; the finger's status rise shows once
  // it is the median of the last five reads.
  auto t = Open5(Options5(PressAt(6)));
  StopAfter(*device5_, 10);
  const platform::Millis start = clock_.NowMs();
  RunToEnd(*t, /*stream=*/false);
  const Lines log = Log();
  EXPECT_EQ(From(log, "E2", 2), (Lines{"E2", "C2 00"})) << "idle pass";
  EXPECT_EQ(From(log, "C2 04", 13), (Lines{"C2 04", "bulk 387072", "EF", "C0", "E1", "bulk 387072",
                                           "EF", "C2 04", "E2", "bulk 387072", "EF", "C0", "E1"}))
      << "rising edge, then capturing passes start with the sensor flags";
  EXPECT_EQ(std::count(log.begin(), log.end(), "C2 00"), 8) << "idle passes up to the rise";
  EXPECT_EQ(log.back(), "E2!");
  EXPECT_GE(clock_.NowMs() - start, 8u * 50u) << "idle passes wait 50 ms";
}

TEST_F(FramePairRequestsTest, Type7StreamAndAutoPassOrder) {
  {
    auto t = Open7(Config7(EmptyScript()));
    StopAfter(*device7_, 1);
    RunToEnd(*t, /*stream=*/true);
    EXPECT_EQ(Log(),
              (Lines{"E2", "bulk 524288", "EF", "C0", "C2 04", "E1", "bulk 524288", "EF", "E2!"}));
    std::vector<uint8_t> record(CDkU700::kRecordBytes);
    ASSERT_EQ(t->GetLatestFrame(record.data()), 1);
    // Exposures of the A frame: working 80, reference 380, little-endian.
    const size_t at = 2 * size_t{CDkU700::kFrameBytes};
    EXPECT_EQ(record[at] | record[at + 1] << 8, 80);
    EXPECT_EQ(record[at + 2] | record[at + 3] << 8, 380);
  }
  bus_->ClearRequests();
  {
    auto t = Open7(Config7(PressAt(1)));
    StopAfter(*device7_, 2);
    RunToEnd(*t, /*stream=*/false);
    EXPECT_EQ(Log(), (Lines{"E2", "C2 00", "E2", "C2 04", "bulk 524288", "EF", "C0", "E1",
                            "bulk 524288", "EF", "E2!"}));
  }
}

// A recorder for the dump hook; dumps run on the capture thread. The hook is
// a plain function, so the recorder in force is reached through a static.
struct DumpRecorder {
  struct Dump {
    std::string name;
    int row_length, rows;
  };
  std::mutex mutex;
  std::vector<Dump> dumps;
  static inline std::atomic<DumpRecorder*> current{nullptr};

  static void Record(const uint8_t*, int row_length, int rows, const char* format, va_list args) {
    char name[260];
    std::vsnprintf(name, sizeof name, format, args);
    DumpRecorder* self = current.load();
    if (self == nullptr) return;
    std::lock_guard lock(self->mutex);
    self->dumps.push_back({name, row_length, rows});
  }
  DumpRecorder() {
    current.store(this);
    platform::SetImageDumpWriter(&Record);
  }
  ~DumpRecorder() {
    platform::SetImageDumpWriter(nullptr);
    current.store(nullptr);
  }
};

TEST_F(FramePairRequestsTest, StreamDumpsCountAAndNFramesTogether) {
  DumpRecorder recorder;
  CDkU600::ResetDumpCounter();
  CDkU700::ResetDumpCounter();
  auto five = Open5(Options5(EmptyScript()));
  StopAfter(*device5_, 2);
  RunToEnd(*five, /*stream=*/true);
  auto seven = Open7(Config7(EmptyScript()));
  StopAfter(*device7_, 1);
  RunToEnd(*seven, /*stream=*/true);
  std::lock_guard lock(recorder.mutex);
  ASSERT_EQ(recorder.dumps.size(), 6u);
  EXPECT_EQ(recorder.dumps[0].name, "ei_a_00001_160.ebm");
  EXPECT_EQ(recorder.dumps[1].name, "ei_n_00002.ebm");
  EXPECT_EQ(recorder.dumps[2].name, "ei_a_00003_999.ebm") << "after one alternation";
  EXPECT_EQ(recorder.dumps[3].name, "ei_n_00004.ebm");
  EXPECT_EQ(recorder.dumps[0].row_length, 896);
  EXPECT_EQ(recorder.dumps[0].rows, 432);
  EXPECT_EQ(recorder.dumps[4].name, "ei_a_00001_80.ebm") << "type 7 counts on its own";
  EXPECT_EQ(recorder.dumps[5].name, "ei_n_00002.ebm");
  EXPECT_EQ(recorder.dumps[5].row_length, 1240);
  EXPECT_EQ(recorder.dumps[5].rows, 422);
}

TEST_F(FramePairRequestsTest, AutoCaptureDoesNotDump) {
  DumpRecorder recorder;
  auto t = Open7(Config7(PressAt(0)));
  StopAfter(*device7_, 3);
  RunToEnd(*t, /*stream=*/false);
  std::lock_guard lock(recorder.mutex);
  EXPECT_TRUE(recorder.dumps.empty());
}

TEST_F(FramePairRequestsTest, Type5MultiExposureSet) {
  Type5Options options = Options5(PressAt(0));
  options.multi_exposures = {300.0, 200.0, 100.0, 50.0};
  auto t = Open5(options);
  std::vector<std::vector<uint8_t>> frames(4, std::vector<uint8_t>(CDkU600::kFrameBytes));
  uint8_t* const pointers[4] = {frames[0].data(), frames[1].data(), frames[2].data(),
                                frames[3].data()};
  int values[8] = {};
  EXPECT_EQ(t->GetMultiFrameSet(pointers, values), 0) << "no set taken yet";
  ASSERT_EQ(t->CaptureMultiExposure(), 1);
  EXPECT_EQ(Log(), (Lines{"C0", "E3", "bulk 387072", "E4", "E8", "bulk 387072", "E9", "EA",
                          "bulk 387072", "EB", "EC", "bulk 387072", "EE"}));
  EXPECT_EQ(device5_->State5().multi_frames, 4u);
  // The set's settings: the multi-exposure pair as reference and working.
  const auto settings = device5_->State().settings;
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->at(0).value, 420);
  EXPECT_EQ(settings->at(1).value, 420);

  ASSERT_EQ(t->GetMultiFrameSet(pointers, values), 1);
  const char* headers[4] = {"E3", "E8", "EA", "EC"};
  double previous_mean = 256;
  for (int n = 0; n < 4; ++n) {
    const Bytes header = Recorded(headers[n]).at(0).data;
    EXPECT_EQ(values[2 * n], LittleEndian(header, 2)) << "frame " << n + 1;
    EXPECT_EQ(values[2 * n + 1], LittleEndian(header, 4)) << "frame " << n + 1;
    // The scripted exposures fall frame by frame, and so does the light.
    double mean = 0;
    for (size_t i = 0; i < frames[n].size(); i += 64) mean += frames[n][i];
    mean /= static_cast<double>(frames[n].size() / 64);
    EXPECT_LT(mean, previous_mean) << "frame " << n + 1;
    previous_mean = mean;
  }

  // A failed frame is acknowledged twice and ends the set.
  bus_->ClearRequests();
  bus_->InjectFault(ids_.back(),
                    FaultRule{.kind = RequestKind::kBulkIn, .fault = FaultKind::kStall, .skip = 1});
  EXPECT_EQ(t->CaptureMultiExposure(), 0);
  EXPECT_EQ(Log(), (Lines{"C0", "E3", "bulk 387072", "E4", "E8", "bulk 387072!", "EF", "E9"}));
  EXPECT_EQ(t->GetMultiFrameSet(pointers, values), 0);
}

// Stop mode 3 on the stand-in scanner (see PlugScripted): empty pairs, then
// a finger from pair 6; the stream confirms it after the count threshold + 2
// detections, takes the set and ends.
TEST_F(FramePairRequestsTest, Type5StopMode3TakesTheMultiExposureSet) {
  const std::vector<bool> kPressAtSix = {false, false, false, false, false, false, true};
  auto t = OpenScripted<CDkU600>({.fingers = kPressAtSix, .pairs_before_stall = 40});
  t->SetStreamStopMode(3);
  RunToEnd(*t, /*stream=*/true);
  const Lines log = Log();
  EXPECT_EQ(From(log, "E3", 16), (Lines{"E3", "bulk 387072", "E4", "E8", "bulk 387072", "E9", "EA",
                                        "bulk 387072", "EB", "EC", "bulk 387072", "EE"}))
      << "the thread ended after the set";
  std::vector<std::vector<uint8_t>> frames(4, std::vector<uint8_t>(CDkU600::kFrameBytes));
  uint8_t* const pointers[4] = {frames[0].data(), frames[1].data(), frames[2].data(),
                                frames[3].data()};
  int values[8] = {};
  ASSERT_EQ(t->GetMultiFrameSet(pointers, values), 1);
  EXPECT_EQ(values[0], 300 + 0xE3);
  EXPECT_EQ(values[1], 0x1122);
  EXPECT_EQ(values[6], 300 + 0xEC);
  std::vector<uint8_t> record(CDkU600::kRecordBytes);
  ASSERT_EQ(t->GetLatestFrame(record.data()), 1);
  EXPECT_EQ(record[CDkU600::kFlagOffset], 1) << "the confirming pair is flagged";
  EXPECT_EQ(t->run_flag(), 0);

  // Count the frame reads before the set, then fail the set's second frame.
  const auto before_set = static_cast<int>(
      std::count(log.begin(), std::find(log.begin(), log.end(), "E3"), "bulk 387072"));
  t.reset();
  auto failing =
      OpenScripted<CDkU600>({.fingers = kPressAtSix, .pairs_before_stall = 40, .serial = "F"});
  failing->SetStreamStopMode(3);
  bus_->InjectFault(
      ids_.back(),
      FaultRule{.kind = RequestKind::kBulkIn, .fault = FaultKind::kStall, .skip = before_set + 1});
  RunToEnd(*failing, /*stream=*/true);
  EXPECT_EQ(From(Log(), "E8", 6), (Lines{"E8", "bulk 387072!", "EF", "E9"}));
  EXPECT_EQ(failing->GetMultiFrameSet(pointers, values), 0);
  EXPECT_EQ(failing->run_flag(), 0);
}

// Stream confirmations on the stand-in scanner (see PlugScripted): the
// virtual scanners' frame means may repeat at either exposure of the
// alternation, which makes the pair of confirmation a matter of the scene.
TEST_F(FramePairRequestsTest, StopMode1EndsTheStreamWithTheSensorOff) {
  auto t = OpenScripted<CDkU700>({.model = ScriptedFramePairDevice::Model::kType7,
                                  .fingers = {true},
                                  .pairs_before_stall = 40});
  const auto device = scripted_;
  t->SetStreamStopMode(1);
  RunToEnd(*t, /*stream=*/true);
  const Lines log = Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.back(), "C2 00") << "sensor flags cleared, nothing after";
  EXPECT_EQ(device->last_flags(), 0);
  EXPECT_LT(device->pairs(), 40u);
}

TEST_F(FramePairRequestsTest, Type7StopMode3TakesNoSet) {
  auto t = OpenScripted<CDkU700>({.model = ScriptedFramePairDevice::Model::kType7,
                                  .fingers = {true},
                                  .pairs_before_stall = 40});
  const auto device = scripted_;
  t->SetStreamStopMode(3);
  RunToEnd(*t, /*stream=*/true);
  const Lines log = Log();
  EXPECT_EQ(log.back(), "EF") << "the thread ends after the confirming pair";
  EXPECT_EQ(std::count(log.begin(), log.end(), "EA"), 0);
  // Three pairs fill the ring before detection counts; the count threshold
  // (5) + 2 is exceeded at the eighth detection.
  EXPECT_EQ(device->pairs(), 3u + 8u);
  std::vector<uint8_t> record(CDkU700::kRecordBytes);
  ASSERT_EQ(t->GetLatestFrame(record.data()), 1);
  EXPECT_EQ(record.back(), 1);
}

}  // namespace
}  // namespace transport::test_support

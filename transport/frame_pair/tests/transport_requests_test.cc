// The frame-pair transports against scripted devices on a fake clock:
// opening, device requests, frame placement, single captures, and the
// request order of one thread pass (threads that end by themselves when the
// device stops answering, so every run is the same).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "sensor/dump_image_hook.h"
#include "transport/frame_pair/dk_u600.h"
#include "transport/frame_pair/dk_u700.h"
#include "transport/frame_pair/tests/frame_pair_fixture.h"
#include "transport/scanner_ids.h"

namespace transport::test_support {
namespace {

using Lines = std::vector<std::string>;

class FramePairRequestsTest : public ::testing::Test, public FramePairFixture {
 protected:
  FramePairRequestsTest() : FramePairFixture(clock_) {}

  std::unique_ptr<CDkU600> Open5(ScriptedFramePairDevice::Options options = {}) {
    options.model = Model::kType5;
    // One scanner at a time: the transport opens index 0.
    for (auto id : ids_) bus_->Unplug(id);
    device_ = Plug(std::move(options));
    auto t = std::make_unique<CDkU600>(nullptr, manager_, clock_);
    EXPECT_EQ(t->Open(0), 1);
    bus_->ClearRequests();
    return t;
  }
  std::unique_ptr<CDkU700> Open7(ScriptedFramePairDevice::Options options = {}) {
    options.model = Model::kType7;
    // One scanner at a time: the transport opens index 0.
    for (auto id : ids_) bus_->Unplug(id);
    device_ = Plug(std::move(options));
    auto t = std::make_unique<CDkU700>(nullptr, manager_, clock_);
    EXPECT_EQ(t->Open(0), 1);
    bus_->ClearRequests();
    return t;
  }
  // Runs a thread that ends by itself (the device stops answering) to its end.
  template <typename T>
  void RunToEnd(T& transport, bool stream) {
    ASSERT_EQ(stream ? transport.StartStreamThread() : transport.StartAutoCaptureThread(), 1);
    while (transport.run_flag()) std::this_thread::yield();
  }
  // The lines from the first occurrence of `first` on, `count` of them.
  Lines From(const Lines& log, const std::string& first, size_t count, size_t skip = 0) {
    auto it = log.begin();
    for (size_t n = 0; n <= skip; ++n) {
      it = std::find(n == 0 ? log.begin() : it + 1, log.end(), first);
      if (it == log.end()) return {};
    }
    const size_t left = static_cast<size_t>(log.end() - it);
    return Lines(it, it + static_cast<std::ptrdiff_t>(std::min(count, left)));
  }

  platform::FakeClock clock_;
  std::shared_ptr<ScriptedFramePairDevice> device_;
};

TEST_F(FramePairRequestsTest, EachTransportOpensOnlyItsOwnProduct) {
  Plug({.model = Model::kType5, .product_id = kProductType5Alt});
  Plug({.model = Model::kType5, .product_id = kProductType5, .serial = "B"});
  CDkU700 seven(nullptr, manager_, clock_);
  EXPECT_EQ(seven.Open(0), 0) << "0x0412 is counted as type 5 but is no type-7 device";
  EXPECT_EQ(seven.Open(1), 0) << "0x0407 is not a type-7 device";
  CDkU600 five(nullptr, manager_, clock_);
  EXPECT_EQ(five.Open(0), 0) << "the type-5 transport opens only 0x0407";
  ASSERT_EQ(five.Open(1), 1);
  EXPECT_EQ(five.window_x(), ScriptedFramePairDevice::kWindowX);
  EXPECT_EQ(five.window_y(), ScriptedFramePairDevice::kWindowY);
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
    if (c.result == 0) EXPECT_TRUE(bus_->Requests().empty()) << "nothing is sent";
  }
  ASSERT_EQ(t->ReadEeprom(250, bytes, 6), 1);
  EXPECT_EQ(bytes[0], uint8_t(250 * 7));
  EXPECT_EQ(bytes[5], uint8_t(255 * 7));
  EXPECT_EQ(bus_->Requests().front().data, (std::vector<uint8_t>{0xAE, 0, 250, 6}));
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

TEST_F(FramePairRequestsTest, SharedDeviceRequests) {
  auto t = Open7();
  EXPECT_EQ(t->SetSensorFlags(1, 0, 1, 0, 1), 1);
  EXPECT_EQ(device_->last_flags(), 0x15);
  EXPECT_EQ(t->SetWindowOrigin(0x0102, 0x0304), 1);
  const uint8_t info[2] = {0xAB, 0xCD};
  EXPECT_EQ(t->WriteDeviceInfo(info), 1);
  uint8_t read_info[2] = {};
  EXPECT_EQ(t->ReadDeviceInfo(read_info), 1);
  EXPECT_EQ(read_info[1], 0xCD);
  uint8_t block[32];
  for (int i = 0; i < 32; ++i) block[i] = static_cast<uint8_t>('A' + i % 26);
  EXPECT_EQ(t->WriteIdBlock(block), 1);
  uint8_t read_block[32] = {};
  EXPECT_EQ(t->ReadIdBlock(read_block), 1);
  EXPECT_EQ(std::memcmp(block, read_block, 32), 0);
  EXPECT_EQ(Log(),
            (Lines{"C2 15", "C1", "C9 01", "D8", "C9 00", "D9", "C9 01", "DA", "C9 00", "DB"}));
  EXPECT_EQ(bus_->Requests()[1].data, (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(FramePairRequestsTest, Type5ModeAndStatusRequests) {
  auto t = Open5({.fingers = {false}, .pairs_before_stall = 1});
  EXPECT_EQ(t->GetModeCC(), 1) << "status bit 7 clear: the mode is on";
  EXPECT_EQ(t->SetModeCC(0), 1);
  EXPECT_EQ(t->GetModeCC(), 0);
  EXPECT_EQ(t->SetModeCC(0), 1) << "already off: only the status is read";
  EXPECT_EQ(t->SetModeCC(1), 1);
  EXPECT_EQ(Log(), (Lines{"C5", "C5", "CC 00", "C5", "C5", "CC 01"}));

  bus_->ClearRequests();
  EXPECT_EQ(t->StartC4(), 1);
  EXPECT_EQ(t->StartC4(), 1) << "marked: not sent again";
  EXPECT_EQ(t->StopC4(), 1);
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
  RunToEnd(*t, /*stream=*/true);
  const Lines log = Log();
  EXPECT_EQ(Lines(log.begin(), log.begin() + 3), (Lines{"C5", "CC 00", "C2 04"}));
  EXPECT_EQ(log.back(), "CC 01");
}

TEST_F(FramePairRequestsTest, Type5CroppedWindowPlacesTheFrameWithABorderOf252) {
  auto t = Open5({.fingers = {true}});
  std::vector<uint8_t> frame(CDkU600::kFrameBytes);
  int finger = -1;
  // The first read comes back short: the transport moves to the window.
  bus_->InjectFault(ids_[0], FaultRule{.kind = RequestKind::kBulkIn,
                                       .fault = FaultKind::kShortTransfer,
                                       .short_length = 1000});
  ASSERT_EQ(t->CaptureFrame(frame.data(), &finger), 1);
  EXPECT_EQ(t->cropped(), 1);
  EXPECT_TRUE(device_->cropped());
  EXPECT_EQ(Log(), (Lines{"C0", "E1", "bulk 387072!", "D1", "D1", "D1", "D1", "D1", "D1", "D1",
                          "D1", "D1", "D1", "D1", "E1", "bulk 258048", "EF A1"}));
  // Registers 22..29: the window from (x0 + 64, y0 + 48) to (x0 + 831, y0 + 383).
  const auto requests = bus_->Requests();
  EXPECT_EQ(requests[4].data, (std::vector<uint8_t>{22, 0}));
  EXPECT_EQ(requests[5].data, (std::vector<uint8_t>{23, 16 + 64}));
  EXPECT_EQ(requests[7].data, (std::vector<uint8_t>{25, 8 + 48}));
  EXPECT_EQ(requests[8].data, (std::vector<uint8_t>{26, (16 + 831) >> 8}));
  EXPECT_EQ(requests[9].data, (std::vector<uint8_t>{27, (16 + 831) & 0xFF}));
  EXPECT_EQ(requests[13].data, (std::vector<uint8_t>{5, 253}));

  const auto window = ScriptedFramePairDevice::Draw(768, 336, 258048, true, 0);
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
  EXPECT_EQ(device_->last_settings(),
            (std::vector<uint8_t>{0x01, 0x8F, 0, 0x00, 0x6A, 0, 0x02, 0xA9, 32, 0x02, 0xA9, 8, 0x02,
                                  0xA9, 0}));
  EXPECT_EQ(Log(), (Lines{"C0", "E1", "bulk 258048", "EF A1"})) << "stays in the window";
}

TEST_F(FramePairRequestsTest, Type7CroppedModeWidensEachRow) {
  auto t = Open7();
  std::vector<uint8_t> row(640);
  for (int k = 0; k < 640; ++k) row[k] = static_cast<uint8_t>(10 + 10 * (k % 20));
  device_->SetRowPattern(row);
  ASSERT_EQ(t->SetCroppedMode(), 1);
  EXPECT_EQ(t->cropped(), 1);
  std::vector<uint8_t> frame(CDkU700::kTransferBytes, 0);
  uint8_t header[6];
  ASSERT_EQ(t->ControlRead(0xE1, header, 6), 1) << "the device sends a frame after a header";
  ASSERT_EQ(t->ReadFrame(frame.data()), 1);
  EXPECT_EQ(frame[0], 10);
  EXPECT_EQ(frame[1], 15);
  EXPECT_EQ(frame[2], 20);
  EXPECT_EQ(frame[3], 25);
  EXPECT_EQ(frame[38], 200);
  EXPECT_EQ(frame[39], 105) << "(200 + 10 + 1) / 2 where the pattern restarts";
  for (int y = 0; y < 408; ++y)
    for (int k = 0; k < 620; ++k) {
      ASSERT_EQ(frame[y * 1240 + 2 * k], row[k]);
      ASSERT_EQ(frame[y * 1240 + 2 * k + 1], (row[k] + row[k + 1] + 1) / 2);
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
    bus_->ClearRequests();
    std::vector<uint8_t> frame(CDkU700::kTransferBytes);
    int finger = -1, stream_finger = -1;
    if (c.type7) {
      auto t = Open7({.fingers = {c.finger}, .serial = c.why});
      ASSERT_EQ(t->CaptureFrame(frame.data(), &finger), 1) << c.why;
      ASSERT_EQ(t->CaptureFrameForStream(frame.data(), &stream_finger), 1) << c.why;
    } else {
      auto t = Open5({.fingers = {c.finger}, .serial = c.why});
      ASSERT_EQ(t->CaptureFrame(frame.data(), &finger), 1) << c.why;
      ASSERT_EQ(t->CaptureFrameForStream(frame.data(), &stream_finger), 1) << c.why;
    }
    EXPECT_EQ(finger, c.finger ? 1 : 0) << c.why;
    EXPECT_EQ(stream_finger, c.finger ? 1 : 0) << c.why;
    EXPECT_EQ(Log(), (Lines{"C0", "E1", c.type7 ? "bulk 524288" : "bulk 387072", "EF A1", "C0",
                            "E1", c.type7 ? "bulk 524288" : "bulk 387072", "EF A1"}))
        << c.why;
    bus_->Unplug(ids_.back());
  }
}

TEST_F(FramePairRequestsTest, Type5StreamPassOrderAndLatestFrameHandedOutOnce) {
  auto t = Open5({.fingers = {false}, .pairs_before_stall = 1});
  std::vector<uint8_t> record(CDkU600::kRecordBytes);
  EXPECT_EQ(t->GetLatestFrame(record.data()), 0) << "empty ring";
  RunToEnd(*t, /*stream=*/true);
  EXPECT_EQ(Log(), (Lines{"C2 04", "E2", "bulk 387072", "EF A2", "C0", "C2 04", "E1", "bulk 387072",
                          "EF A1", "C2 04", "E2!"}));
  EXPECT_EQ(t->latest_index(), 0);
  EXPECT_EQ(t->run_flag(), 0);
  EXPECT_EQ(t->GetLatestFrame(record.data()), 1);
  EXPECT_EQ(t->GetLatestFrame(record.data()), 0) << "already handed out";
  // Status 400 / 420 and header 0x1A1 + 300 / 0x1122 as big-endian values.
  EXPECT_EQ(record[CDkU600::kHeaderOffset + 0], 0x01);
  EXPECT_EQ(record[CDkU600::kHeaderOffset + 1], 0xCD);
  EXPECT_EQ(record[CDkU600::kHeaderOffset + 2], 0x11);
  EXPECT_EQ(record[CDkU600::kHeaderOffset + 3], 0x22);
  EXPECT_EQ(record[CDkU600::kStatusOffset + 0], 0x01);
  EXPECT_EQ(record[CDkU600::kStatusOffset + 1], 0x90);
  EXPECT_EQ(record[CDkU600::kStatusOffset + 2], 0x01);
  EXPECT_EQ(record[CDkU600::kStatusOffset + 3], 0xA4);
  EXPECT_EQ(record[CDkU600::kFlagOffset], 0);
  const auto a = ScriptedFramePairDevice::Draw(896, 432, 387072, false, 0);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), record.begin() + CDkU600::kFrameBytes));
  // Working exposure alternates while no finger is confirmed: latest -1 is odd.
  EXPECT_EQ(t->settings().working.value, 999);
}

TEST_F(FramePairRequestsTest, Type5AutoPassWaitsForTheStatusRise) {
  // Six empty pairs teach the baseline; the third finger read shows the rise.
  auto t = Open5(
      {.fingers = {false, false, false, false, false, false, true}, .pairs_before_stall = 10});
  const platform::Millis start = clock_.NowMs();
  RunToEnd(*t, /*stream=*/false);
  const Lines log = Log();
  EXPECT_EQ(From(log, "E2", 2), (Lines{"E2", "C2 00"})) << "idle pass";
  EXPECT_EQ(From(log, "C2 04", 13),
            (Lines{"C2 04", "bulk 387072", "EF A2", "C0", "E1", "bulk 387072", "EF A1", "C2 04",
                   "E2", "bulk 387072", "EF A2", "C0", "E1"}))
      << "rising edge, then capturing passes start with the sensor flags";
  EXPECT_EQ(log.back(), "E2!");
  EXPECT_GE(clock_.NowMs() - start, 8u * 50u) << "idle passes wait 50 ms";
}

TEST_F(FramePairRequestsTest, Type7StreamAndAutoPassOrder) {
  {
    auto t = Open7({.fingers = {false}, .pairs_before_stall = 1, .serial = "S"});
    RunToEnd(*t, /*stream=*/true);
    EXPECT_EQ(Log(), (Lines{"E2", "bulk 524288", "EF A2", "C0", "C2 04", "E1", "bulk 524288",
                            "EF A1", "E2!"}));
    std::vector<uint8_t> record(CDkU700::kRecordBytes);
    ASSERT_EQ(t->GetLatestFrame(record.data()), 1);
    // Exposures of the A frame: working 80, reference 380, little-endian.
    const size_t at = 2 * size_t{CDkU700::kFrameBytes};
    EXPECT_EQ(record[at], 80);
    EXPECT_EQ(record[at + 2] | record[at + 3] << 8, 380);
  }
  bus_->ClearRequests();
  {
    auto t = Open7({.fingers = {false, true}, .pairs_before_stall = 2, .serial = "A"});
    RunToEnd(*t, /*stream=*/false);
    EXPECT_EQ(Log(), (Lines{"E2", "C2 00", "E2", "C2 04", "bulk 524288", "EF A2", "C0", "E1",
                            "bulk 524288", "EF A1", "E2!"}));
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

  static void Record(const uint8_t*, int row_length, int rows, const char* format,
                     va_list args) {
    char name[260];
    std::vsnprintf(name, sizeof name, format, args);
    DumpRecorder* self = current.load();
    if (self == nullptr) return;
    std::lock_guard lock(self->mutex);
    self->dumps.push_back({name, row_length, rows});
  }
  DumpRecorder() {
    current.store(this);
    sensor::SetImageDumpWriter(&Record);
  }
  ~DumpRecorder() {
    sensor::SetImageDumpWriter(nullptr);
    current.store(nullptr);
  }
};

TEST_F(FramePairRequestsTest, StreamDumpsCountAAndNFramesTogether) {
  DumpRecorder recorder;
  CDkU600::ResetDumpCounter();
  CDkU700::ResetDumpCounter();
  auto five = Open5({.fingers = {false}, .pairs_before_stall = 2, .serial = "5"});
  RunToEnd(*five, /*stream=*/true);
  auto seven = Open7({.fingers = {false}, .pairs_before_stall = 1, .serial = "7"});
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
  auto t = Open7({.fingers = {true}, .pairs_before_stall = 3});
  RunToEnd(*t, /*stream=*/false);
  std::lock_guard lock(recorder.mutex);
  EXPECT_TRUE(recorder.dumps.empty());
}

// Empty pairs, then a finger from pair 6: the stream confirms it after the
// count threshold + 2 detections and, in stop mode 3, takes the set.
constexpr std::initializer_list<bool> kPressAtSix = {false, false, false, false,
                                                     false, false, true};

TEST_F(FramePairRequestsTest, Type5StopMode3TakesTheMultiExposureSet) {
  auto t = Open5({.fingers = kPressAtSix, .pairs_before_stall = 40});
  t->SetStreamStopMode(3);
  RunToEnd(*t, /*stream=*/true);
  const Lines log = Log();
  EXPECT_EQ(From(log, "E3", 16),
            (Lines{"E3", "bulk 387072", "E4 E3", "E8", "bulk 387072", "E9 E8", "EA", "bulk 387072",
                   "EB EA", "EC", "bulk 387072", "EE EC"}));
  EXPECT_EQ(From(log, "E3", 16).size(), 12u) << "the thread ended after the set";
  // The set's settings: the multi-exposure pair as reference and working.
  EXPECT_EQ(device_->last_settings()[0] << 8 | device_->last_settings()[1], 420);
  EXPECT_EQ(device_->last_settings()[3] << 8 | device_->last_settings()[4], 420);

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
  bus_->Unplug(ids_.back());
  bus_->ClearRequests();
  auto failing = Open5({.fingers = kPressAtSix, .pairs_before_stall = 40, .serial = "F"});
  failing->SetStreamStopMode(3);
  bus_->InjectFault(
      ids_.back(),
      FaultRule{.kind = RequestKind::kBulkIn, .fault = FaultKind::kStall, .skip = before_set + 1});
  RunToEnd(*failing, /*stream=*/true);
  EXPECT_EQ(From(Log(), "E8", 6), (Lines{"E8", "bulk 387072!", "EF E8", "E9 E8"}))
      << "a failed frame is acknowledged twice and ends the set";
  EXPECT_EQ(failing->GetMultiFrameSet(pointers, values), 0);
  EXPECT_EQ(failing->run_flag(), 0);
}

TEST_F(FramePairRequestsTest, StopMode1EndsTheStreamWithTheSensorOff) {
  auto t = Open7({.fingers = {true}, .pairs_before_stall = 40});
  t->SetStreamStopMode(1);
  RunToEnd(*t, /*stream=*/true);
  const Lines log = Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.back(), "C2 00") << "sensor flags cleared, nothing after";
  EXPECT_LT(device_->pairs(), 40u);
}

TEST_F(FramePairRequestsTest, Type7StopMode3TakesNoSet) {
  auto t = Open7({.fingers = {true}, .pairs_before_stall = 40});
  t->SetStreamStopMode(3);
  RunToEnd(*t, /*stream=*/true);
  const Lines log = Log();
  EXPECT_EQ(log.back(), "EF A1") << "the thread ends after the confirming pair";
  EXPECT_EQ(std::count(log.begin(), log.end(), "EA"), 0);
  EXPECT_LT(device_->pairs(), 40u);
  // Three pairs fill the ring before detection counts; the count threshold
  // (5) + 2 is exceeded at the eighth detection.
  EXPECT_EQ(device_->pairs(), 3u + 8u);
  std::vector<uint8_t> record(CDkU700::kRecordBytes);
  ASSERT_EQ(t->GetLatestFrame(record.data()), 1);
  EXPECT_EQ(record.back(), 1);
}

}  // namespace
}  // namespace transport::test_support

// The sensor interface's base defaults, geometry lookups, the capture
// handshake with AbortCapture, and the trace routine.
#include "sensor/fingerprint_sensor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_output.h"
#include "platform/debug_trace_qvs.h"
#include "platform/testing/fake_clock.h"
#include "sensor/presence_thresholds.h"
#include "sensor/sensor_geometry.h"

namespace sensor {
namespace {

// Builds a table of slot name, call and expected result, then runs it against one plain
// CFingerprintSensor. The rows share that object and the local out variables, so what an earlier
// row stores is still there for a later one: SetImageSizeMode(1) is refused with -111, and the
// GetImageSizeMode row after it still expects 0.
TEST(SensorDefaultsTest, EveryBaseSlotGivesItsDefault) {
  platform::FakeClock clock;
  CFingerprintSensor s(clock);
  uint8_t* image = nullptr;
  uint8_t buf[64] = {};
  char text[64] = {};
  int a = 0, b = 0, c = 0, d = 0, e = 0;
  double brightness = 0;
  struct Case {
    const char* slot;
    // A signed result keeps its sign when widened to int64_t, so -1 and -111 compare as they are
    // whatever the width of the slot's own return type.
    std::function<int64_t()> call;
    int64_t expected;
  } cases[] = {
      {"CaptureImage", [&] { return s.CaptureImage(&image, &a, &b); }, 0},
      {"CaptureWithFakeCheck", [&] { return s.CaptureWithFakeCheck(buf, 8, 8, 1); }, -1},
      {"CaptureWithFakeLevel", [&] { return s.CaptureWithFakeLevel(buf, 8, 8, 1, &a); }, -1},
      {"CaptureWithExtraction", [&] { return s.CaptureWithExtraction(&image, &a, &b, &c); }, -1},
      {"CaptureRawAndProcessed",
       [&] { return s.CaptureRawAndProcessed(&image, buf, buf, buf, &a, &b); }, -1},
      {"CaptureRawFrame", [&] { return s.CaptureRawFrame(buf, &a, &b); }, 0},
      {"MeasureFingerPresence", [&] { return s.MeasureFingerPresence(buf, &a, &brightness); }, 0},
      {"IsFingerOn", [&] { return s.IsFingerOn(); }, 0},
      {"IsFakeDetectionAvailable", [&] { return s.IsFakeDetectionAvailable(); }, 0},
      {"StartStreaming", [&] { return s.StartStreaming(); }, 0},
      {"StopStreaming", [&] { return s.StopStreaming(1); }, 0},
      {"GetNextFrame", [&] { return s.GetNextFrame(&image, nullptr, &a, &b, &c, &d, &e, nullptr); },
       0},
      {"StartPreview", [&] { return s.StartPreview(); }, 0},
      {"GetPreviewFrame", [&] { return s.GetPreviewFrame(&image, &a, &b, &c, &d); }, 0},
      {"StartAutoCapture", [&] { return s.StartAutoCapture(); }, -1},
      {"PollAutoCapture", [&] { return s.PollAutoCapture(&image, &a, &b, &c, &d); }, 0},
      {"StopAutoCapture", [&] { return s.StopAutoCapture(); }, 0},
      {"StartC4", [&] { return s.StartC4(); }, 0},
      {"ReadCA", [&] { return s.ReadCA(&a, &b); }, 0},
      {"StopC4", [&] { return s.StopC4(); }, 0},
      {"GetBrightness", [&] { return s.GetBrightness(); }, -1},
      {"GetExposure", [&] { return s.GetExposure(); }, -1},
      {"SetBrightness", [&] { return s.SetBrightness(100); }, -1},
      {"SetExposure", [&] { return s.SetExposure(100); }, -1},
      {"GetSensitivity", [&] { return s.GetSensitivity(); }, -1},
      {"SetSensitivity", [&] { return s.SetSensitivity(3); }, -1},
      {"ReadDeviceInfo", [&] { return s.ReadDeviceInfo(buf, 32); }, -111},
      {"ReadSerial", [&] { return s.ReadSerial(text, 64); }, -111},
      {"OpenDevice", [&] { return s.OpenDevice(0); }, -1},
      {"ReadDeviceSettings", [&] { return s.ReadDeviceSettings(); }, -1},
      {"GetTimeout", [&] { return s.GetTimeout(); }, 5000},
      {"SetImageSizeMode 0", [&] { return s.SetImageSizeMode(0); }, 0},
      {"SetImageSizeMode 1", [&] { return s.SetImageSizeMode(1); }, -111},
      {"GetImageSizeMode", [&] { return s.GetImageSizeMode(); }, 0},
      {"SetOption205", [&] { return s.SetOption205(1); }, -111},
      {"SetOption230", [&] { return s.SetOption230(1); }, -1},
      {"GetOption230", [&] { return s.GetOption230(); }, -1},
      {"WriteIdBlock", [&] { return s.WriteIdBlock(buf); }, -111},
      {"WriteDeviceInfo", [&] { return s.WriteDeviceInfo(buf, 32); }, -111},
      {"SetAutoModeCC", [&] { return s.SetAutoModeCC(1); }, -111},
      {"GetAutoModeCC", [&] { return s.GetAutoModeCC(&a); }, -111},
      {"SetModeCC", [&] { return s.SetModeCC(1); }, -111},
      {"GetModeCC", [&] { return s.GetModeCC(&a); }, -111},
      {"IsAutoCaptureSupported", [&] { return s.IsAutoCaptureSupported(); }, 0},
      {"LoadModelFile", [&] { return s.LoadModelFile("model.mt0"); }, 0},
      {"GetModelFilePath", [&] { return s.GetModelFilePath(text, 64); }, 0},
      {"SetModelEnabled", [&] { return s.SetModelEnabled(1); }, 0},
      {"GetModelEnabled", [&] { return s.GetModelEnabled(); }, -1},
      {"GetDeviceHandle", [&] { return s.GetDeviceHandle(); }, -1},
      {"HasCommandChannel", [&] { return s.HasCommandChannel(); }, 0},
      {"SendDeviceCommand", [&] { return s.SendDeviceCommand(1, buf, 4, &a); }, -1},
      {"WriteDeviceInfoRaw", [&] { return s.WriteDeviceInfoRaw(buf, 32); }, -111},
      {"ReadSerialRaw (through ReadSerial)", [&] { return s.ReadSerialRaw(text, 64); }, -111},
      {"ReservedSlot59", [&] { return s.ReservedSlot59(); }, -111},
      {"ReadDeviceInfoRaw (through ReadDeviceInfo)", [&] { return s.ReadDeviceInfoRaw(buf, 64); },
       -111},
      {"GetImageWidthOverride", [&] { return s.GetImageWidthOverride(); }, -1},
      {"GetImageHeightOverride", [&] { return s.GetImageHeightOverride(); }, -1},
      {"GetRawWidthOverride", [&] { return s.GetRawWidthOverride(); }, -1},
      {"GetRawHeightOverride", [&] { return s.GetRawHeightOverride(); }, -1},
      {"StoreTemplate", [&] { return s.StoreTemplate("left-index", buf, 8); }, -111},
      {"VerifyTemplate", [&] { return s.VerifyTemplate(0, buf, 8, 2001); }, -111},
      {"ExtractTemplate", [&] { return s.ExtractTemplate(64, buf, &a, &b); }, -111},
      {"SetEncryptionKey", [&] { return s.SetEncryptionKey("0123456789abcdef"); }, -111},
      {"SetFakeFingerLevel", [&] { return s.SetFakeFingerLevel(4); }, 0},
      {"IsNetworkDevice", [&] { return s.IsNetworkDevice(); }, 0},
  };
  // The slots are called here, in table order, not while the table is built. EXPECT rather than
  // ASSERT lets the remaining rows run after a mismatch, and the slot name tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.slot;
  EXPECT_STREQ(s.GetModelName(), "Unknown");
  EXPECT_STREQ(s.GetModelCode(), "NA");
  EXPECT_STREQ(s.GetDevicePath(), "");
  // The 4 comes from the table's SetFakeFingerLevel row, whose result 0 alone would not show that
  // the level was kept.
  EXPECT_EQ(s.fake_finger_level(), 4) << "SetFakeFingerLevel stores the level";
  EXPECT_EQ(s.finger_on_check(), 0);
  EXPECT_FALSE(s.CaptureRunning()) << "done event starts signalled";
  // Must stay after the loop: the GetTimeout row expects the initial 5000 and would read 1234 if
  // the timeout were set first.
  EXPECT_EQ(s.SetTimeout(1234), 0);
  EXPECT_EQ(s.GetTimeout(), 1234);
  // Checked last so that the total covers every call above, the table's rows included.
  EXPECT_EQ(clock.SleptMs(), 0u) << "no default waits";
}

// The device-template slots as the network model overrides them: the
// overrides compile only against the exact signatures, and calls through the
// base reach them with every argument in its place.
class TemplateModel : public CFingerprintSensor {
 public:
  using CFingerprintSensor::CFingerprintSensor;
  std::string name;
  // Written by both StoreTemplate and VerifyTemplate, so it holds the length of the latest call
  // and has to be checked before the next one.
  int length = 0;
  int type = 0;
  int buffer_length = 0;

  // Assigning n to a std::string needs a non-null name, unlike the base slot, which is called with
  // nullptr in the test below.
  int StoreTemplate(const char* n, const uint8_t*, int len) override {
    name = n;
    length = len;
    return 0;
  }
  // The length and the template type are neighbouring ints, so swapping them would still compile.
  // Keeping them in separate fields lets the test notice: it passes 24 and 2002.
  int VerifyTemplate(int, const uint8_t*, int len, int template_type) override {
    length = len;
    type = template_type;
    return 0;
  }
  // Writes both outs without a check, so the caller must pass valid pointers. 512 and 77 differ,
  // so crossed out pointers would show in the test.
  int ExtractTemplate(int buf_len, uint8_t*, int* out_length, int* quality) override {
    buffer_length = buf_len;
    *out_length = 512;
    *quality = 77;
    return 0;
  }
};

TEST(SensorTemplateSlotsTest, BaseRefusesAndLeavesOutsAlone) {
  platform::FakeClock clock;
  CFingerprintSensor s(clock);
  uint8_t tmpl[16] = {};
  // The start values differ from each other, from 0 and from the returned -111, so an accidental
  // write of any of those would be seen.
  int length = -5;
  int quality = -6;
  EXPECT_EQ(s.StoreTemplate(nullptr, nullptr, 0), kNotSupported) << "no arguments are read";
  EXPECT_EQ(s.VerifyTemplate(7, tmpl, 16, 2003), kNotSupported);
  EXPECT_EQ(s.ExtractTemplate(16, tmpl, &length, &quality), kNotSupported);
  EXPECT_EQ(length, -5) << "a refused extraction writes no length";
  EXPECT_EQ(quality, -6) << "nor a quality";
  // With a zero length and null pointers throughout, a base slot that touched any argument would
  // most likely crash here instead of returning its code.
  EXPECT_EQ(s.ExtractTemplate(0, nullptr, nullptr, nullptr), kNotSupported);
}

TEST(SensorTemplateSlotsTest, ModelOverridesAreReachedThroughTheBase) {
  platform::FakeClock clock;
  TemplateModel model(clock);
  // Calling through a base reference makes each call go through virtual dispatch, which is how
  // code that knows only the interface reaches a model.
  CFingerprintSensor& s = model;
  uint8_t tmpl[32] = {};
  int length = 0;
  int quality = 0;
  // The lengths 32, 24 and 1024 all differ, so a value left over from an earlier call cannot pass
  // for the current one.
  EXPECT_EQ(s.StoreTemplate("right-thumb", tmpl, 32), 0);
  EXPECT_EQ(model.name, "right-thumb");
  EXPECT_EQ(model.length, 32);
  EXPECT_EQ(s.VerifyTemplate(0, tmpl, 24, 2002), 0);
  EXPECT_EQ(model.length, 24);
  EXPECT_EQ(model.type, 2002);
  EXPECT_EQ(s.ExtractTemplate(1024, tmpl, &length, &quality), 0);
  EXPECT_EQ(model.buffer_length, 1024);
  EXPECT_EQ(length, 512);
  EXPECT_EQ(quality, 77);
}

// A model with its own image sizes, fake check and capture.
class FakeModel : public CFingerprintSensor {
 public:
  using CFingerprintSensor::CFingerprintSensor;
  // -1 is also what the base returns, so the model starts out without a width of its own.
  int width_override = -1;
  int fake_check_result = -221;
  // Empty stands for "nothing captured". The model keeps ownership: CaptureImage lends out a
  // pointer into this vector, which is valid only until the vector is reassigned.
  std::vector<uint8_t> image;
  int image_width = 0;
  int image_height = 0;

  int GetImageWidthOverride() override { return width_override; }
  int CaptureWithFakeCheck(uint8_t*, int, int, int) override { return fake_check_result; }
  // Sets the outs only on success, so after a 0 the caller's pointer and sizes are as they were.
  int CaptureImage(uint8_t** out, int* w, int* h) override {
    if (image.empty()) return 0;
    *out = image.data();
    *w = image_width;
    *h = image_height;
    return 1;
  }
};

TEST(SensorGeometryTest, TableByTypeUnlessTheModelOverrides) {
  platform::FakeClock clock;
  FakeModel model(clock);
  struct Case {
    int type;
    int width, height, raw_width, raw_height;
  } cases[] = {{0, 280, 320, -1, -1},   {1, 280, 320, -1, -1}, {2, 288, 320, -1, -1},
               {3, 260, 340, 640, 480}, {4, 288, 320, -1, -1}, {5, 320, 480, 896, 432},
               {6, 288, 340, -1, -1},   {7, 300, 400, -1, -1}, {8, -1, -1, -1, -1},
               {32, -1, -1, -1, -1},    {-1, -1, -1, -1, -1}};
  // width_override is still -1 here, so each value comes from the table. Types 8, 32 and -1 have
  // no row and give -1 for all four sizes.
  for (const Case& c : cases) {
    EXPECT_EQ(model.GetImageWidth(c.type), c.width) << c.type;
    EXPECT_EQ(model.GetImageHeight(c.type), c.height) << c.type;
    EXPECT_EQ(model.GetRawWidth(c.type), c.raw_width) << c.type;
    EXPECT_EQ(model.GetRawHeight(c.type), c.raw_height) << c.type;
  }
  model.width_override = 0;
  EXPECT_EQ(model.GetImageWidth(5), 320) << "an override of 0 means: use the table";
  model.width_override = 512;
  EXPECT_EQ(model.GetImageWidth(5), 512);
  // Type 32 has no row in the table, so the width can only come from the override.
  EXPECT_EQ(model.GetImageWidth(32), 512);
}

TEST(PresenceThresholdsTest, LevelsLowerBothThresholdsAndOutsideLevelsAreRefused) {
  struct Case {
    int level;
    std::optional<PresenceThresholds> expected;
    const char* reason;
  } cases[] = {
      {0, PresenceThresholds{8, 400}, "least sensitive"},
      {3, PresenceThresholds{7, 250}, "middle"},
      {6, PresenceThresholds{5, 100}, "count bottoms out before variance"},
      {7, PresenceThresholds{5, 60}, "most sensitive"},
      {-1, std::nullopt, "below the range"},
      {8, std::nullopt, "above the range"},
  };
  for (const Case& c : cases) {
    const auto got = PresenceThresholdsFor(c.level);
    // ASSERT, because the checks below dereference both optionals: once the two agree, an engaged
    // `got` means `expected` holds a value too.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.reason;
    if (got) {
      EXPECT_EQ(got->window_count, c.expected->window_count) << c.reason;
      EXPECT_EQ(got->variance, c.expected->variance) << c.reason;
    }
  }
}

// The model overrides only CaptureWithFakeCheck. The inherited CaptureWithFakeLevel reaches that
// override by virtual call and passes its result on, be it 0 or any of the negative codes.
TEST(SensorCaptureTest, FakeLevelCaptureReturnsTheFakeCheckAndLeavesTheVerdict) {
  platform::FakeClock clock;
  FakeModel model(clock);
  uint8_t buf[16];
  for (int result : {0, -221, -231, -212, -1}) {
    model.fake_check_result = result;
    // Set anew in each round, so a write during one round cannot hide behind another's.
    int verdict = 77;
    EXPECT_EQ(model.CaptureWithFakeLevel(buf, 4, 4, 3, &verdict), result);
    EXPECT_EQ(verdict, 77);
  }
}

// The inherited CaptureImageRows gets its pixels from the model's CaptureImage and copies them.
// The rows belong to the caller, who gives them back with FreeImageRows.
TEST(SensorCaptureTest, CaptureImageRowsCopiesTheImageIntoOwnedRows) {
  platform::FakeClock clock;
  FakeModel model(clock);
  uint8_t** rows = nullptr;
  int w = 0, h = 0;
  EXPECT_EQ(model.CaptureImageRows(&rows, &w, &h), 0) << "nothing captured";
  EXPECT_EQ(rows, nullptr);
  model.image = {1, 2, 3, 4, 5, 6};
  model.image_width = 3;
  model.image_height = 2;
  ASSERT_EQ(model.CaptureImageRows(&rows, &w, &h), 1);
  ASSERT_NE(rows, nullptr);
  // Row 1, column 2 of an image 3 wide is pixel 1 * 3 + 2 = 5, counted from 0, which holds 6.
  EXPECT_EQ(rows[1][2], 6);
  EXPECT_EQ(rows[1], rows[0] + 3) << "one block";
  FreeImageRows(rows);
  model.image_height = -2;  // a corrupt size never reaches the allocator
  // The pixels are still set, so CaptureImage itself reports 1 with a height of -2; the 0 comes
  // from CaptureImageRows refusing that size.
  EXPECT_EQ(model.CaptureImageRows(&rows, &w, &h), 0);
  EXPECT_EQ(model.CaptureImageRows(nullptr, &w, &h), 0);
}

// A model that streams: its worker loops on GetNextFrame until the stop flag.
class StreamingModel : public CFingerprintSensor {
 public:
  using CFingerprintSensor::CFingerprintSensor;
  // Atomic, as is the frame counter, because the worker thread writes them while the test's thread
  // reads them.
  std::atomic<bool> buffers_freed{false};
  std::atomic<int> frames{0};

  int StartStreaming() override {
    BeginCapture();
    return 1;
  }
  // Touches no out but `stop`, which is why the tests may pass null for all the others.
  // CaptureShouldStop answers for an abort and for a timeout alike.
  int GetNextFrame(uint8_t**, void*, int*, int*, int*, int*, int* stop, uint8_t*) override {
    ++frames;
    *stop = CaptureShouldStop() ? 1 : 0;
    return 0;
  }
  int StopStreaming(int) override {
    buffers_freed = true;
    EndCapture();  // last, so an abort returns only after this
    return 1;
  }
};

// With no capture begun there is no end to wait for, so even the 10 ms settle sleep that follows a
// real abort is left out.
TEST(SensorAbortTest, AbortWithoutCaptureReturnsAtOnce) {
  platform::FakeClock clock;
  StreamingModel model(clock);
  model.AbortCapture();
  EXPECT_EQ(clock.SleptMs(), 0u);
  EXPECT_FALSE(model.CaptureRunning());
  // And the stop event stays signalled: a later check still sees "stop".
  EXPECT_EQ(model.StartStreaming(), 1);
  model.StopStreaming(1);
}

// Runs the capture loop on a second thread and aborts it from this one. The abort raises the stop
// condition, the worker sees it in its next GetNextFrame and leaves the loop, and its
// StopStreaming calls EndCapture, which lets AbortCapture return.
TEST(SensorAbortTest, AbortEndsARunningCaptureAndWaitsForItsEnd) {
  platform::FakeClock clock;
  StreamingModel model(clock);
  model.SetTimeout(0);  // only the abort can end it
  ASSERT_EQ(model.StartStreaming(), 1);
  EXPECT_TRUE(model.CaptureRunning());
  std::thread worker([&] {
    int stop = 0;
    while (stop == 0) {
      model.GetNextFrame(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &stop, nullptr);
      std::this_thread::yield();
    }
    model.ReleaseStreamBuffers();
    model.StopStreaming(1);
  });
  while (model.frames < 3) std::this_thread::yield();
  // Three frames read mean that the worker is already inside its loop, so the abort meets a
  // capture in progress.
  model.AbortCapture();
  // Has to be read before the join: once the worker has finished, the flag is true however early
  // the abort returned.
  EXPECT_TRUE(model.buffers_freed) << "abort returned before the capture ended";
  EXPECT_FALSE(model.CaptureRunning());
  // Exactly 10, so the time spent waiting for the worker is not counted as sleep on the fake
  // clock.
  EXPECT_EQ(clock.SleptMs(), 10u) << "settle sleep after the end";
  // The worker uses `model` by reference, so it must finish before the model goes out of scope;
  // destroying a thread that is still joinable would also end the program.
  worker.join();
}

// The clock starts 256 ticks before the wrap. After 499 ms the tick reads 243, and 243 -
// 0xFFFFFF00 taken modulo 2^32 is 499, still below the limit of 500; one more millisecond reaches
// it and raises the flag. Comparing the raw ticks instead of their unsigned difference would go
// wrong here.
TEST(SensorAbortTest, CaptureTimeoutRaisesTheStopFlag) {
  platform::FakeClock clock(0xFFFFFF00u);  // the 32-bit tick wraps during the capture
  StreamingModel model(clock);
  model.SetTimeout(500);
  ASSERT_EQ(model.StartStreaming(), 1);
  int stop = 0;
  model.GetNextFrame(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &stop, nullptr);
  EXPECT_EQ(stop, 0);
  clock.Advance(499);
  model.GetNextFrame(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &stop, nullptr);
  EXPECT_EQ(stop, 0);
  clock.Advance(1);
  model.GetNextFrame(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &stop, nullptr);
  EXPECT_EQ(stop, 1);
  model.StopStreaming(1);
}

TEST(DebugTraceTest, WritesOnePrefixedLineCutToItsArea) {
  std::vector<std::string> lines;
  // The view is copied into a string because the text behind it need not outlive the call. `lines`
  // is declared before the sink and so is destroyed after it, which keeps the lambda's reference
  // valid.
  platform::ScopedDebugSink sink([&](std::string_view line) { lines.emplace_back(line); });
  platform::DebugTraceQVS("frame %d of %s", 5, "ring");
  const std::string long_text(3000, 'x');
  platform::DebugTraceQVS("%s", long_text.c_str());
  // ASSERT, since indexing lines[0] and lines[1] needs both to exist.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[QVS] frame 5 of ring");
  // The prefix counts towards the limit: the 3000 characters are cut so that prefix and text
  // together come to one less than the area.
  EXPECT_EQ(lines[1].size(), static_cast<size_t>(platform::kTraceAreaChars - 1));
  // Six characters of prefix, its space included, and the first x: the cut takes from the end of
  // the text and leaves the prefix whole.
  EXPECT_EQ(lines[1].substr(0, 7), "[QVS] x");
}

}  // namespace
}  // namespace sensor

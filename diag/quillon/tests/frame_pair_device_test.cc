// The DkR550, DkR600 and DkR700 on the kit's virtual type-6, type-5 and
// type-7 scanners (the diagnosis view) on a fake clock: what Init takes
// from each memory state, a silent memory, the light, exposure and start
// commands, the data-collection frame, and captures.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "diag/common/tests/temp_folder.h"
#include "diag/quillon/frame_pair_model_device.h"
#include "diag/quillon/quillon_requests.h"
#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/fault_rule.h"
#include "platform/usb/simulated_bus.h"
#include "sim/frame_pair/generated_print.h"
#include "sim/type5/type5_device.h"
#include "sim/type6/type6_device.h"
#include "sim/type7/type7_device.h"

namespace diag {
namespace {

using quillon::ExposureEntry;
using quillon::ExposureTable;

// A comparable pair, so that whole exposure tables can be checked against plain numbers.
struct Entry {
  int exposure, gain;
  bool operator==(const Entry&) const = default;
};
Entry Of(const ExposureEntry& e) { return {e.exposure, e.gain}; }

// Each test plugs a virtual scanner into the simulated bus, opens a model on it through the
// manager, then looks at both ends: what the device object holds and what the scanner was sent.
// The members build on one another in the order declared, clock, bus, manager, so that order must
// stay.
class FramePairDeviceTest : public ::testing::Test {
 protected:
  std::shared_ptr<sim::type5::Type5Device> PlugType5(sim::vendor_device::EepromImage eeprom) {
    sim::type5::Type5Options o;
    o.config = sim::frame_pair::ForDiagnosis(sim::type5::Type5Config());
    // The memory is set before the scanner is built, since Init reads it during the open.
    o.config.eeprom = std::move(eeprom);
    // Made on the first call and shared by all tests of the run, as the print does not vary
    // between cases.
    static const auto print =
        sim::frame_pair::GeneratedPrint(sim::type5::kOutputWidth, sim::type5::kOutputHeight, 5);
    auto d = std::make_shared<sim::type5::Type5Device>(*print, std::move(o), clock_);
    // The id is kept for the tests that unplug the scanner or put faults on it; it names the
    // scanner plugged last.
    last_id_ = bus_->Plug(d);
    return d;
  }
  std::shared_ptr<sim::type6::Type6Device> PlugType6(sim::type6::Type6Memory memory) {
    sim::type6::Type6Options o = sim::type6::Type6DiagnosisOptions();
    // One scene for every device: building it is the costly part, and these
    // cases do not look at where the finger lands.
    static const auto scene = sim::type6::MakeType6Scene(
        *sim::frame_pair::GeneratedPrint(sim::type6::kOutputWidth, sim::type6::kOutputHeight, 9),
        o);
    // Set after the scene has been made, so the shared scene does not depend on the memory of the
    // first caller.
    o.memory = std::move(memory);
    auto d = std::make_shared<sim::type6::Type6Device>(scene, std::move(o), clock_);
    last_id_ = bus_->Plug(d);
    return d;
  }
  std::shared_ptr<sim::type7::Type7Device> PlugType7(sim::vendor_device::EepromImage eeprom) {
    auto config = sim::frame_pair::ForDiagnosis(sim::type7::Type7Config());
    config.eeprom = std::move(eeprom);
    static const auto print =
        sim::frame_pair::GeneratedPrint(sim::type7::kViewWidth, sim::type7::kViewHeight, 7);
    auto d = std::make_shared<sim::type7::Type7Device>(*print, std::move(config), clock_);
    last_id_ = bus_->Plug(d);
    return d;
  }
  template <typename Model>
  std::unique_ptr<Model> Open() {
    // Index 0 is the first matching device on the bus, so a test with several scanners must unplug
    // the old one before it opens the next.
    auto device = std::make_unique<Model>(manager_);
    device->SetDeviceIndex(0);
    // The settings go in before Open, which runs the data collection. They send the files to a
    // temporary folder and keep the console quiet.
    QuillonCollectionSettings settings;
    settings.folder = folder_.Path();
    settings.console = [](std::string_view) {};
    settings.system_text = [] { return std::string("system\r\n"); };
    settings.drivers = [] { return std::vector<quillon::DriverEntry>{}; };
    device->SetCollectionSettings(std::move(settings));
    // A null result stands for a failed open, which the tests assert on.
    if (device->Open() == nullptr) return nullptr;
    return device;
  }
  static int Record(ISDeviceQuillon& device, uint32_t group, const char* name) {
    // Reads a number from the record of a processing function. The group must already have an
    // entry; a missing name gives -12345, a value no test expects, so the comparison fails with a
    // telling number.
    const CISParam* p = device.Processor().GetFunctionEntry(group)->params.FindByName(name);
    return p != nullptr ? const_cast<CISParam*>(p)->Value<int>() : -12345;
  }

  platform::FakeClock clock_;
  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(clock_);
  std::shared_ptr<platform::usb::DeviceManager> manager_ =
      platform::usb::DeviceManager::Create(bus_);
  diag::testing::TempFolder folder_;
  platform::usb::DeviceId last_id_ = 0;
};

// Waits (real time) until `done` holds, at most 20 s: the worker threads
// run on their own.
bool Eventually(const std::function<bool()>& done) {
  // Real time and not the fake clock, which would not move on while the test waits for the
  // threads. The condition is tested before the deadline, so one that holds at the last moment
  // still counts.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The order here is the order of all expected tables in this file: normal, advanced, upper, lower,
// special, normal-high.
std::array<Entry, 6> Entries(const ExposureTable& t) {
  return {Of(t.normal), Of(t.advanced), Of(t.upper), Of(t.lower), Of(t.special), Of(t.normal_high)};
}

TEST_F(FramePairDeviceTest, DkR600InitTakesTheCalibrationOrTheErasedDefaults) {
  struct Row {
    const char* state;
    sim::vendor_device::EepromImage image;
    bool silent;  // every calibration data read refused
    std::array<Entry, 6> table;
    int ef_width, ef_height;
  };
  // These defaults serve two rows, since a memory that cannot be read must leave the same table as
  // one that is erased.
  const std::array<Entry, 6> erased{{{420, 0}, {160, 0}, {160, 32}, {160, 8}, {140, 0}, {600, 0}}};
  const Row rows[] = {
      {"calibrated",
       sim::type5::Type5Eeprom(),
       false,
       {{{420, 0}, {160, 0}, {1024, 32}, {1024, 8}, {1023, 0}, {600, 0}}},
       355,
       825},
      {"erased", sim::vendor_device::EepromImage::Blank(), false, erased, 896, 432},
      {"silent memory keeps the defaults", sim::type5::Type5Eeprom(), true, erased, 896, 432},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.state);
    auto sim = PlugType5(row.image);
    // Must come before Open, which reads the calibration. The -1 keeps the refusal in force for
    // every read, so a retry does not get through.
    if (row.silent) sim->FailRequest(0xD7, 0, -1);
    auto device = Open<CDeviceDkR600>();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(Entries(device->Exposure()), row.table);
    // On this model the start-up copy holds the calibrated values too; the DkR550 test below shows
    // one that does not.
    EXPECT_EQ(Entries(device->StartupExposure()), row.table);
    EXPECT_EQ(Record(*device, kISGroupCompensate, "EFWidth"), row.ef_width);
    EXPECT_EQ(Record(*device, kISGroupCompensate, "EFHeight"), row.ef_height);
    // The same serial is expected in all three rows, the blank memory included, so it does not
    // depend on the calibration reads.
    EXPECT_EQ(device->SerialNumber(), "KXT-0001");
    // The device is closed before its scanner is unplugged, and the scanner must go before the
    // next row, which again opens index 0.
    device.reset();
    bus_->Unplug(last_id_);
  }
}

// The two models take less from their memory than the DkR600. On the DkR700 a blank memory leaves
// just the normal entry, 380, with the rest zero.
TEST_F(FramePairDeviceTest, DkR700AndDkR550Init) {
  {
    PlugType7(sim::vendor_device::EepromImage::Blank());
    auto device = Open<CDeviceDkR700>();
    ASSERT_NE(device, nullptr);
    const std::array<Entry, 6> t{{{380, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}};
    EXPECT_EQ(Entries(device->Exposure()), t);
    EXPECT_EQ(device->SerialNumber(), "KXT2-0001");
    EXPECT_EQ(Record(*device, kISGroupCompensate, "EFWidth"), 1240);
  }
  bus_->Unplug(last_id_);
  // Memory 96-98 = 00 C8 10 and 112-115 = 00 90 05 00.
  sim::type6::Type6Memory memory = sim::type6::Type6Memory::Calibrated(200, 0, 0x90, 5, 0);
  // The gain byte of the normal-high entry: 0x10 is 16, next to the exposure 00 C8, which is 200.
  memory.bytes[98] = 0x10;
  PlugType6(memory);
  auto device = Open<CDeviceDkR550>();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(Of(device->Exposure().normal_high), (Entry{200, 16}));
  EXPECT_EQ(Of(device->Exposure().normal), (Entry{140, 0}));
  EXPECT_EQ(device->Exposure().advanced.exposure, 80);
  // The memory's value goes into the live table alone, so the two tables differ here: 200 against
  // 320.
  EXPECT_EQ(device->StartupExposure().normal_high.exposure, 320) << "the start-up copy keeps 320";
  EXPECT_EQ(device->DecenterX(), -118);
  EXPECT_EQ(device->DecenterY(), 36);
  EXPECT_EQ(device->SerialNumber(), "QUILLONOXEL2201805 KXO2-0001");
  uint8_t b[5];
  // 170 + 5 = 175 is past the 174 bytes that ReadEeprom allows, so it gives -1. ReadRegisters
  // accepts the very same range.
  EXPECT_EQ(device->ReadEeprom(170, b, 5), -1);
  EXPECT_EQ(device->ReadRegisters(170, b, 5), 0);
  const std::string text = device->GetEepromDumpText();
  EXPECT_NE(text.find("  Normal Exposure High:\t200\r\n  Normal Gain High:\t16\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("  Compensation offset (x):\t\t00 (-123)\r\n"), std::string::npos);
}

// Works from the scanner's request log: first what the open itself sent, then, after the log is
// cleared, the light bytes caused by the commands.
TEST_F(FramePairDeviceTest, DataCollectionFrameAndLightBytes) {
  auto sim = PlugType6(sim::type6::Type6Memory::Calibrated());
  auto device = Open<CDeviceDkR550>();
  ASSERT_NE(device, nullptr);
  // The data collection read its frame with tag -1: 0xE2 on this model, no
  // settings before it.
  const auto log = sim->RequestLog();
  // Takes whichever frame request came first. 0xE1 counts only as a read, so the same code sent
  // outwards is passed over.
  const auto first_frame = std::find_if(log.begin(), log.end(), [](const auto& r) {
    return (r.request == 0xE1 && r.in) || r.request == 0xE2;
  });
  ASSERT_NE(first_frame, log.end());
  EXPECT_EQ(first_frame->request, 0xE2);
  // No settings request was sent at all, and the count below shows that the open read a single
  // frame.
  EXPECT_EQ(sim->Count(0xC0), 0u);
  EXPECT_EQ(sim->State().frames_sent, 1u);

  // Without this the light bytes of the data collection would stand in front of the ones expected
  // below.
  sim->ClearRequestLog();
  CISParamGroup group;
  group.AddWithValue<std::string>("mode", "indicated");
  EXPECT_EQ(device->Command(kISDSetBacklight, &group), 0);
  CISParamGroup normal_off;
  normal_off.AddWithValue<std::string>("mode", "normal");
  normal_off.AddWithValue<bool>("on", false);
  EXPECT_EQ(device->Command(kISDSetBacklight, &normal_off), 0);
  EXPECT_EQ(device->Command(kISDStopCapture, nullptr), 0);
  std::vector<uint8_t> bytes;
  for (const auto& r : sim->RequestLog())
    if (r.request == 0xC2) bytes.push_back(r.data.at(0));
  // Three commands give four light bytes, so a command may send more than one; the order is part
  // of the check.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 4, 0, 0})) << "indicated is 0 on this model";
  // The stop leaves both flags at the stop request although this test never started a capture.
  EXPECT_EQ(device->CaptureFlag().Get(), kISThreadStopRequest);
  EXPECT_EQ(device->ProcessorFlag().Get(), kISThreadStopRequest);
}

// Follows one table through both forms of the commands, single named values and the packed bytes
// of "EXPOSURE", and then into the settings a capture sends. The steps build on each other: the
// 500 set first is still looked for at the end.
TEST_F(FramePairDeviceTest, ExposureCommands) {
  auto sim = PlugType5(sim::type5::Type5Eeprom());
  auto device = Open<CDeviceDkR600>();
  ASSERT_NE(device, nullptr);
  CISParamGroup set;
  // Only names in the group are changed; the normal exposure read below is still the calibrated
  // 420.
  set.AddWithValue<int>("advanced_exp", 500);
  EXPECT_EQ(device->Command(static_cast<kISDCommand>(103), &set), 0);
  EXPECT_EQ(device->Exposure().advanced.exposure, 500);
  CISParamGroup get;
  // The values here are placeholders that the command overwrites. Starting from 0 and 77 shows
  // which one was filled in and which was left alone.
  get.AddWithValue<int>("normal_exp", 0);
  get.AddWithValue<int>("lower_exp", 77);
  EXPECT_EQ(device->Command(static_cast<kISDCommand>(104), &get), 0);
  EXPECT_EQ(get.Find<int>("normal_exp")->Value<int>(), 420);
  EXPECT_EQ(get.Find<int>("lower_exp")->Value<int>(), 77) << "no record for the lower entry";
  // "EXPOSURE" both ways.
  std::array<uint8_t, 24> table{};
  CISParamGroup out;
  out.AddWithValue<void*>("EXPOSURE", table.data());
  EXPECT_EQ(device->Command(static_cast<kISDCommand>(104), &out), 0);
  EXPECT_EQ(table[4], 500 & 0xFF);
  EXPECT_EQ(table[5], 500 >> 8);
  // The group holds a pointer to this array, so the change is seen without setting the parameter
  // again. The other bytes go back as they were read, which keeps the advanced exposure at 500.
  table[0] = 0x34, table[1] = 0x12;
  EXPECT_EQ(device->Command(static_cast<kISDCommand>(103), &out), 0);
  EXPECT_EQ(device->Exposure().normal.exposure, 0x1234);
  // The next odd frame's settings carry the advanced exposure in bytes 3-4.
  CISFrameStream stream;
  // The counter picks the entry for the next frame, and an odd count takes the advanced one.
  device->SetFrameCounter(1);
  ASSERT_EQ(device->Capture(&stream, nullptr), 0);
  ASSERT_TRUE(sim->State().settings);
  EXPECT_EQ((*sim->State().settings)[1].value, 500);
}

TEST_F(FramePairDeviceTest, DkR700IgnoresAllButTheNormalEntry) {
  PlugType7(sim::type7::Type7Eeprom());
  auto device = Open<CDeviceDkR700>();
  ASSERT_NE(device, nullptr);
  CISParamGroup set;
  set.AddWithValue<int>("advanced_exp", 500);
  set.AddWithValue<int>("normal_exp", 300);
  // The command still succeeds with a name the model ignores; the caller gets no sign that the
  // advanced value was dropped.
  EXPECT_EQ(device->Command(static_cast<kISDCommand>(103), &set), 0);
  EXPECT_EQ(device->Exposure().advanced.exposure, 0);
  EXPECT_EQ(device->Exposure().normal.exposure, 300);
}

// Capture is called directly, without the worker threads, so one call gives one frame in the
// stream.
TEST_F(FramePairDeviceTest, CapturesDeliverEachModelsImageAndCountFrames) {
  struct Row {
    const char* model;
    int width, height;
  };
  {
    PlugType5(sim::type5::Type5Eeprom());
    auto device = Open<CDeviceDkR600>();
    ASSERT_NE(device, nullptr);
    CISFrameStream stream;
    // The largest int. The next frame must bring the counter to 0, because adding one would
    // overflow.
    device->SetFrameCounter(0x7FFFFFFF);
    ASSERT_EQ(device->Capture(&stream, nullptr), 0);
    EXPECT_EQ(device->FrameCounter(), 0) << "wraps";
    CISImage got;
    ASSERT_EQ(stream.Pop(got), 0);
    // This model's sensor frame is 896 wide and 432 high, and the image is delivered turned on its
    // side.
    EXPECT_EQ(got.Width(), 432);
    EXPECT_EQ(got.Height(), 896);
  }
  // The DkR600 was closed at the end of its block, so index 0 is free for the type-7 scanner.
  bus_->Unplug(last_id_);
  {
    PlugType7(sim::type7::Type7Eeprom());
    auto device = Open<CDeviceDkR700>();
    ASSERT_NE(device, nullptr);
    CISFrameStream stream;
    ASSERT_EQ(device->Capture(&stream, nullptr), 0);
    CISImage got;
    ASSERT_EQ(stream.Pop(got), 0);
    // Not transposed: the chain's "trefflite" maps sample the sensor's rows.
    EXPECT_EQ(got.Width(), 1240);
    EXPECT_EQ(got.Height(), 422);
  }
}

// Transfer faults on the frame reads through the virtual bus: a fault that
// lasts fails the capture (it returns, it does not hang), one that passes
// may be retried, and once the bus is sane again the next capture delivers
// a whole frame.
TEST_F(FramePairDeviceTest, FrameReadFaultsThroughTheBusAndRecovery) {
  using platform::usb::FaultKind;
  using platform::usb::FaultRule;
  using platform::usb::RequestKind;
  const struct {
    FaultKind fault;
    int times;
    const char* why;
  } cases[] = {
      {FaultKind::kStall, 1, "one stall"},
      {FaultKind::kStall, -1, "stalls for ever"},
      {FaultKind::kTimeout, 1, "one timeout"},
      {FaultKind::kTimeout, -1, "times out for ever"},
      {FaultKind::kShortTransfer, 1, "one short read"},
      {FaultKind::kShortTransfer, -1, "short for ever"},
      {FaultKind::kIoError, -1, "I/O errors"},
      {FaultKind::kHalt, 1, "a halted endpoint"},
  };
  PlugType5(sim::type5::Type5Eeprom());
  auto device = Open<CDeviceDkR600>();
  ASSERT_NE(device, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FaultRule rule;
    // Limited to bulk reads, so the control requests around a frame still work and the fault falls
    // on the frame data.
    rule.kind = RequestKind::kBulkIn;
    rule.fault = c.fault;
    rule.times = c.times;
    rule.short_length = 100;
    bus_->InjectFault(last_id_, rule);
    CISFrameStream stream;
    // Kept and not asserted, because a fault that passes may end either way: retried with success
    // or reported as an error. What is not allowed is a success without a whole frame.
    const int faulty = device->Capture(&stream, nullptr);
    if (c.times < 0) {
      EXPECT_NE(faulty, 0) << "a fault that lasts fails the capture";
    }
    CISImage got;
    if (faulty == 0) {
      ASSERT_EQ(stream.Pop(got), 0);
      EXPECT_EQ(got.Width(), 432) << "a recovered capture delivers a whole frame";
    }
    // Needed for the lasting faults, which would otherwise also hit the next capture and the later
    // cases.
    bus_->ClearFaults();
    // A fresh stream, so that a frame left from the faulty capture cannot be taken for the new
    // one.
    CISFrameStream after;
    ASSERT_EQ(device->Capture(&after, nullptr), 0) << "captures again once the bus is sane";
    ASSERT_EQ(after.Pop(got), 0);
    EXPECT_EQ(got.Width(), 432);
    EXPECT_EQ(got.Height(), 896);
  }
}

// Unplugged while its capture worker runs: the worker ends by itself, the
// stop and the close return, and nothing is read from the vanished device.
TEST_F(FramePairDeviceTest, UnplugMidCaptureEndsTheWorker) {
  auto scanner = PlugType5(sim::type5::Type5Eeprom());
  auto device = Open<CDeviceDkR600>();
  ASSERT_NE(device, nullptr);
  // Unlike the tests above, this one runs the real worker threads, so it has to wait for their
  // effects and cannot check at once.
  ASSERT_EQ(device->Command(kISDStartCapture, nullptr), 0);
  CISImage got;
  CISParamGroup get;
  // The command writes its image through this pointer, so `got` must live as long as the group is
  // used.
  get.AddWithValue<void*>("container", &got);
  // The first frame through the chain shows the worker runs.
  ASSERT_TRUE(Eventually([&] { return device->Command(kISDGetSingleImage, &get) == 0; }));
  bus_->Unplug(last_id_);
  // The result is not used here, as the next line checks the flag itself and reports its actual
  // value on a failure.
  Eventually([&] { return device->CaptureFlag().Get() == kISThreadFinished; });
  EXPECT_EQ(device->CaptureFlag().Get(), kISThreadFinished) << "the worker ended by itself";
  // Stopping after the worker has already finished must count as success, and Close must then
  // return with the scanner gone.
  EXPECT_EQ(device->Command(kISDStopCapture, nullptr), 0);
  device->Close();
}

// Calls the setup step directly, twice, as two starts would.
TEST_F(FramePairDeviceTest, SecondStartKeepsTheFunctionsAndRefreshesTheirRecords) {
  PlugType5(sim::type5::Type5Eeprom());
  auto device = Open<CDeviceDkR600>();
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(device->SetupProcessing(&device->Processor()));
  const std::vector<uint32_t> order = device->Processor().Order();
  EXPECT_EQ(order.size(), 3u);
  // Spoils one record on purpose. If the second setup left records alone, the 1 would still be
  // there; 600 is the calibrated normal-high exposure, so its return proves the refresh.
  device->Processor().GetFunctionEntry(kISGroupAutoCapture)->params.Set<int>("exp_normalhigh", 1);
  ASSERT_TRUE(device->SetupProcessing(&device->Processor()));
  // Same functions in the same order, so nothing was added a second time.
  EXPECT_EQ(device->Processor().Order(), order) << "the first start's functions stay";
  EXPECT_EQ(Record(*device, kISGroupAutoCapture, "exp_normalhigh"), 600);
  // A null processor is refused with false.
  EXPECT_FALSE(device->SetupProcessing(nullptr));
}

}  // namespace
}  // namespace diag

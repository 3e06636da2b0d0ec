// The type-3 model on the virtual camera module (fake clock): what opening
// reads from the EEPROM, the brightness formula, exposure tuning and the
// generation-2 pressure rule, and operations without a device.
#include "sensor/type3/velmora_sensor3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/fault_rule.h"
#include "platform/usb/simulated_bus.h"
#include "sensor/type3/pressure_check.h"
#include "sim/camera_module/camera_module_device.h"
#include "sim/camera_module/test_print.h"

namespace sensor::type3 {
namespace {

using sim::camera_module::CameraModuleDevice;
using sim::camera_module::CameraModuleOptions;
using sim::vendor_device::EepromImage;
using Patch = EepromImage::Patch;

std::vector<uint8_t> Le16s(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
  return out;
}

std::vector<uint8_t> Le32s(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> out;
  for (uint32_t v : values) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
  }
  return out;
}

// A calibrated generation-1 device: default points at 40, base at 74, unit
// scales, no references.
std::vector<Patch> CalibratedPatches(int base = 72) {
  return {{4, {0, 0, 0x10, 0}},
          {40, Le16s({110, 38, 540, 38, 110, 413, 540, 413})},
          {72, {0, 0, static_cast<uint8_t>(base), 0}},
          {79, {1}},
          {80, Le32s({65536, 65536})},
          {88, {0, 0, 0, 0}}};
}

EepromImage Image(std::vector<Patch> patches) {
  EepromImage image = EepromImage::Blank();
  for (const Patch& p : patches) image.Program(p.address, p.bytes);
  return image;
}

class Type3ModelTest : public ::testing::Test {
 protected:
  void Plug(CameraModuleOptions o) {
    std::vector<sim::fingerprint::Impression> prints;
    prints.push_back(sim::camera_module::StripedPrint(kImageWidth, kImageHeight));
    device_ = std::make_shared<CameraModuleDevice>(std::move(prints), std::move(o));
    device_id_ = bus_->Plug(device_);
  }
  std::unique_ptr<CVelmoraSensor3> Open() {
    auto sensor = std::make_unique<CVelmoraSensor3>(0, nullptr, manager_, clock_);
    sensor->SetTimeout(2000);
    return sensor;
  }
  // The model's own options with its calibration in the EEPROM.
  static CameraModuleOptions Calibrated() {
    CameraModuleOptions o = sim::camera_module::Type3Options();
    o.eeprom = Image(CalibratedPatches(90));
    return o;
  }
  // For tests of what opening reads: a print painted through a plain crop,
  // which the module sets up far faster than the model's own maps.
  static CameraModuleOptions Unpainted() {
    CameraModuleOptions o = sim::camera_module::Type3Options();
    o.geometry = std::make_shared<sim::vendor_device::AffineOutputToRaw>(
        kImageWidth, kImageHeight, sim::vendor_device::Point{1, 1},
        sim::vendor_device::Point{190, 70});
    return o;
  }
  std::unique_ptr<CVelmoraSensor3> Open(std::vector<Patch> patches, uint8_t link_speed = 1) {
    CameraModuleOptions o = Unpainted();
    o.eeprom = Image(std::move(patches));
    o.link_speed = link_speed;
    Plug(std::move(o));
    return Open();
  }
  // The exposure last sent through registers 4, 16 and 7.
  int SentExposure() const {
    int r4 = 0, r16 = 0, r7 = 0;
    for (const auto& w : device_->Snapshot().register_log) {
      if (w.address == 4) r4 = w.value;
      if (w.address == 16) r16 = w.value;
      if (w.address == 7) r7 = w.value;
    }
    return (r7 << 10) | (r16 << 2) | r4;
  }

  platform::FakeClock clock_;
  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(clock_);
  std::shared_ptr<platform::usb::DeviceManager> manager_ =
      platform::usb::DeviceManager::Create(bus_);
  std::shared_ptr<CameraModuleDevice> device_;
  platform::usb::DeviceId device_id_ = 0;
};

// A calibrated generation-2 device (sub-generation 0).
std::vector<Patch> SecondGenerationPatches() {
  std::vector<Patch> patches = CalibratedPatches(90);
  patches[0] = {4, {0, 0, 0x20, 0}};
  patches.push_back({8, {0}});
  return patches;
}

TEST_F(Type3ModelTest, BrightnessFollowsTheExposureBase) {
  struct Case {
    int base;
    uint8_t link_speed;
    int brightness, result, exposure, sent;
  } cases[] = {
      {72, 1, 100, 1, 144, 144}, {72, 0, 100, 1, 144, 20},   {72, 1, 0, 1, 72, 72},
      {72, 1, 255, 1, 252, 252}, {72, 1, 256, 0, 144, 144},  {72, 1, -1, 0, 144, 144},
      {10, 1, 100, 1, 44, 44},   {250, 1, 100, 1, 144, 144},  // out of 10..200: 72
  };
  for (const Case& c : cases) {
    auto sensor = Open(CalibratedPatches(c.base), c.link_speed);
    ASSERT_EQ(sensor->open_index(), 0);
    EXPECT_EQ(sensor->SetBrightness(c.brightness), c.result) << c.brightness;
    EXPECT_EQ(sensor->exposure(), c.exposure) << c.base << " " << c.brightness;
    EXPECT_EQ(SentExposure(), c.sent) << c.base << " " << c.brightness;
    sensor.reset();
    bus_ = std::make_shared<platform::usb::SimulatedBus>(clock_);
    manager_ = platform::usb::DeviceManager::Create(bus_);
  }
}

TEST_F(Type3ModelTest, GenerationAndGeometryFromTheEeprom) {
  struct Case {
    std::vector<uint8_t> at4;
    uint8_t at8;
    int generation, sub_generation, centre_x;
  } cases[] = {
      {{0, 0, 0x10, 0}, 0x01, 1, 0, 325}, {{0, 0, 0x20, 0}, 0x01, 2, 1, 336},
      {{0, 0, 0x20, 0}, 0x10, 2, 2, 336}, {{0, 0, 0x20, 0}, 0x05, 2, 0, 325},
      {{1, 2, 3, 4}, 0x01, 1, 0, 325},
  };
  for (const Case& c : cases) {
    std::vector<Patch> patches = CalibratedPatches();
    patches[0] = {4, c.at4};
    patches.push_back({8, {c.at8}});
    patches.push_back({96, Le16s({159, 73, 509, 73, 117, 438, 555, 438})});
    auto sensor = Open(patches);
    EXPECT_EQ(sensor->generation(), c.generation);
    EXPECT_EQ(sensor->sub_generation(), c.sub_generation);
    EXPECT_EQ(sensor->geometry().centre_x, c.centre_x);
    sensor.reset();
    bus_ = std::make_shared<platform::usb::SimulatedBus>(clock_);
    manager_ = platform::usb::DeviceManager::Create(bus_);
  }
}

// What opening reads from a device answering nonsense must not stay with the
// object: a link-speed answer other than 0 or 1 (which would fail every frame
// read) refuses the open; calibration points off the frame or out of order
// (nonsense, or a record never written) keep the generation's default points
// at address 40 and refuse the open at 96, as an unreadable record does.
TEST_F(Type3ModelTest, NonsenseReadWhileOpeningIsRefusedOrReplaced) {
  const CalibrationPoints defaults = GeometrySettingsFor(0).points;
  const std::vector<uint8_t> unwritten(32, 0xFF);
  struct Case {
    uint8_t link;
    int sub_generation;
    std::vector<uint8_t> record;  // at 40 (sub-generation 0) or 96 (1)
    bool opens;
    CalibrationPoints points;
    const char* reason;
  } cases[] = {
      {2, 0, Le16s({110, 38, 540, 38, 110, 413, 540, 413}), false, {}, "link answer 2"},
      {0,
       0,
       Le16s({100, 30, 530, 30, 100, 400, 530, 400}),
       true,
       {100, 30, 530, 30, 100, 400, 530, 400},
       "a plausible record is taken"},
      {1, 0, unwritten, true, defaults, "an unwritten record at 40"},
      {1, 0, Le16s({540, 38, 110, 38, 540, 413, 110, 413}), true, defaults, "P1 right of P2 at 40"},
      {1, 0, Le16s({110, 38, 540, 38, 110, 413, 700, 413}), true, defaults, "P4 off the frame"},
      {1, 1, unwritten, false, {}, "an unwritten record at 96"},
  };
  for (const Case& c : cases) {
    std::vector<Patch> patches = CalibratedPatches();
    if (c.sub_generation == 1) {
      patches[0] = {4, {0, 0, 0x20, 0}};
      patches.push_back({8, {0x01}});
      patches.push_back({96, c.record});
    } else {
      patches[1] = {40, c.record};
    }
    auto sensor = Open(patches, c.link);
    EXPECT_EQ(sensor->open_index() != -1, c.opens) << c.reason;
    if (c.opens) {
      EXPECT_EQ(sensor->geometry().points, c.points) << c.reason;
    }
    sensor.reset();
    bus_ = std::make_shared<platform::usb::SimulatedBus>(clock_);
    manager_ = platform::usb::DeviceManager::Create(bus_);
  }
}

TEST_F(Type3ModelTest, StatusScalesAndReferences) {
  struct Case {
    const char* name;
    std::vector<Patch> patches;
    std::array<int, 2> scales, references;
  } cases[] = {
      // Zero scales would divide the status values: they count as unread.
      {"zeroed EEPROM", {}, {65536, 65536}, {0, 0}},
      // A x 65536 passes int32 for A >= 32768.
      {"blank EEPROM", {}, {65536, 65536}, {65535, 65535}},
      {"variant 2", {{79, {2}}, {80, Le32s({65536, 65536})}}, {76478, 76478}, {0, 0}},
      {"variant 3", {{79, {3}}, {80, Le32s({65536, 131072})}}, {69605, 139210}, {0, 0}},
      {"swapped with references",
       {{79, {1}}, {80, Le32s({1000, 2000})}, {88, Le16s({300, 400})}},
       {2000, 1000},
       {19660, 13107}},
  };
  for (Case& c : cases) {
    CameraModuleOptions o = Unpainted();
    if (std::string(c.name) == "zeroed EEPROM") {
      o.eeprom = EepromImage::Zeroed();
    } else if (std::string(c.name) == "blank EEPROM") {
      o.eeprom = EepromImage::Blank();
    } else {
      std::vector<Patch> patches = CalibratedPatches();
      patches.insert(patches.end(), c.patches.begin(), c.patches.end());
      o.eeprom = Image(patches);
    }
    Plug(std::move(o));
    auto sensor = Open();
    EXPECT_EQ(sensor->open_index(), 0) << c.name;
    EXPECT_EQ(sensor->generation(), 1) << c.name;
    EXPECT_EQ(sensor->status_scales(), c.scales) << c.name;
    EXPECT_EQ(sensor->status_references(), c.references) << c.name;
    EXPECT_EQ(sensor->exposure_base(), 72) << c.name;
    sensor.reset();
    bus_ = std::make_shared<platform::usb::SimulatedBus>(clock_);
    manager_ = platform::usb::DeviceManager::Create(bus_);
  }
}

TEST_F(Type3ModelTest, WithoutADeviceEverythingRefuses) {
  auto sensor = Open();
  EXPECT_EQ(sensor->open_index(), -1);
  EXPECT_EQ(sensor->device_index(), -1);
  uint8_t* image = nullptr;
  int w = 0, h = 0;
  std::vector<uint8_t> raw(kRawBytes);
  char serial[32];
  uint8_t info[2] = {};
  EXPECT_EQ(sensor->StartStreaming(), 0);
  EXPECT_EQ(sensor->CaptureImage(&image, &w, &h), 0);
  EXPECT_EQ(sensor->CaptureRawFrame(raw.data(), &w, &h), 0);
  EXPECT_EQ(sensor->IsFingerOn(), 0);
  EXPECT_EQ(sensor->ReadSerial(serial, 32), 0);
  EXPECT_EQ(sensor->ReadDeviceInfo(info, 2), 0);
  EXPECT_EQ(sensor->WriteDeviceInfo(info, 2), 0);
  EXPECT_STREQ(sensor->GetModelName(), "Quillon Oxel");
  EXPECT_STREQ(sensor->GetModelCode(), "KXO");
}

TEST_F(Type3ModelTest, DeviceMemoryResultsFollowTheTransfers) {
  auto sensor = Open(CalibratedPatches());
  char serial[32] = {};
  uint8_t block[32] = {'T', 'Q'};
  EXPECT_EQ(sensor->WriteIdBlock(block), 1);
  EXPECT_EQ(sensor->ReadSerial(serial, 32), 1);
  EXPECT_EQ(serial[0], 'T');
  uint8_t info[2] = {7, 9};
  EXPECT_EQ(sensor->WriteDeviceInfo(info, 2), 1);
  bus_->Unplug(1);
  EXPECT_EQ(sensor->ReadSerial(serial, 32), 0);
  EXPECT_EQ(sensor->WriteIdBlock(block), 0);
  EXPECT_EQ(sensor->WriteDeviceInfo(info, 2), 0);
}

TEST_F(Type3ModelTest, TuningStoresTheBaseOnceAndAReopenedDeviceSkipsIt) {
  auto sensor = Open(CalibratedPatches(30));
  for (int i = 0; i < 60 && !sensor->calibration_done(); ++i) {
    ASSERT_EQ(sensor->StartStreaming(), 1);
    sensor->StopStreaming(1);
  }
  ASSERT_TRUE(sensor->calibration_done())
      << sensor->exposure_base() << " level " << sensor->background_level();
  const auto state = device_->Snapshot();
  EXPECT_EQ(state.eeprom[34], 2);
  EXPECT_EQ(state.eeprom[35], 2);
  EXPECT_EQ(state.eeprom[74], sensor->exposure_base());
  const size_t writes = state.eeprom_writes;
  EXPECT_GT(writes, 0u);
  for (int i = 0; i < 3; ++i) {
    sensor->StartStreaming();
    sensor->StopStreaming(1);
  }
  EXPECT_EQ(device_->Snapshot().eeprom_writes, writes);

  const int tuned = sensor->exposure_base();
  sensor.reset();
  auto again = Open();
  EXPECT_EQ(again->exposure_base(), tuned);
  again->StartStreaming();
  again->StopStreaming(1);
  EXPECT_TRUE(again->calibration_done());
  EXPECT_EQ(device_->Snapshot().eeprom_writes, writes);
}

TEST_F(Type3ModelTest, CaptureTakesASettledFingerOnGenerationOne) {
  CameraModuleOptions o = Calibrated();
  Plug(std::move(o));
  auto sensor = Open();
  uint8_t* image = nullptr;
  int w = 0, h = 0;
  ASSERT_EQ(sensor->CaptureImage(&image, &w, &h), 1);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(w, kImageWidth);
  EXPECT_EQ(h, kImageHeight);
  // The stretched print: dark ridges and white valleys in the middle.
  int dark = 0, light = 0;
  for (int y = 100; y < 240; ++y) {
    for (int x = 60; x < 200; ++x) {
      dark += image[y * kImageWidth + x] < 100;
      // Taken as soon as the finger settles (within a few frames of its
      // press): the valleys are light, not yet the white of a finger that
      // kept brightening for seconds.
      light += image[y * kImageWidth + x] > 180;
    }
  }
  EXPECT_GT(dark, 2000);
  EXPECT_GT(light, 2000);
  EXPECT_GE(sensor->background_level(), 150);
}

// A frozen sensor keeps sending the last image after the finger lifted: no
// capture hands that image out again (the previous person's print at an
// enrolment); each looks until its timeout and ends without an image.
TEST_F(Type3ModelTest, AFrozenSensorGivesNoCaptureOfTheLastImage) {
  CameraModuleOptions o = Calibrated();
  Plug(std::move(o));
  auto sensor = Open();
  uint8_t* image = nullptr;
  int w = 0, h = 0;
  ASSERT_EQ(sensor->CaptureImage(&image, &w, &h), 1);
  const std::vector<uint8_t> first(image, image + kImageWidth * kImageHeight);

  device_->FreezeSensor(true);
  device_->SetScript(sim::vendor_device::PresenceScript().Empty(1));
  for (int k = 1; k <= 3; ++k) {
    image = nullptr;
    const platform::Millis start = clock_.NowMs();
    const int result = sensor->CaptureImage(&image, &w, &h);
    EXPECT_EQ(result, 0) << "capture " << k << " handed out "
                         << (image != nullptr && std::equal(first.begin(), first.end(), image)
                                 ? "the previous capture's image"
                                 : "an image");
    EXPECT_GE(clock_.NowMs() - start, 2000) << "capture " << k << " ends at its timeout";
  }
}

TEST_F(Type3ModelTest, GenerationTwoRefusesFramesWithoutAPressureChange) {
  std::vector<Patch> patches = CalibratedPatches(90);
  patches[0] = {4, {0, 0, 0x20, 0}};
  patches.push_back({8, {0}});
  CameraModuleOptions o = sim::camera_module::Type3Options();
  o.eeprom = Image(patches);
  // Third and sixth values below 450 and never changing with the finger.
  o.status_values = {0x0010, 0x0020, 0x0100, 0, 0, 0x0120};
  o.status_press_rise = std::array<uint16_t, 2>{0, 0};
  Plug(std::move(o));
  auto sensor = Open();
  sensor->SetTimeout(800);
  ASSERT_EQ(sensor->generation(), 2);
  uint8_t* image = nullptr;
  EXPECT_EQ(sensor->CaptureImage(&image, nullptr, nullptr), 0);
  EXPECT_EQ(sensor->status_baseline(), (std::array<int, 2>{0x100, 0x120}));
}

TEST_F(Type3ModelTest, GenerationTwoTakesTheFrameOnceThePressureRises) {
  struct Case {
    uint16_t rise;
    int result;
  } cases[] = {{29, 0}, {30, 1}};
  for (const Case& c : cases) {
    std::vector<Patch> patches = CalibratedPatches(90);
    patches[0] = {4, {0, 0, 0x20, 0}};
    patches.push_back({8, {0}});
    CameraModuleOptions o = sim::camera_module::Type3Options();
    o.eeprom = Image(patches);
    o.status_values = {0x0010, 0x0020, 0x0100, 0, 0, 0x0120};
    o.status_press_rise = std::array<uint16_t, 2>{0, c.rise};
    Plug(std::move(o));
    auto sensor = Open();
    sensor->SetTimeout(3000);
    uint8_t* image = nullptr;
    EXPECT_EQ(sensor->CaptureImage(&image, nullptr, nullptr), c.result) << c.rise;
    sensor.reset();
    bus_ = std::make_shared<platform::usb::SimulatedBus>(clock_);
    manager_ = platform::usb::DeviceManager::Create(bus_);
  }
}

// A module whose status read fails: every stable read gives up after 200
// ms with zeros, so no pressure change is ever seen and a generation-2
// capture never takes a frame; it ends at the timeout, not in a hang.
TEST_F(Type3ModelTest, FailingStatusReadsEndAfter200Ms) {
  CameraModuleOptions o = sim::camera_module::Type3Options();
  o.eeprom = Image(SecondGenerationPatches());
  o.status_fails = true;
  Plug(std::move(o));
  auto sensor = Open();
  ASSERT_EQ(sensor->generation(), 2);
  const uint64_t start = clock_.NowMs();
  EXPECT_EQ(sensor->StableStatus(4094), (std::array<int, 2>{0, 0}));
  EXPECT_GE(clock_.NowMs() - start, CVelmoraSensor3::kStatusLimitMs);
  EXPECT_LT(clock_.NowMs() - start, CVelmoraSensor3::kStatusLimitMs + 50);
  sensor->SetTimeout(700);
  uint8_t* image = nullptr;
  EXPECT_EQ(sensor->CaptureImage(&image, nullptr, nullptr), 0);
  EXPECT_EQ(sensor->status_baseline(), (std::array<int, 2>{0, 0}));

  // Readings that come back: the finger, lifted and placed anew, rises and
  // is taken.
  device_->SetStatusFailing(false);
  device_->SetScript(CameraModuleOptions().script);
  sensor->SetTimeout(3000);
  EXPECT_EQ(sensor->CaptureImage(&image, nullptr, nullptr), 1);
  EXPECT_EQ(sensor->status_baseline(), (std::array<int, 2>{0x100, 0x120}));
}

// Three failed reads in a row end a capture; one or two (a short frame, a
// transfer that times out) in the middle of it must not: the capture goes on
// and still delivers the finger.
TEST_F(Type3ModelTest, OneOrTwoFailedFrameReadsStillGiveAnImage) {
  using platform::usb::FaultKind;
  using platform::usb::FaultRule;
  struct Case {
    FaultKind fault;
    int times;
  } cases[] = {{FaultKind::kShortTransfer, 1},
               {FaultKind::kShortTransfer, 2},
               {FaultKind::kTimeout, 1},
               {FaultKind::kTimeout, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.fault) << " x" << c.times);
    CameraModuleOptions o = Calibrated();
    Plug(std::move(o));
    auto sensor = Open();
    sensor->SetTimeout(30000);  // longer than the transfers' own timeouts
    FaultRule rule = FaultRule::OnBulk(sim::camera_module::kFrameEndpoint, c.fault);
    rule.short_length = 1000;
    rule.skip = 4;  // a few frames into the capture
    rule.times = c.times;
    bus_->InjectFault(device_id_, rule);
    uint8_t* image = nullptr;
    EXPECT_EQ(sensor->CaptureImage(&image, nullptr, nullptr), 1);
    EXPECT_NE(image, nullptr);
    sensor.reset();
    bus_->Unplug(device_id_);
  }
}

// The module goes away in the middle of a capture without a timeout: the
// failed frame reads end it instead of spinning forever.
TEST_F(Type3ModelTest, UnplugInTheMiddleOfACaptureEndsIt) {
  CameraModuleOptions o = Calibrated();
  o.script = sim::vendor_device::PresenceScript().Empty(1000000);
  Plug(std::move(o));
  auto sensor = Open();
  sensor->SetTimeout(0);
  auto unplug = platform::usb::FaultRule::OnBulk(sim::camera_module::kFrameEndpoint,
                                                 platform::usb::FaultKind::kDisconnect);
  unplug.skip = 6;
  bus_->InjectFault(device_id_, unplug);
  uint8_t* image = nullptr;
  EXPECT_EQ(sensor->CaptureImage(&image, nullptr, nullptr), 0);
  EXPECT_EQ(image, nullptr);
}

TEST_F(Type3ModelTest, FingerAlreadyOnTheSensorAtStart) {
  CameraModuleOptions o = Calibrated();
  o.script = sim::vendor_device::PresenceScript().Press(2).Hold(100000);
  Plug(std::move(o));
  auto sensor = Open();
  sensor->SetOption205(1);
  uint8_t* image = nullptr;
  EXPECT_EQ(sensor->CaptureImage(&image, nullptr, nullptr), -1);
  // Without the finger-on check the background is estimated and the
  // capture goes on.
  sensor->SetOption205(0);
  EXPECT_EQ(sensor->CaptureImage(&image, nullptr, nullptr), 1);
  EXPECT_EQ(sensor->background_level(), 210);
  // A resting finger: 30 frames, then 0 with the last raw frame copied.
  std::vector<uint8_t> raw(kRawBytes, 0);
  int w = 0, h = 0;
  EXPECT_EQ(sensor->CaptureRawFrame(raw.data(), &w, &h), 0);
  EXPECT_EQ(w, kRawWidth);
  EXPECT_EQ(h, kRawHeight);
  EXPECT_GT(*std::max_element(raw.begin(), raw.end()), 100);
  EXPECT_EQ(sensor->IsFingerOn(), 1);
}

TEST(PressureCheck, RampAndVerdicts) {
  struct RampCase {
    int e, expected;
  } ramps[] = {{219, 295}, {220, 295}, {285, 323}, {349, 350}, {350, 350}, {1000, 350}};
  for (const RampCase& r : ramps) EXPECT_EQ(Ramp(295, 350, 220, 350, r.e), r.expected) << r.e;

  // mass 0: f = 295; a = dy x 128 / 295.
  EXPECT_EQ(PressureCheck(0, 0, 0, 200, 280), -1);
  EXPECT_EQ(PressureCheck(300, 300, 0, 200, 280), 0);      // 130 + 130 = 260
  EXPECT_EQ(PressureCheck(400, 300, 0, 200, 280), 1);      // 173 + 130 = 303 > 280
  EXPECT_EQ(PressureCheck(500, 0, 0, 200, 280), 1);        // 216 alone passes low
  EXPECT_EQ(PressureCheck(350, 350, 700, 200, 280), 0);    // f = 350: 128 + 128
  EXPECT_EQ(PressureCheck(0, 0, 0, 0, 0), 0);              // level 0 bounds
  EXPECT_EQ(PressureCheck(INT32_MAX, 0, 0, 200, 280), 1);  // no overflow
}

}  // namespace
}  // namespace sensor::type3

// The virtual camera module through the plain dispatcher, as a model's
// transport sees it: requests of each personality, raw layouts and
// trailers, the scene's light and the capture sessions, and the geometry
// mappings it paints through.
#include "sim/camera_module/camera_module_device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "sim/camera_module/camera_module_geometry.h"
#include "sim/camera_module/test_print.h"
#include "sim/registry/simulator_registry.h"
#include "transport/dk_usmart_usb.h"

namespace sim::camera_module {
namespace {

using vendor_device::FrameTrailer;

class CameraModuleDeviceTest : public ::testing::Test {
 protected:
  void Plug(CameraModuleOptions o) {
    const bool type3 = o.type == ModuleType::kType3;
    std::vector<sim::fingerprint::Impression> prints;
    prints.push_back(StripedPrint(type3 ? 260 : kOutputWidth, type3 ? 340 : kOutputHeight));
    device_ = std::make_shared<CameraModuleDevice>(std::move(prints), std::move(o));
    bus_->Plug(device_);
    usb_ = std::make_unique<transport::CDkUSmartUSB>(nullptr, 1, manager_);
    ASSERT_EQ(usb_->Open(0, 0), 1);
  }
  int Write(uint8_t request, std::vector<uint8_t> data) {
    return usb_->ControlWrite(request, data.data(), static_cast<int>(data.size()));
  }
  std::vector<uint8_t> Read(uint8_t request, int length) {
    std::vector<uint8_t> data(static_cast<size_t>(length));
    EXPECT_EQ(usb_->ControlRead(request, data.data(), length), 1) << std::hex << int(request);
    return data;
  }
  // One raw frame of `bytes` and its trailer from the frame pipe.
  std::vector<uint8_t> ReadFrame(int bytes, FrameTrailer* trailer) {
    std::vector<uint8_t> raw(static_cast<size_t>(bytes));
    std::array<uint8_t, 64> t{};
    EXPECT_EQ(usb_->BulkRead2(raw.data(), bytes, 1000), 1);
    EXPECT_EQ(usb_->BulkRead2(t.data(), 64, 1000), 1);
    *trailer = FrameTrailer::Decode(t);
    return raw;
  }

  platform::FakeClock clock_;
  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(clock_);
  std::shared_ptr<platform::usb::DeviceManager> manager_ =
      platform::usb::DeviceManager::Create(bus_);
  std::shared_ptr<CameraModuleDevice> device_;
  std::unique_ptr<transport::CDkUSmartUSB> usb_;
};

TEST_F(CameraModuleDeviceTest, RegistersIdentityEepromAndLinkSpeed) {
  auto o = Type3Options();
  o.model_text = "VuZ400E";
  o.link_speed = 2;
  Plug(o);
  EXPECT_EQ(Write(0xC3, {17, 99}), 1);
  EXPECT_EQ(Write(0xC4, {17}), 1);
  EXPECT_EQ(Read(0xC5, 1)[0], 99);
  EXPECT_EQ(Write(0xC4, {119}), 1);
  EXPECT_EQ(Read(0xC5, 1)[0], 0) << "not initialised";
  const auto id = Read(0xC9, 32);
  EXPECT_EQ(std::string(id.begin() + 2, id.begin() + 9), "VuZ400E");
  EXPECT_EQ(Read(0xD1, 1)[0], 2);
  EXPECT_EQ(Read(0xC7, 2), (std::vector<uint8_t>{0x01, 0x20}));
  EXPECT_EQ(Write(0xD5, {0x33, 0x44}), 1);
  EXPECT_EQ(Read(0xC7, 2), (std::vector<uint8_t>{0x33, 0x44}));
  // EEPROM: a 13-bit record, written and read back.
  EXPECT_EQ(Write(0xD8, {0xAE, 0x01, 0x00, 2, 7, 8}), 1);
  EXPECT_EQ(Write(0xD8, {0xAE, 0x01, 0x00, 2}), 1);
  EXPECT_EQ(Read(0xD9, 2), (std::vector<uint8_t>{7, 8}));
  EXPECT_EQ(Write(0xD8, {0xAF, 0, 0, 1}), 0) << "another device select stalls";
  EXPECT_EQ(Write(0xE1, {1}), 0) << "a type-4 request";
  EXPECT_EQ(Write(0xC3, {17}), 0) << "a short register write";
}

TEST_F(CameraModuleDeviceTest, Type4EepromCarriesTheCalibration) {
  Plug(Type4Options());
  std::vector<uint8_t> bytes;
  for (uint8_t address : {0, 1, 8, 9, 10, 11}) {
    EXPECT_EQ(Write(0xD8, {0xAE, 0, address, 1}), 1);
    bytes.push_back(Read(0xD9, 1)[0]);
  }
  EXPECT_EQ(bytes, (std::vector<uint8_t>{17, 5, 0x00, 0xE6, 0x01, 0x3F}));
  auto initialised = Type4Options();
  initialised.initialised = true;
  bus_->Unplug(1);
  Plug(initialised);
  EXPECT_EQ(Write(0xC4, {119}), 1);
  EXPECT_EQ(Read(0xC5, 1)[0], 2);
}

TEST_F(CameraModuleDeviceTest, RawLayoutsAndTrailers) {
  struct Case {
    CameraModuleOptions options;
    int row_bytes, first_pixel;
  };
  const Case cases[] = {{Type3Options(), 784, 72}, {Type4Options(), 656, 11}};
  for (const Case& c : cases) {
    Plug(c.options);
    EXPECT_EQ(Write(0xC2, {0}), 1);  // sensor on
    FrameTrailer trailer;
    const std::vector<uint8_t> raw = ReadFrame(c.row_bytes * 480, &trailer);
    EXPECT_EQ(trailer.name, "HV7131");
    EXPECT_EQ(trailer.counter, 0u);
    EXPECT_EQ(trailer.status, 0);
    const std::vector<uint8_t> picture = device_->LastPixels();
    for (int y : {0, 240, 479}) {
      EXPECT_EQ(raw[y * c.row_bytes + c.first_pixel - 1], 0) << "padding";
      EXPECT_EQ(raw[y * c.row_bytes + c.first_pixel + 640], 0) << "padding";
      for (int x : {0, 320, 639})
        EXPECT_EQ(raw[y * c.row_bytes + c.first_pixel + x], picture[y * 640 + x]);
    }
    // Injected trailers, then the sensor switched off.
    device_->InjectTrailer(1, "HX7131", FrameTrailer::kFrameError);
    ReadFrame(c.row_bytes * 480, &trailer);
    EXPECT_EQ(trailer.name, "HX7131");
    EXPECT_EQ(trailer.status, FrameTrailer::kFrameError);
    EXPECT_EQ(trailer.counter, 1u);
    EXPECT_EQ(Write(0xC2, {1}), 1);
    ReadFrame(c.row_bytes * 480, &trailer);
    EXPECT_EQ(trailer.status, FrameTrailer::kSensorError);
    usb_.reset();
    bus_->Unplug(bus_->Requests().back().device);
  }
}

double Mean(const std::vector<uint8_t>& v) {
  double s = 0;
  for (uint8_t x : v) s += x;
  return s / static_cast<double>(v.size());
}

TEST_F(CameraModuleDeviceTest, LightFollowsExposureAndGainAndFingersBrighten) {
  auto o = Type4Options();
  o.script = vendor_device::PresenceScript().Empty(1).Hold(100);
  Plug(o);
  EXPECT_EQ(Write(0xC2, {0}), 1);
  FrameTrailer trailer;
  ReadFrame(656 * 480, &trailer);
  const double empty = Mean(device_->LastPixels());
  EXPECT_LT(empty, 20) << "an empty platen is a dark frame";
  ReadFrame(656 * 480, &trailer);
  const double pressed = Mean(device_->LastPixels());
  ReadFrame(656 * 480, &trailer);
  const double later = Mean(device_->LastPixels());
  EXPECT_GT(pressed, empty + 20);
  EXPECT_GT(later, pressed) << "a pressing finger brightens frame by frame";
  // Exposure register 4 and gain 219 scale the light.
  EXPECT_EQ(Write(0xC3, {4, 95}), 1);
  ReadFrame(656 * 480, &trailer);
  const double half_exposure = Mean(device_->LastPixels());
  EXPECT_NEAR(half_exposure / later, 0.5, 0.08);
  EXPECT_EQ(Write(0xC3, {219, 120}), 1);
  ReadFrame(656 * 480, &trailer);
  EXPECT_NEAR(Mean(device_->LastPixels()) / later, 1.0, 0.1);
}

TEST_F(CameraModuleDeviceTest, ALiftedFingerLeavesThePlatenEmptyUntilAPrintIsPlaced) {
  auto o = Type4Options();
  o.script = vendor_device::PresenceScript().Hold(100);
  o.new_impression_each_capture = false;
  Plug(o);
  EXPECT_EQ(Write(0xC2, {0}), 1);
  FrameTrailer trailer;
  ReadFrame(656 * 480, &trailer);
  const double pressed = Mean(device_->LastPixels());
  EXPECT_GT(pressed, 40);

  device_->PlaceFinger(std::nullopt);
  for (int session = 0; session < 2; ++session) {
    for (int frame = 0; frame < 3; ++frame) {
      ReadFrame(656 * 480, &trailer);
      EXPECT_LT(Mean(device_->LastPixels()), 20) << "session " << session << ", frame " << frame;
    }
    // A new capture session does not bring the finger back.
    EXPECT_EQ(Write(0xC2, {1}), 1);
    EXPECT_EQ(Write(0xC2, {0}), 1);
  }

  // Placed again, the finger comes down as the options' script says.
  device_->PlaceFinger(StripedPrint(kOutputWidth, kOutputHeight, 13));
  ReadFrame(656 * 480, &trailer);
  EXPECT_GT(Mean(device_->LastPixels()), 40);
}

// A capture session begins with the script: the platen empty, then the
// finger comes down. A finger that came down stays on the platen when the
// host switches the sensor off and on again (a finger test between
// captures, the next capture): the new session shows it from its first
// frame. Lifted, it does not come back.
TEST_F(CameraModuleDeviceTest, AFingerRestingOnThePlatenIsThereWhenTheSensorComesOn) {
  auto o = Type4Options();
  o.script = vendor_device::PresenceScript().Empty(2).Press(2).Hold(1000);
  Plug(o);
  FrameTrailer trailer;
  auto first_frame_of_a_session = [&] {
    EXPECT_EQ(Write(0xC2, {1}), 1);  // off
    EXPECT_EQ(Write(0xC2, {0}), 1);  // on
    ReadFrame(656 * 480, &trailer);
    return Mean(device_->LastPixels());
  };
  EXPECT_LT(first_frame_of_a_session(), 20) << "the first session starts on an empty platen";
  for (int frame = 0; frame < 5; ++frame) ReadFrame(656 * 480, &trailer);
  ASSERT_GT(Mean(device_->LastPixels()), 40) << "the finger came down";
  for (int session = 0; session < 3; ++session) {
    EXPECT_GT(first_frame_of_a_session(), 40)
        << "the finger still rests there, session " << session;
  }
  device_->PlaceFinger(std::nullopt);
  EXPECT_LT(first_frame_of_a_session(), 20) << "lifted";
}

// A resting finger creeps: each frame is a little brighter than the one
// before (a model that waits for a darkening image sees it settle), by far
// less than the 1% per frame that keeps a model waiting for a steady
// brightness from ever taking the finger.
TEST_F(CameraModuleDeviceTest, ARestingFingerCreepsByLessThanHalfAPercentAFrame) {
  auto o = Type4Options();
  o.script = vendor_device::PresenceScript().Hold(1000);
  Plug(o);
  EXPECT_EQ(Write(0xC2, {0}), 1);
  FrameTrailer trailer;
  ReadFrame(656 * 480, &trailer);
  double previous = Mean(device_->LastPixels());
  for (int frame = 1; frame < 12; ++frame) {
    ReadFrame(656 * 480, &trailer);
    const double mean = Mean(device_->LastPixels());
    EXPECT_GT(mean, previous) << "frame " << frame;
    EXPECT_LT(mean - previous, 0.005 * previous) << "frame " << frame;
    previous = mean;
  }
}

TEST(CameraModuleStatus, ALiveFingersRiseFitsItsArea) {
  struct Case {
    int contact_pixels;
    uint16_t rise;
  } cases[] = {
      {0, 442},     {44000, 442},  // small fingers: reference 295
      {57000, 483},                // halfway up the reference ramp
      {70000, 525}, {88400, 525},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StatusRiseFitting(c.contact_pixels), c.rise) << c.contact_pixels;
}

// Type 3's pressure readings, its fake finger and its failing status read.
TEST_F(CameraModuleDeviceTest, Type3PressureReadingsFakeFingerAndFailingStatus) {
  auto o = Type3Options();
  o.script = vendor_device::PresenceScript().Empty(1).Hold(100);
  o.new_impression_each_capture = false;
  o.press_brightening = 0;
  // A plain crop: the module sets it up far faster than the model's maps.
  o.geometry = std::make_shared<vendor_device::AffineOutputToRaw>(
      260, 340, vendor_device::Point{1, 1}, vendor_device::Point{190, 70});
  Plug(o);
  auto status = [&] {
    const std::vector<uint8_t> b = Read(0xDB, 12);
    return std::array<int, 2>{(b[4] << 8) | b[5], (b[10] << 8) | b[11]};
  };
  auto poll = [&] {
    uint8_t byte = 0xAA;
    EXPECT_EQ(usb_->BulkRead1(&byte, 1, 100), 1);
    return byte;
  };
  EXPECT_EQ(Write(0xC2, {0}), 1);
  FrameTrailer trailer;
  ReadFrame(784 * 480, &trailer);
  EXPECT_EQ(status(), (std::array<int, 2>{0x100, 0x120})) << "empty platen: below 450";

  // The striped print touches all over: 88,400 pixels of skin.
  ReadFrame(784 * 480, &trailer);
  const double live = Mean(device_->LastPixels());
  EXPECT_EQ(status(), (std::array<int, 2>{0x100 + 525, 0x120 + 525}));
  EXPECT_NE(poll(), 0);

  device_->SetFakeFinger(true);
  ReadFrame(784 * 480, &trailer);
  EXPECT_GT(Mean(device_->LastPixels()), live + 5) << "a fake's valleys are not shaded";
  EXPECT_EQ(status(), (std::array<int, 2>{0x100 + kFakeStatusRise, 0x120 + kFakeStatusRise}));
  EXPECT_EQ(poll(), 0);

  device_->SetStatusFailing(true);
  std::array<uint8_t, 12> bytes{};
  EXPECT_NE(usb_->ControlRead(0xDB, bytes.data(), 12), 1);
  device_->SetStatusFailing(false);
  device_->SetFakeFinger(false);
  ReadFrame(784 * 480, &trailer);
  EXPECT_NEAR(Mean(device_->LastPixels()), live, 2);
  EXPECT_EQ(status()[0], 0x100 + 525);
}

// The registry's finger hook shows the placed print exactly as a module
// built with that print would, for every personality.
TEST(CameraModuleRegistry, APlacedPrintIsWhatTheModuleShows) {
  struct Case {
    const char* name;
    CameraModuleOptions (*options)();
    int width, height;
  };
  const Case cases[] = {{"type2", &Type2Options, kOutputWidth, kOutputHeight},
                        {"type3", &Type3Options, 260, 340},
                        {"type4", &Type4Options, kOutputWidth, kOutputHeight}};
  sim::registry::SimulatorRegistry registry;
  RegisterCameraModuleSimulators(registry);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sim::registry::SimulatorEntry* entry = registry.Find(c.name);
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(entry->place_finger);
    // Striped prints: a generated one would cost far more and show nothing more.
    const auto make = [&](int period) {
      CameraModuleOptions options = c.options();
      options.seed = 3;
      std::vector<sim::fingerprint::Impression> prints;
      prints.push_back(StripedPrint(c.width, c.height, period));
      return std::make_shared<CameraModuleDevice>(std::move(prints), std::move(options));
    };
    auto module = make(9);
    platform::usb::VirtualDevice& device = *module;

    const auto before = module->RenderFrame(true, 1.0, 0);
    // Placed twice: the later print replaces the earlier one.
    EXPECT_TRUE(entry->place_finger(device, StripedPrint(c.width, c.height, 7)));
    EXPECT_TRUE(entry->place_finger(device, StripedPrint(c.width, c.height, 13)));
    const auto after = module->RenderFrame(true, 1.0, 0);
    EXPECT_NE(after, before);
    EXPECT_TRUE(entry->place_finger(device, std::nullopt));
    // Made with that print, a module alone paints the same (beside a live one of its seed it
    // would paint noise of its own).
    module.reset();
    EXPECT_EQ(after, make(13)->RenderFrame(true, 1.0, 0));
  }
}

// Correlation of two pictures over their middle.
double Correlation(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0, n = 0;
  for (int y = 120; y < 360; y += 2) {
    for (int x = 160; x < 480; x += 2) {
      const double u = a[y * 640 + x], v = b[y * 640 + x];
      sa += u, sb += v, saa += u * u, sbb += v * v, sab += u * v, ++n;
    }
  }
  return (sab / n - sa / n * sb / n) /
         std::sqrt((saa / n - sa / n * sa / n) * (sbb / n - sb / n * sb / n));
}

TEST_F(CameraModuleDeviceTest, EachCaptureSessionShowsTheFingerElsewhereUnlessItStays) {
  for (bool moves : {true, false}) {
    auto o = Type2Options();
    o.new_impression_each_capture = moves;
    o.script = vendor_device::PresenceScript().Hold(100);
    Plug(o);
    std::vector<std::vector<uint8_t>> pictures;
    for (int session = 0; session < 2; ++session) {
      EXPECT_EQ(Write(0xC2, {1}), 1);
      // On the vendor-library back end the first IN pipe is list entry 2.
      std::vector<uint8_t> frame(307200 + 64);
      EXPECT_EQ(usb_->BulkRead2(frame.data(), static_cast<int>(frame.size()), 1000), 1);
      pictures.push_back(device_->LastPixels());
      EXPECT_EQ(Write(0xC2, {0}), 1);
    }
    const double r = Correlation(pictures[0], pictures[1]);
    if (moves) {
      EXPECT_LT(r, 0.5);
    } else {
      EXPECT_GT(r, 0.9);
    }
    EXPECT_EQ(device_->Snapshot().session, 2);
    usb_.reset();
    bus_->Unplug(bus_->Requests().back().device);
  }
}

TEST(CameraModuleGeometry, InversesUndoTheMappings) {
  const Type2Geometry normal(false), vuz(true);
  const Type4Geometry fixed(std::nullopt), calibrated(160.0);
  const OutputToRaw* mappings[] = {&normal, &vuz, &fixed, &calibrated};
  for (const OutputToRaw* m : mappings) {
    for (Point out : {Point{20, 30}, Point{144, 160}, Point{250, 290}}) {
      const auto back = m->OutputOf(m->RawOf(out), std::nullopt);
      ASSERT_TRUE(back.has_value()) << out.x << "," << out.y;
      EXPECT_NEAR(back->x, out.x, 1e-6);
      EXPECT_NEAR(back->y, out.y, 1e-6);
    }
  }
  // The type-2 pipeline's own numbers: output row 319 from frame row 435.
  EXPECT_NEAR(normal.RawOf({144, 319}).y, 435, 0.1);  // the pipeline truncates 435.05
  EXPECT_NEAR(normal.RawOf({144, 319}).x, 320, 1e-9);
  // The variant shows nothing outside rows 11-307 and columns 17-270.
  EXPECT_FALSE(vuz.OutputOf(vuz.RawOf({5, 100}), std::nullopt).has_value());
  // Type 4 reads odd columns of even rows.
  const Point raw = fixed.RawOf({144, 160});
  const Point half = fixed.HalfOf({144, 160});
  EXPECT_NEAR(raw.x, 2 * half.x + 1, 1e-9);
  EXPECT_NEAR(raw.y, 2 * half.y, 1e-9);
}

}  // namespace
}  // namespace sim::camera_module

// CVelmoraSensor7 without capture threads: what it reads from the virtual scanner's EEPROM at
// opening, its settings and identity slots, the closed device, model files, and the decision of
// a fake-finger capture from its two square scores.
#include "sensor/type7/velmora_sensor7.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "sensor/liveness_net/fake_finger_score.h"
#include "sensor/liveness_net/network_model_key.h"
#include "sensor/liveness_net/testing/network_model_builder.h"
#include "sensor/result_codes.h"
#include "sensor/type7/frame_geometry.h"
#include "sim/frame_pair/generated_print.h"
#include "sim/type7/type7_device.h"

namespace sensor::type7 {
namespace {

using Bytes = std::vector<uint8_t>;
using platform::usb::FaultKind;
using platform::usb::FaultRule;
using platform::usb::RequestKind;
using sim::vendor_device::EepromImage;

// The print is generated on first use and then shared by the tests of this process, since the
// static lives inside the function. Callers get a const reference and must not expect a fresh
// print for each test.
const sim::fingerprint::Impression& Print() {
  static const auto print = sim::frame_pair::GeneratedPrint(kImageWidth, kImageHeight, 3);
  return *print;
}

// A model object on a bus holding one virtual type-7 scanner (or none).
class SensorOnBus {
 public:
  // The order in the body matters. CVelmoraSensor7 opens the device and reads its EEPROM inside
  // its own constructor, so the scanner has to be plugged in, and `before_open` has to have
  // injected its faults, before `sensor_` is made. Without a config nothing is plugged in, and the
  // hook gets a default id.
  explicit SensorOnBus(
      std::optional<sim::type7::FramePairConfig> config,
      std::function<void(platform::usb::SimulatedBus&, platform::usb::DeviceId)> before_open = {}) {
    if (config) {
      device_ = std::make_shared<sim::type7::Type7Device>(Print(), std::move(*config),
                                                          platform::SystemClock());
      id_ = bus_->Plug(device_);
    }
    if (before_open) before_open(*bus_, id_);
    auto transport = std::make_unique<transport::CDkU700>(
        nullptr, platform::usb::DeviceManager::Create(bus_), platform::SystemClock());
    // The raw pointer is taken before the move, because the sensor owns the transport from the
    // next statement on. It serves the tests for reading the settings the sensor sent down, and is
    // valid only as long as `sensor_` lives.
    transport_ = transport.get();
    sensor_ = std::make_unique<CVelmoraSensor7>(0, std::move(transport));
  }

  CVelmoraSensor7& sensor() { return *sensor_; }
  transport::CDkU700& transport() { return *transport_; }
  // Only for an object built with a config: without one `device_` is null and must not be
  // dereferenced.
  sim::type7::Type7Device& device() { return *device_; }
  platform::usb::SimulatedBus& bus() { return *bus_; }
  platform::usb::DeviceId id() const { return id_; }

 private:
  // Declared first, so the bus exists before the constructor body plugs a device into it. Members
  // go in reverse order, so the sensor is destroyed before the device and this reference to the
  // bus are released.
  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  std::shared_ptr<sim::type7::Type7Device> device_;
  platform::usb::DeviceId id_{};
  transport::CDkU700* transport_ = nullptr;
  std::unique_ptr<CVelmoraSensor7> sensor_;
};

// Control request `request` stalls once, after `skip` that pass.
FaultRule ControlStall(uint8_t request, int skip) {
  FaultRule rule;
  rule.kind = RequestKind::kControl;
  rule.request = request;
  rule.fault = FaultKind::kStall;
  // Counts the matching requests let through before the fault: 0 stalls the very next one, 4
  // stalls the fifth.
  rule.skip = skip;
  return rule;
}

// Starts from the standard type-7 configuration and replaces the EEPROM alone, so a difference
// between two cases can only come from the EEPROM contents.
sim::type7::FramePairConfig ConfigWith(EepromImage eeprom) {
  sim::type7::FramePairConfig config = sim::type7::Type7Config();
  config.eeprom = std::move(eeprom);
  return config;
}

// ---------------------------------------------------------------------------------------------
// Opening

TEST(Type7OpenTest, CalibrationReadAtOpening) {
  // The x and y values differ in each pair, so a swap of the two axes would show, and the negative
  // x offset checks that the sign survives the reading. The exposure is stored less 100: 300 in
  // the EEPROM has to arrive at the transport as 400.
  sim::type7::Type7Calibration written;
  written.origin_x = 140;
  written.origin_y = 170;
  written.exposure_less_100 = 300;
  written.offset_x = -10;
  written.offset_y = 13;
  written.scale_x = 320;
  written.scale_y = 300;
  struct Case {
    const char* what;
    EepromImage eeprom;
    int origin_x, origin_y, exposure, offset_x, offset_y;
    float scale_x, scale_y;
  } cases[] = {
      {"calibrated", sim::type7::Type7Eeprom(written), 140, 170, 400, -10, 13, 320, 300},
      {"blank (0xFF)", EepromImage::Blank(), 150, 150, 380, 0, 13, 312, 312},
      // All zero: the scales would give a constant image and count as blank; the other blocks
      // are taken as written.
      {"all zero", EepromImage::Zeroed(), 0, 0, 100, 0, 0, 312, 312},
  };
  // The loop variable is a non-const reference because each image is moved out of its case into
  // the virtual scanner.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    SensorOnBus on_bus(ConfigWith(std::move(c.eeprom)));
    CVelmoraSensor7& sensor = on_bus.sensor();
    ASSERT_EQ(sensor.open_index(), 0);
    EXPECT_EQ(sensor.device_index(), 0);
    // The origin is checked on the scanner and the exposure on the transport, because OpenDevice
    // sends them to different places: SetWindowOrigin reaches the device during opening, while the
    // exposure waits in the settings for the next settings request.
    const auto state = on_bus.device().State();
    EXPECT_EQ(state.origin_x, c.origin_x);
    EXPECT_EQ(state.origin_y, c.origin_y);
    // Follows the stored value plus 100: 300 gives 400, and the all-zero block gives 100. The
    // blank block does not go through that sum but falls back to 380.
    EXPECT_EQ(on_bus.transport().settings().reference.value, c.exposure);
    EXPECT_EQ(on_bus.transport().settings().reference.byte, 0);
    const auto& profile = sensor.pipeline().processor().profile();
    // These values reach the processor through the setters OpenDevice calls after the last EEPROM
    // read, before it rebuilds the remap tables.
    EXPECT_EQ(profile.offset_x, c.offset_x);
    EXPECT_EQ(profile.offset_y, c.offset_y);
    EXPECT_EQ(profile.scale_x, c.scale_x);
    EXPECT_EQ(profile.scale_y, c.scale_y);
    // The output size must be the same in all three cases: calibration changes how the image is
    // mapped, not how large the result is.
    int width = 0, height = 0;
    sensor.pipeline().processor().GetOutputSize(&width, &height);
    EXPECT_EQ(width, kWarpWidth);
    EXPECT_EQ(height, kWarpHeight);
  }
}

// The EEPROM blocks are read in the order 4, 48, 52, 160, 96 (address byte 2 of each 0xD6).
TEST(Type7OpenTest, ReadsTheBlocksInOrder) {
  // No test call is needed after construction, since the constructor's opening already produced
  // the requests that the bus recorded.
  SensorOnBus on_bus(sim::type7::Type7Config());
  std::vector<int> addresses;
  for (const auto& r : on_bus.bus().Requests())
    if (r.kind == RequestKind::kControl && r.setup.request == 0xD6 && r.data.size() == 4)
      addresses.push_back(r.data[2]);
  // Has to be an ASSERT: the next statement forms an iterator five elements in, which would be out
  // of range on a shorter list. Reads after the first five are ignored.
  ASSERT_GE(addresses.size(), 5u);
  EXPECT_EQ(std::vector<int>(addresses.begin(), addresses.begin() + 5),
            (std::vector<int>{4, 48, 52, 160, 96}));
}

TEST(Type7OpenTest, AFailedScaleReadIsBlank) {
  // The fifth EEPROM read (address 96) stalls.
  SensorOnBus on_bus(sim::type7::Type7Config(),
                     [](platform::usb::SimulatedBus& bus, platform::usb::DeviceId id) {
                       // With four 0xD7 requests let through, the blocks at 4, 48, 52 and 160 are
                       // read normally and the stall hits the one at 96.
                       bus.InjectFault(id, ControlStall(0xD7, 4));
                     });
  // A failed block read does not fail the opening. OpenDevice passes the outcome of the scale read
  // on to ParseImageScales, which then chooses the default of 312 for both axes.
  ASSERT_EQ(on_bus.sensor().open_index(), 0);
  const auto& profile = on_bus.sensor().pipeline().processor().profile();
  EXPECT_EQ(profile.scale_x, 312.0f);
  EXPECT_EQ(profile.scale_y, 312.0f);
}

TEST(Type7OpenTest, NoDeviceLeavesTheObjectClosed) {
  // OpenLink fails without a scanner, so OpenDevice returns 0 before any EEPROM read and the
  // constructor sets the open index to -1. The object stays usable: its calls must return their
  // failure value rather than touch a device.
  SensorOnBus on_bus(std::nullopt);
  CVelmoraSensor7& sensor = on_bus.sensor();
  EXPECT_EQ(sensor.open_index(), -1);
  EXPECT_EQ(sensor.device_index(), -1);
  uint8_t bytes[32] = {};
  char serial[32] = {};
  uint8_t* image = nullptr;
  int width = 0, height = 0, finger = 0, stop = 0;
  EXPECT_EQ(sensor.StartStreaming(), 0);
  EXPECT_EQ(sensor.StartAutoCapture(), 0);
  EXPECT_EQ(sensor.CaptureImage(&image, &width, &height), 0);
  EXPECT_EQ(sensor.IsFingerOn(), 0);
  EXPECT_EQ(sensor.ReadDeviceInfo(bytes, 2), 0);
  EXPECT_EQ(sensor.ReadSerial(serial, 32), 0);
  EXPECT_EQ(sensor.WriteIdBlock(bytes), 0);
  EXPECT_EQ(sensor.WriteDeviceInfo(bytes, 2), 0);
  EXPECT_EQ(sensor.ReadDeviceSettings(), 0);
  EXPECT_EQ(sensor.GetNextFrame(&image, nullptr, &width, &height, &finger, nullptr, &stop, nullptr),
            0);
  EXPECT_EQ(image, nullptr);
  EXPECT_FALSE(sensor.CaptureRunning());
  // Nothing captured: the buffer is whitened.
  Bytes buffer(size_t{kImageSize}, 7);
  // The built-in network is usable even on a closed object, so the call gets past the availability
  // check and fails at the capture itself. That is why the result is kCaptureFailed here, and not
  // the kNotSupported that a sensor without a usable network returns.
  EXPECT_EQ(sensor.CaptureWithFakeLevel(buffer.data(), kImageWidth, kImageHeight, 0, nullptr),
            kCaptureFailed);
  EXPECT_EQ(buffer, Bytes(size_t{kImageSize}, 255));
}

// ---------------------------------------------------------------------------------------------
// Settings and identity

TEST(Type7SettingsTest, Ranges) {
  // Sensitivity and brightness are kept by the object, so their ranges can be tested with no
  // scanner present.
  SensorOnBus on_bus(std::nullopt);
  CVelmoraSensor7& sensor = on_bus.sensor();
  EXPECT_EQ(sensor.GetSensitivity(), 7) << "constructed at 7";
  EXPECT_EQ(sensor.GetBrightness(), 100) << "constructed at 100";
  struct Case {
    int value;
    int accepted;
  } sensitivities[] = {{-1, 0}, {0, 1}, {3, 1}, {7, 1}, {8, 0}, {1000, 0}};
  for (const Case& c : sensitivities) {
    SCOPED_TRACE(c.value);
    // Each case starts from 5, a level that is not in the table. After a refused value the getter
    // must still show 5, so neither a stored bad value nor one left by the previous case can pass
    // unnoticed.
    ASSERT_EQ(sensor.SetSensitivity(5), 1);
    EXPECT_EQ(sensor.SetSensitivity(c.value), c.accepted);
    EXPECT_EQ(sensor.GetSensitivity(), c.accepted ? c.value : 5)
        << "a refused level changes nothing";
    // The transport holds its own copy of the level, which has to stay in step with the sensor's
    // for accepted and refused values alike.
    EXPECT_EQ(on_bus.transport().sensitivity(), c.accepted ? c.value : 5);
  }
  const Case brightnesses[] = {{-1, 0}, {0, 1}, {255, 1}, {256, 0}};
  for (const Case& c : brightnesses) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(sensor.SetBrightness(100), 1);
    EXPECT_EQ(sensor.SetBrightness(c.value), c.accepted);
    EXPECT_EQ(sensor.GetBrightness(), c.accepted ? c.value : 100);
  }
  EXPECT_STREQ(sensor.GetModelName(), "Quillon Treff 2");
  EXPECT_STREQ(sensor.GetModelCode(), "KXT2");
  EXPECT_EQ(sensor.IsAutoCaptureSupported(), 1);
  // The setter reports success for its argument but stores nothing, so the getter goes on
  // returning 0.
  EXPECT_EQ(sensor.SetModelEnabled(0), 1);
  EXPECT_EQ(sensor.GetModelEnabled(), 0);
  EXPECT_EQ(sensor.GetImageWidth(7), kImageWidth);
  EXPECT_EQ(sensor.GetImageHeight(7), kImageHeight);
}

// An image whose first `busy` sample windows (of nine) have the variance `variance` and the
// others none.
Bytes PresenceImage(int busy, int amplitude) {
  // The base is a flat 128. Each busy window gets a block of 32 by 32 pixels, centred on it, with
  // a checkerboard of 2 by 2 pixel cells. Half its pixels are 128 + amplitude and half 128 -
  // amplitude, so the mean stays 128 and the variance is amplitude squared: 21 gives 441. The
  // amplitude must stay at or below 127 for both values to fit a byte.
  Bytes image(size_t{kImageSize}, 128);
  int window = 0;
  for (int cy : {108, 216, 324}) {
    for (int cx : {75, 150, 225}) {
      // Windows fill row by row from the top left: with `busy` 5, the three of the top row and the
      // first two of the middle row.
      if (window++ >= busy) continue;
      for (int y = cy - 16; y < cy + 16; ++y)
        for (int x = cx - 16; x < cx + 16; ++x)
          image[static_cast<size_t>(y) * kImageWidth + x] =
              static_cast<uint8_t>(((x / 2 + y / 2) % 2) ? 128 + amplitude : 128 - amplitude);
    }
  }
  return image;
}

TEST(Type7SettingsTest, SensitivitySetsThePresenceThresholds) {
  SensorOnBus on_bus(std::nullopt);
  CVelmoraSensor7& sensor = on_bus.sensor();
  // Amplitude a gives the variance a^2: 80 passes levels 7 (60) only, 12 passes 0 (400) too.
  struct Case {
    // The rows pair up around limits. At level 0, amplitude 21 gives variance 441, above 400, and
    // eight busy windows are enough while seven are not. At level 6, nine windows of amplitude 8
    // (variance 64) fail, yet at level 7, with its threshold of 60, five such windows pass and
    // four do not.
    int level, busy, amplitude, present;
  } cases[] = {
      {0, 8, 21, 1}, {0, 7, 21, 0}, {2, 7, 18, 1}, {4, 6, 15, 1}, {4, 5, 15, 0},
      {6, 5, 10, 1}, {7, 5, 8, 1},  {6, 9, 8, 0},  {7, 4, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "level " << c.level << ", " << c.busy << " windows");
    ASSERT_EQ(sensor.SetSensitivity(c.level), 1);
    int count = -1;
    double brightness = 0;
    const Bytes image = PresenceImage(c.busy, c.amplitude);
    EXPECT_EQ(sensor.MeasureFingerPresence(image.data(), &count, &brightness), c.present);
    // The brightness is the sum over the nine windows, not their average. The checkerboard leaves
    // every window's mean at 128, so the sum is 1152 whatever the level, the number of busy
    // windows or the verdict.
    EXPECT_NEAR(brightness, 9 * 128.0, 1e-9);
    // Both outputs are optional, and leaving them out must not change the verdict.
    EXPECT_EQ(sensor.MeasureFingerPresence(image.data(), nullptr, nullptr), c.present);
  }
}

TEST(Type7SettingsTest, IdentitySlotsOnTheDevice) {
  SensorOnBus on_bus(sim::type7::Type7Config());
  CVelmoraSensor7& sensor = on_bus.sensor();
  // One byte longer than the length passed to ReadSerial and zeroed, so the text is terminated
  // even if all 32 bytes are filled.
  char serial[33] = {};
  ASSERT_EQ(sensor.ReadSerial(serial, 32), 1);
  EXPECT_STREQ(serial, "KXT2-0001");
  // With length 3 the call writes exactly three characters and no terminator. The fourth 'x' has
  // to survive, which is why the result is compared as four raw bytes and not as a C string.
  char short_buffer[4] = {'x', 'x', 'x', 'x'};
  ASSERT_EQ(sensor.ReadSerial(short_buffer, 3), 1);
  EXPECT_EQ(std::string(short_buffer, 4), "KXTx") << "bounded by the caller's length";
  uint8_t info[2] = {};
  ASSERT_EQ(sensor.ReadDeviceInfo(info, 2), 1);
  EXPECT_EQ(info[0], 0x07);
  EXPECT_EQ(info[1], 0x01);
  const uint8_t new_info[2] = {0x07, 0x02};
  ASSERT_EQ(sensor.WriteDeviceInfo(new_info, 2), 1);
  // Checked in the scanner's own state instead of by reading back, so the test does not depend on
  // the read path to prove the write.
  EXPECT_EQ(on_bus.device().State().info[1], 0x02);
  uint8_t block[32] = {'S', 'N', '9'};
  ASSERT_EQ(sensor.WriteIdBlock(block), 1);
  EXPECT_EQ(on_bus.device().State().id_block[2], '9');

  // A failed identification-block read is reported, not a stale buffer.
  on_bus.bus().InjectFault(on_bus.id(), ControlStall(0xDB, 0));
  // The marker shows whether the caller's buffer was touched: a failed read returns 0 and leaves
  // it as it was, even though earlier reads in this test succeeded.
  char stale[32] = {'s'};
  EXPECT_EQ(sensor.ReadSerial(stale, 32), 0);
  EXPECT_EQ(stale[0], 's');
}

// ---------------------------------------------------------------------------------------------
// Model files

std::string WriteFile(const std::string& name, const Bytes& bytes) {
  // Each process its own file: ctest runs the cases of one binary as parallel processes.
  const std::string path = ::testing::TempDir() + "/type7_" + std::to_string(getpid()) + "_" + name;
  // The stream is a temporary, destroyed at the end of this statement. The file is therefore
  // flushed and closed before its path is returned and a loader opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

// The default is the built-in key, so a recipe passed alone is enciphered the way the loader
// expects. Passing another key produces a file that the loader cannot decipher to a valid
// container.
Bytes Enciphered(const liveness_net_testing::ModelRecipe& recipe,
                 const liveness_net::ModelKey& key = liveness_net::BuiltInNetworkModelKey()) {
  return liveness_net_testing::EncipherModel(liveness_net_testing::BuildContainer(recipe), key);
}

liveness_net_testing::ModelRecipe WideModel() {
  // A convolution with 65 output channels: more than the evaluation's work buffers hold.
  liveness_net_testing::ModelRecipe recipe = liveness_net_testing::StandInModel("KXT2");
  // The dimensions multiply to 65, and the weights below are resized to the same number, so that
  // the channel count is what gets the file refused and not a mismatch between the two.
  recipe.layers[0].dims = {1, 1, 1, 65};
  recipe.layers[0].weights.assign(65, 1.0f);
  return recipe;
}

TEST(Type7ModelFileTest, LoadsAndRefusals) {
  const std::string good_path = std::string(TYPE7_TEST_DATA) + "/kxt2_model.bin";
  liveness_net::ModelKey wrong_key = liveness_net::BuiltInNetworkModelKey();
  // One flipped bit in the key is enough for the wrong-key case.
  wrong_key[0] ^= 1;
  const Bytes stand_in = Enciphered(liveness_net_testing::StandInModel("KXT2"));
  const Bytes truncated(stand_in.begin(), stand_in.begin() + 30);
  struct Case {
    const char* what;
    std::string path;
    // Loading and being usable are separate results. The "KXO2" and version 6 files load and
    // return 1, but IsUsableNetwork wants version 7 and "KXT2" in the description, so fake
    // detection is still unavailable. Files that fail while being parsed return 0 and also leave
    // no usable network.
    int loaded;
    // Fake detection afterwards: a missing or empty file leaves the model as it was; a refused
    // one leaves none.
    int available;
  } cases[] = {
      {"good, enciphered with openssl enc -aes-128-ctr", good_path, 1, 1},
      {"missing", ::testing::TempDir() + "/type7_no_such_model", 0, 1},
      {"empty", WriteFile("empty", {}), 0, 1},
      {"wrong key",
       WriteFile("wrong_key", Enciphered(liveness_net_testing::StandInModel("KXT2"), wrong_key)), 0,
       0},
      {"truncated", WriteFile("truncated", truncated), 0, 0},
      {"more than 64 channels", WriteFile("wide", Enciphered(WideModel())), 0, 0},
      {"another model's code",
       WriteFile("kxo2", Enciphered(liveness_net_testing::StandInModel("KXO2"))), 1, 0},
      {"version 6", WriteFile("v6", Enciphered([] {
                                auto r = liveness_net_testing::StandInModel("KXT2");
                                r.version = 6;
                                return r;
                              }())),
       1, 0},
  };
  SensorOnBus on_bus(std::nullopt);
  CVelmoraSensor7& sensor = on_bus.sensor();
  ASSERT_EQ(sensor.IsFakeDetectionAvailable(), 1) << "the built-in model";
  char path[300] = {};
  EXPECT_EQ(sensor.GetModelFilePath(path, sizeof path), 0) << "built-in: no path";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the good file in use.
    ASSERT_EQ(sensor.LoadModelFile(good_path.c_str()), 1);
    EXPECT_EQ(sensor.LoadModelFile(c.path.c_str()), c.loaded);
    EXPECT_EQ(sensor.IsFakeDetectionAvailable(), c.available);
    // A failed load keeps the path of the last loaded file.
    EXPECT_EQ(sensor.GetModelFilePath(path, sizeof path), 1);
    // The path can outlive its network: after the truncated file is refused no network is left,
    // but the reported path is still that of the good file.
    EXPECT_EQ(std::string(path), c.loaded ? c.path : good_path);
    if (!c.available) {
      Bytes buffer(size_t{kImageSize}, 7);
      // The check for a usable network comes before the capture, so the buffer keeps its 7s. This
      // differs from a failed capture, which whitens the buffer.
      EXPECT_EQ(sensor.CaptureWithFakeLevel(buffer.data(), kImageWidth, kImageHeight, 3, nullptr),
                kNotSupported);
      EXPECT_EQ(buffer, Bytes(size_t{kImageSize}, 7)) << "nothing captured, nothing written";
    }
  }
}

TEST(Type7ModelFileTest, TheFileModelIsTheOneInUse) {
  SensorOnBus on_bus(std::nullopt);
  CVelmoraSensor7& sensor = on_bus.sensor();
  // The snapshot shares ownership of the network in use at this moment. Loading a file must put a
  // new object in the slot and not alter this one, because a scorer may still be reading it.
  const auto before = sensor.NetworkSnapshot();
  ASSERT_EQ(sensor.LoadModelFile((std::string(TYPE7_TEST_DATA) + "/kxt2_model.bin").c_str()), 1);
  EXPECT_NE(sensor.NetworkSnapshot()->DescriptionText().find("model file for tests"),
            std::string_view::npos);
  EXPECT_NE(before->DescriptionText().find("stand-in"), std::string_view::npos)
      << "a holder of the earlier snapshot keeps it intact";
  EXPECT_EQ(before->LayerCount(), 4);
}

TEST(Type7ModelFileTest, PathLengthsAndTheCallersBuffer) {
  SensorOnBus on_bus(std::nullopt);
  CVelmoraSensor7& sensor = on_bus.sensor();
  const Bytes model = Enciphered(liveness_net_testing::StandInModel("KXT2"));
  // A path of 259 characters is kept; 260 or more is refused before the file is opened.
  const std::string dir = ::testing::TempDir() + "/";
  // Pads the file name with 'm' until the whole path has exactly `length` characters. The
  // subtraction is unsigned and would wrap if the directory alone were longer than that, which the
  // assertion below rules out before the first call.
  auto path_of_length = [&](size_t length) { return dir + std::string(length - dir.size(), 'm'); };
  ASSERT_LT(dir.size() + 8, 255u);
  const std::string longest = path_of_length(kMaxModelFilePath);
  const std::string too_long = path_of_length(kMaxModelFilePath + 1);
  // Names of up to 255 bytes: the test's directory is short enough for both.
  for (const std::string& p : {longest, too_long})
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(model.data()),
               static_cast<std::streamsize>(model.size()));

  // The file holds a valid model, so its path length is the only ground for refusal. Unlike a file
  // refused by the parser, it leaves the built-in network in place and no path is recorded.
  EXPECT_EQ(sensor.LoadModelFile(too_long.c_str()), 0);
  EXPECT_EQ(sensor.IsFakeDetectionAvailable(), 1) << "the model in use stays";
  char buffer[300];
  EXPECT_EQ(sensor.GetModelFilePath(buffer, sizeof buffer), 0);

  ASSERT_EQ(sensor.LoadModelFile(longest.c_str()), 1);
  // The path has 259 characters and needs one more byte for its terminator, so 259 is the largest
  // length that fails and 260 the smallest that works.
  struct Case {
    int length;
    int result;
  } cases[] = {{0, 0}, {1, 0}, {259, 0}, {260, 1}, {300, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // Eight or more guard bytes follow the length told to the callee, and the maximum with 1 keeps
    // the size calculation sensible for length 0. The loop below requires every byte from that
    // length on to be untouched, on failure as well as on success.
    std::vector<char> out(static_cast<size_t>(std::max(c.length, 1)) + 8, '#');
    EXPECT_EQ(sensor.GetModelFilePath(out.data(), c.length), c.result);
    // Never a byte past the caller's length.
    for (size_t i = static_cast<size_t>(c.length); i < out.size(); ++i) ASSERT_EQ(out[i], '#') << i;
    if (c.result == 1) {
      EXPECT_EQ(std::string(out.data()), longest);
    }
  }
  std::remove(longest.c_str());
  std::remove(too_long.c_str());
}

// ---------------------------------------------------------------------------------------------
// The fake-finger decision

TEST(Type7FakeDecisionTest, TwoSquares) {
  constexpr int kFake = sensor::kFakeFinger;
  constexpr int kMaxScore = std::numeric_limits<int>::max();
  constexpr int kMinScore = std::numeric_limits<int>::min();
  struct Case {
    // Scores are ten times the value compared with the threshold, and the mean is an integer
    // division. For 375 and 390 the sum 765 gives 382, so the mean of 38.2 meets 38 while the
    // first square, at 37.5, does not. For 581 and 580 the mean is 580, exactly 58.0, which passes
    // because only a threshold strictly above the score fails it.
    std::array<int, 2> scores;
    int level;
    bool fake;
    int mean;
    const char* why;
  } cases[] = {
      {{560, 530}, 3, false, 545, "both squares reach threshold 50"},
      {{560, 530}, 4, true, 545, "the lower square fails threshold 54, though the mean passes"},
      {{560, 530}, 9, true, 545, "levels above 5 count as 5 (58)"},
      {{0, 0}, 0, false, 0, "level 0 passes anything"},
      {{0, 0}, -3, false, 0, "levels below 0 count as 0"},
      {{375, 390}, 1, true, 382, "mean 38.2 passes 38 but the upper square does not"},
      {{581, 580}, 5, false, 580, "58 reached"},
      {{kMaxScore, kMaxScore},
       5,
       false,
       kMaxScore,
       "the highest scores the scorer reports: their sum must not wrap to a negative mean"},
      {{kMinScore, kMinScore}, 0, true, kMinScore, "the lowest scores, at level 0"},
      {{kMaxScore, kMinScore}, 0, true, 0, "one square at each end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The squares' results as the scoring threads give them with the same level.
    const float threshold = static_cast<float>(liveness_net::FakeFingerThreshold(c.level));
    // Each square is compared with the threshold on its own, using the same strict comparison and
    // scaling by 10 as the decision, so that `results` is consistent with `scores` in every row.
    const std::array<int, 2> results{threshold > c.scores[0] / 10.0f ? kFake : 0,
                                     threshold > c.scores[1] / 10.0f ? kFake : 0};
    // Starts at a value that no row expects, so a mean that was never written makes the comparison
    // fail.
    int mean = -1;
    EXPECT_EQ(CVelmoraSensor7::JudgeSquares(c.scores, results, c.level, &mean), c.fake);
    EXPECT_EQ(mean, c.mean);
  }
  // The mean alone also decides.
  EXPECT_TRUE(CVelmoraSensor7::JudgeSquares({500, 530}, {0, 0}, 5, nullptr));
}

}  // namespace
}  // namespace sensor::type7

// The type-5 model class over a scripted transport: settings, pass-through slots, device memory
// read at open, finger presence and the fake-finger network's model file.
#include "sensor/type5/velmora_sensor5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "sensor/liveness_net/network_model_key.h"
#include "sensor/liveness_net/testing/network_model_builder.h"
#include "sensor/type5/frame_geometry.h"

namespace sensor::type5 {
namespace {

// A transport whose answers the test scripts; it records what the model asked of it.
struct Script {
  // False makes Open return 0, so the model's constructor sets its open index to -1.
  bool open_ok = true;
  std::map<int, std::vector<uint8_t>> eeprom;  // address -> block; missing: the read fails
  // Looked at on each ReadIdBlock call, so a test can make the read fail after the sensor is
  // already open.
  bool id_read_ok = true;
  // One entry for each ApplySensorSettings call, so tests can check how often the pairs were
  // applied as well as their values.
  std::vector<SensorSettingPairs> applied;
  // Starts at -1, which SetSensitivity refuses, so the initial value cannot pass for a level the
  // model sent.
  int sensitivity_index = -1;
  int auto_mode = 0;
  int closes = 0;
};

// Keeps only a pointer to the test's Script. The script must outlive the sensor, because Close
// still writes to it while the sensor is being destroyed.
class FakeTransport : public Type5Transport {
 public:
  explicit FakeTransport(Script* s) : s_(s) {}
  int Open(int) override { return s_->open_ok ? 1 : 0; }
  int Close() override { return ++s_->closes, 1; }
  int ReadUsbSpeed() override { return 1; }
  // Blocks are found by their exact start address only; a read starting inside a scripted block
  // fails like one of a missing block.
  int ReadEeprom(int address, uint8_t* buffer, int length) override {
    const auto it = s_->eeprom.find(address);
    if (it == s_->eeprom.end()) {
      std::memset(buffer, 0xEE, length);  // what a failed read may leave behind
      return 0;
    }
    // Copies the shorter of the two lengths, so a two-byte block never makes memcpy read past the
    // vector. The rest of the caller's buffer then stays as it was.
    std::memcpy(buffer, it->second.data(), std::min<size_t>(length, it->second.size()));
    return 1;
  }
  void ApplySensorSettings(const SensorSettingPairs& pairs) override {
    s_->applied.push_back(pairs);
  }
  void SetSensitivityIndex(int level) override { s_->sensitivity_index = level; }
  int SetSensorFlags(const std::array<int, 5>&) override { return 1; }
  // The comma expression stores both bytes first and then yields 1 as the result.
  int ReadDeviceInfo(uint8_t* buffer) override { return buffer[0] = 0x12, buffer[1] = 0x34, 1; }
  int WriteDeviceInfo(const uint8_t*) override { return 1; }
  int ReadIdBlock(uint8_t* block) override {
    if (!s_->id_read_ok) return 0;
    // The 32 bytes run from A to Z and go on with A to F, so any prefix shows whether bytes were
    // copied in order from the start.
    for (int i = 0; i < 32; ++i) block[i] = static_cast<uint8_t>('A' + i % 26);
    return 1;
  }
  int WriteIdBlock(const uint8_t*) override { return 1; }
  int SetModeCC(int) override { return 1; }
  int GetModeCC() override { return 3; }
  void SetAutoModeCC(int flag) override { s_->auto_mode = flag; }
  int GetAutoModeCC() override { return s_->auto_mode; }
  int IsAutoCaptureSupported() override { return 1; }
  int StartC4() override { return 1; }
  // The two outputs differ, so a model that swapped them would be noticed.
  int ReadCA(int* a, int* b) override { return *a = 1, *b = 2, 1; }
  int StopC4() override { return 1; }
  const char* GetDevicePath() override { return "sim:type5/0"; }
  int64_t GetDeviceHandle() override { return 42; }
  // The capture side is not used by the operations tested here.
  int CaptureFrame(uint8_t*, int*) override { return 0; }
  int CaptureFrameForStream(uint8_t*, int*, const StopCheck&) override { return 0; }
  void SetCaptureMode(int) override {}
  int StartStreamThread() override { return 0; }
  int StopStreamThread() override { return 0; }
  int StartAutoCaptureThread() override { return 0; }
  int StopAutoCaptureThread() override { return 0; }
  bool CaptureThreadRunning() override { return false; }
  int GetLatestFrame(uint8_t*) override { return 0; }
  int GetMultiFrameSet(uint8_t* const[4], int[8]) override { return 0; }
  bool CroppedWindow() override { return false; }
  int32_t SensorSettingValue() override { return 420; }

 private:
  Script* s_;
};

// Lays out V and W as ParseSensingArea reads them: big-endian at bytes 16 and 18. For 355 and 825
// the four bytes are 0x01 0x63 0x03 0x39; the rest of the block stays zero.
std::vector<uint8_t> CalibrationBlock(int v, int w) {
  std::vector<uint8_t> block(32, 0);
  block[16] = static_cast<uint8_t>(v >> 8);
  block[17] = static_cast<uint8_t>(v);
  block[18] = static_cast<uint8_t>(w >> 8);
  block[19] = static_cast<uint8_t>(w);
  return block;
}

// Builds the block ParseSensorSettings reads: six entries of four bytes from offset 4, each a
// big-endian value, one extra byte and one byte left zero. Entry 3 starts at byte 16 and holds
// 0x04 0x00 0x20, which parses to 1024 and 32. Every value must be at least 1, since a single
// value out of range makes the parser drop all six pairs.
std::vector<uint8_t> SettingsBlock() {
  std::vector<uint8_t> block(32, 0);
  const int values[6][2] = {{420, 0}, {160, 0}, {1023, 0}, {1024, 32}, {1024, 8}, {600, 0}};
  for (int i = 0; i < 6; ++i) {
    block[4 + 4 * i] = static_cast<uint8_t>(values[i][0] >> 8);
    block[5 + 4 * i] = static_cast<uint8_t>(values[i][0]);
    block[6 + 4 * i] = static_cast<uint8_t>(values[i][1]);
  }
  return block;
}

// A device on which every read made by OpenDevice succeeds. Tests change or erase single blocks
// before building the sensor, because the constructor is what reads them.
Script DeviceScript() {
  Script s;
  s.eeprom[4] = std::vector<uint8_t>(4, 0);
  s.eeprom[kEepromSettingsAddress] = SettingsBlock();
  s.eeprom[kEepromCalibrationAddress] = CalibrationBlock(355, 825);
  for (int a : {52, 56, 60, 64, 68}) s.eeprom[a] = {0, 0};
  return s;
}

// The constructor opens the device at once, so the script has to be complete before this call. The
// sensor owns the transport; the script stays with the test.
std::unique_ptr<CVelmoraSensor5> MakeSensor(Script* s) {
  return std::make_unique<CVelmoraSensor5>(0, std::make_unique<FakeTransport>(s));
}

TEST(VelmoraSensor5Test, AFreshObjectReportsItsDefaults) {
  Script s = DeviceScript();
  auto sensor = MakeSensor(&s);
  EXPECT_EQ(sensor->open_index(), 0);
  EXPECT_EQ(sensor->GetBrightness(), 100);
  EXPECT_EQ(sensor->GetSensitivity(), 7);
  EXPECT_STREQ(sensor->GetModelName(), "Quillon Treff");
  EXPECT_STREQ(sensor->GetModelCode(), "KXT");
  EXPECT_EQ(sensor->GetModelEnabled(), 0);
  char path[64] = "untouched";
  EXPECT_EQ(sensor->GetModelFilePath(path, sizeof path), 0);
  // A network is in force before any model file has been loaded, although the enabled flag is
  // still 0.
  const auto model = sensor->NetworkSnapshot();
  EXPECT_EQ(model->version, 7);
  EXPECT_TRUE(model->DescriptionContains("KXT"));
}

// A refused value returns 0 and leaves the previous one in place. Sensitivity accepts 3 and
// refuses -1 and 8; brightness accepts 0 and refuses -1 and 256.
TEST(VelmoraSensor5Test, SettingsRefuseValuesOutOfRange) {
  Script s = DeviceScript();
  auto sensor = MakeSensor(&s);
  EXPECT_EQ(sensor->SetSensitivity(3), 1);
  EXPECT_EQ(s.sensitivity_index, 3);
  EXPECT_EQ(sensor->SetSensitivity(8), 0);
  EXPECT_EQ(sensor->SetSensitivity(-1), 0);
  EXPECT_EQ(sensor->GetSensitivity(), 3);
  // The transport must not see a refused level either, or the device and the model would disagree.
  EXPECT_EQ(s.sensitivity_index, 3);
  EXPECT_EQ(sensor->SetBrightness(256), 0);
  EXPECT_EQ(sensor->SetBrightness(-1), 0);
  EXPECT_EQ(sensor->GetBrightness(), 100);
  EXPECT_EQ(sensor->SetBrightness(0), 1);
  EXPECT_EQ(sensor->GetBrightness(), 0);
}

TEST(VelmoraSensor5Test, PresenceFollowsTheSensitivityThresholds) {
  Script s = DeviceScript();
  auto sensor = MakeSensor(&s);
  // Stripes of 0 and 16 every second column pair: the sampled pixels (every second) alternate,
  // variance 64 in every window.
  std::vector<uint8_t> image(kImageSize);
  // Columns 0 and 1 are 0, columns 2 and 3 are 16, and so on. Sampling every second pixel gives 0,
  // 16, 0, 16: mean 8, each sample 8 away from it, hence the variance of 64. That lies between the
  // thresholds of levels 7 and 6, so the same image passes one and fails the other.
  for (int y = 0; y < kImageHeight; ++y)
    for (int x = 0; x < kImageWidth; ++x) image[size_t(y) * kImageWidth + x] = (x / 2) % 2 ? 16 : 0;
  int count = -1;
  double brightness = -1;
  ASSERT_EQ(sensor->SetSensitivity(7), 1);  // variance 60, five windows
  EXPECT_EQ(sensor->MeasureFingerPresence(image.data(), &count, &brightness), 1);
  // The traits place windows at three by three positions, and all nine exceed the threshold.
  EXPECT_EQ(count, 9);
  // The brightness is the sum of the window means, not their average: nine windows of mean 8 give
  // 72.
  EXPECT_DOUBLE_EQ(brightness, 9 * 8.0);
  ASSERT_EQ(sensor->SetSensitivity(6), 1);  // variance 100
  EXPECT_EQ(sensor->MeasureFingerPresence(image.data(), &count, nullptr), 0);
  // The count is written on a negative result too; it replaces the 9 left by the call before.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(sensor->MeasureFingerPresence(nullptr, &count, nullptr), 0);
}

// The mode calls report kDeviceNotOpen, while the read and write calls report a plain 0. Callers
// have to tell the two conventions apart.
TEST(VelmoraSensor5Test, AClosedDeviceRefusesEveryDeviceOperation) {
  Script s = DeviceScript();
  s.open_ok = false;  // e.g. a product id the transport does not open
  auto sensor = MakeSensor(&s);
  EXPECT_EQ(sensor->open_index(), -1);
  int value = 0;
  EXPECT_EQ(sensor->SetAutoModeCC(1), kDeviceNotOpen);
  EXPECT_EQ(sensor->GetAutoModeCC(&value), kDeviceNotOpen);
  EXPECT_EQ(sensor->SetModeCC(1), kDeviceNotOpen);
  EXPECT_EQ(sensor->GetModeCC(&value), kDeviceNotOpen);
  char serial[32];
  uint8_t info[2];
  EXPECT_EQ(sensor->ReadSerial(serial, sizeof serial), 0);
  EXPECT_EQ(sensor->ReadDeviceInfo(info, 2), 0);
  EXPECT_EQ(sensor->WriteIdBlock(info), 0);
  EXPECT_EQ(sensor->WriteDeviceInfo(info, 2), 0);
  EXPECT_EQ(sensor->ReadDeviceSettings(), 0);
  // The script holds a valid settings block, but OpenDevice returns before its first memory read
  // when the link does not open.
  EXPECT_TRUE(s.applied.empty());
}

TEST(VelmoraSensor5Test, OpenDevicePassesTheSettingsAndSlotsThrough) {
  Script s = DeviceScript();
  auto sensor = MakeSensor(&s);
  // The constructor calls ReadDeviceSettings after OpenDevice, so a size of one also shows that
  // the block is not applied twice.
  ASSERT_EQ(s.applied.size(), 1u);
  EXPECT_EQ(s.applied[0][0].value, 420);
  EXPECT_EQ(s.applied[0][3].value, 1024);
  EXPECT_EQ(s.applied[0][3].byte, 32);
  EXPECT_EQ(s.applied[0][4].byte, 8);
  EXPECT_EQ(s.applied[0][5].value, 600);
  int value = 0, a = 0, b = 0;
  // The mode calls return 0 for success, unlike the transport below them and unlike ReadCA, which
  // return 1.
  EXPECT_EQ(sensor->SetAutoModeCC(1), 0);
  EXPECT_EQ(sensor->GetAutoModeCC(&value), 0);
  EXPECT_EQ(value, 1);
  // The open check comes before the null check, so kInvalidParameters can only come from an open
  // device.
  EXPECT_EQ(sensor->GetAutoModeCC(nullptr), kInvalidParameters);
  EXPECT_EQ(sensor->GetModeCC(nullptr), kInvalidParameters);
  EXPECT_EQ(sensor->GetModeCC(&value), 0);
  EXPECT_EQ(value, 3);
  EXPECT_EQ(sensor->ReadCA(&a, &b), 1);
  EXPECT_EQ(b, 2);
  uint8_t info[2] = {};
  EXPECT_EQ(sensor->ReadDeviceInfo(info, 2), 1);
  EXPECT_EQ(info[1], 0x34);
  EXPECT_STREQ(sensor->GetDevicePath(), "sim:type5/0");
  EXPECT_EQ(sensor->GetDeviceHandle(), 42);
  // Destroying the sensor must close the transport exactly once; the script is still alive to
  // count it.
  sensor.reset();
  EXPECT_EQ(s.closes, 1);
}

// The failed read leaves 0xEE bytes in the buffer, so the model has to go by the read's result and
// not by the contents.
TEST(VelmoraSensor5Test, SettingsBlockThatCannotBeReadIsNotApplied) {
  Script s = DeviceScript();
  s.eeprom.erase(kEepromSettingsAddress);
  auto sensor = MakeSensor(&s);
  EXPECT_TRUE(s.applied.empty());
}

// The expected sizes are V and W scaled to the working frame with integer division. V grows by
// about 1.1 (355 to 390, 300 to 330) and W by about 1.03 (825 to 852, 700 to 723); the fraction is
// cut, so 4 stays 4 on both sides. One side below the minimum rejects both, so a good W does not
// save a bad V.
TEST(VelmoraSensor5Test, SensingAreaComesFromTheCalibrationBlock) {
  struct Case {
    const char* why;
    bool readable;
    int v, w;
    int width, height;
  } cases[] = {
      {"calibrated 355 x 825", true, 355, 825, 390, 852},
      {"another calibration", true, 300, 700, 330, 723},
      {"smallest readable area", true, 4, 4, 4, 4},
      {"zeroed block keeps the defaults", true, 0, 0, kDefaultCropWidth, kDefaultCropHeight},
      {"V below 4 keeps the defaults", true, 3, 825, kDefaultCropWidth, kDefaultCropHeight},
      {"W below 4 keeps the defaults", true, 355, 3, kDefaultCropWidth, kDefaultCropHeight},
      {"unreadable block keeps the defaults", false, 0, 0, kDefaultCropWidth, kDefaultCropHeight},
  };
  for (const Case& c : cases) {
    Script s = DeviceScript();
    if (c.readable)
      s.eeprom[kEepromCalibrationAddress] = CalibrationBlock(c.v, c.w);
    else
      s.eeprom.erase(kEepromCalibrationAddress);
    // The crop is set while the device opens, so each case needs a new sensor.
    auto sensor = MakeSensor(&s);
    EXPECT_EQ(sensor->frame_step().composer().crop_width(), c.width) << c.why;
    EXPECT_EQ(sensor->frame_step().composer().crop_height(), c.height) << c.why;
  }
}

TEST(VelmoraSensor5Test, ReadSerialReportsTheReadAndStaysInTheBuffer) {
  Script s = DeviceScript();
  auto sensor = MakeSensor(&s);
  char buffer[12];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(sensor->ReadSerial(buffer, 8), 1);
  // The length is given explicitly because no terminator follows the eight characters.
  EXPECT_EQ(std::string(buffer, 8), "ABCDEFGH");
  EXPECT_EQ(buffer[8], '#') << "nothing past the caller's length";
  // The sensor is already open here, so the 0 below shows that the serial is read from the device
  // on each call and not kept from an earlier one.
  s.id_read_ok = false;
  EXPECT_EQ(sensor->ReadSerial(buffer, 8), 0);
  EXPECT_EQ(sensor->ReadSerial(nullptr, 8), 0);
}

// Gives each test its own temporary directory. The test name is part of the path, so tests of this
// fixture running side by side do not remove each other's files.
class ModelFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("type5_model_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // An empty vector still creates a file, of length zero. The path is returned even if the file
  // could not be opened, in which case the failure shows up later in the test that loads it.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = (dir_ / name).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f != nullptr) {
      if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return path;
  }
  // The description has to be set before the container is built from the recipe. Tests use it to
  // tell which file's network is in force.
  std::string ModelFile(const std::string& name, const std::string& description) {
    liveness_net_testing::ModelRecipe recipe = liveness_net_testing::StandInModel("KXT");
    recipe.description = description;
    return Write(name,
                 liveness_net_testing::EncipherModel(liveness_net_testing::BuildContainer(recipe),
                                                     liveness_net::NetworkModelKey()));
  }

  std::filesystem::path dir_;
};

TEST_F(ModelFileTest, AModelFileLoadsAndIsReported) {
  Script s = DeviceScript();
  auto sensor = MakeSensor(&s);
  const std::string path = ModelFile("good.mt0", "KXT trained elsewhere");
  ASSERT_EQ(sensor->LoadModelFile(path.c_str()), 1);
  // Loading a file also switches the model on; a fresh sensor reports 0.
  EXPECT_EQ(sensor->GetModelEnabled(), 1);
  EXPECT_TRUE(sensor->NetworkSnapshot()->DescriptionContains("trained elsewhere"));
  // Exactly the path and its terminator, the smallest buffer that is accepted.
  std::vector<char> buffer(path.size() + 1, '#');
  EXPECT_EQ(sensor->GetModelFilePath(buffer.data(), static_cast<int>(buffer.size())), 1);
  EXPECT_EQ(std::string(buffer.data()), path);
  // One byte short of the terminator: nothing cut, nothing past the length.
  std::vector<char> short_buffer(path.size(), '#');
  EXPECT_EQ(sensor->GetModelFilePath(short_buffer.data(), static_cast<int>(path.size())), 0);
  EXPECT_EQ(short_buffer[0], '\0');
  // Only a flag of 1 enables the model. Any other value disables it, and the call still returns 1.
  EXPECT_EQ(sensor->SetModelEnabled(5), 1);
  EXPECT_EQ(sensor->GetModelEnabled(), 0);
}

TEST_F(ModelFileTest, RefusedFilesKeepTheModelInForce) {
  Script s = DeviceScript();
  auto sensor = MakeSensor(&s);
  const std::string good = ModelFile("good.mt0", "KXT first");
  ASSERT_EQ(sensor->LoadModelFile(good.c_str()), 1);
  // Switched off first, so that a refused load which turned the model on again would be caught.
  sensor->SetModelEnabled(0);
  // Comparing snapshots compares the objects they refer to, so even an equal network loaded anew
  // would count as a change.
  const auto before = sensor->NetworkSnapshot();
  const std::string garbage = Write("garbage.mt0", std::vector<uint8_t>(300, 0x5A));
  const std::string empty = Write("empty.mt0", {});
  const std::string missing = (dir_ / "missing.mt0").string();
  const std::string too_long = (dir_ / std::string(kMaxModelFilePath, 'x')).string();
  // The cases hold bare pointers into the strings above, which must stay alive and unchanged
  // through the loop.
  struct Case {
    const char* why;
    const char* path;
  } cases[] = {
      {"a file the loader refuses", garbage.c_str()},
      {"an empty file", empty.c_str()},
      {"a missing file", missing.c_str()},
      {"a path longer than 1,075 characters", too_long.c_str()},
      {"no path", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sensor->LoadModelFile(c.path), 0) << c.why;
    EXPECT_EQ(sensor->NetworkSnapshot(), before) << c.why;
    EXPECT_EQ(sensor->GetModelEnabled(), 0) << c.why;
    char buffer[2048];
    ASSERT_EQ(sensor->GetModelFilePath(buffer, sizeof buffer), 1);
    EXPECT_EQ(std::string(buffer), good) << c.why;
  }
}

// A capture on one thread keeps evaluating the snapshot it took while model files load on
// another.
TEST_F(ModelFileTest, ACaptureKeepsItsModelWhileAFileLoads) {
  Script s = DeviceScript();
  auto sensor = MakeSensor(&s);
  const std::string first = ModelFile("first.mt0", "KXT first");
  const std::string second = ModelFile("second.mt0", "KXT second");
  platform::Thread loader;
  ASSERT_TRUE(loader.Start([&](std::stop_token) {
    // Odd turns load the first file and even turns the second, so the network is replaced on every
    // load.
    for (int i = 0; i < 50; ++i)
      EXPECT_EQ(sensor->LoadModelFile((i % 2 ? first : second).c_str()), 1);
  }));
  for (int i = 0; i < 200; ++i) {
    const auto model = sensor->NetworkSnapshot();
    // Copies the text so that the second reading below is compared with what the snapshot said
    // earlier, possibly before another load.
    const std::string text(model->DescriptionText());
    EXPECT_EQ(model->version, 7);
    EXPECT_EQ(model->LayerCount(), 4);
    EXPECT_EQ(std::string(model->DescriptionText()), text) << "the snapshot never changes";
  }
  // The loader's lambda refers to the sensor and both paths, so it must finish before they are
  // destroyed.
  loader.Join();
}

}  // namespace
}  // namespace sensor::type5

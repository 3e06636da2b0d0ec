// The Tarnholt device base and its dispatcher, driven through the pipe-file
// transport against the virtual scanner.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "diag/common/result_codes.h"
#include "diag/tarnholt/tests/tarnholt_test_device.h"

namespace diag::tarnholt {
namespace {

using testing::TarnholtRig;
using Raw = sim::tarnholt::TarnholtDevice::RawPacket;

// Assembles a little-endian word: bytes EF CD 34 12 give 0x1234CDEF. The top byte is cast before
// its shift because a byte of 0x80 or more, promoted to int and shifted by 24, would land in the
// sign bit.
uint32_t PacketWord(const Raw& p, size_t index) {
  return p[4 * index] | p[4 * index + 1] << 8 | p[4 * index + 2] << 16 |
         static_cast<uint32_t>(p[4 * index + 3]) << 24;
}

std::array<uint32_t, 8> PacketWords(const Raw& p) {
  std::array<uint32_t, 8> w{};
  for (size_t k = 0; k < 8; ++k) w[k] = PacketWord(p, k);
  return w;
}

class TarnholtDeviceBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.Open());
    rig_.scanner->ClearPacketLog();
  }
  ISDeviceTarnholt& device() { return *rig_.device; }
  // back() needs a non-empty log, so call this only after a command that is known to have sent
  // something.
  Raw LastPacket() const { return rig_.scanner->PacketLog().back(); }

  TarnholtRig rig_;
};

// SetUp() has already opened the device, so these are the values a caller meets after Open() and
// before any capture mode is applied.
TEST_F(TarnholtDeviceBaseTest, ConstructionDefaults) {
  EXPECT_EQ(device().DeviceName(), "Tarnholt Series");
  EXPECT_EQ(device().CaptureModeNumber(), 255);
  EXPECT_EQ(device().GetImageCommand(), 10) << "no mode applied: the still command";
  EXPECT_EQ(device().InPipeNumber(), 0);
  EXPECT_EQ(device().OutPipeNumber(), 1);
  EXPECT_FALSE(device().Params().Find<bool>("haveValidBG")->Value<bool>());
  EXPECT_TRUE(device().Params().Find<bool>("needBGImage")->Value<bool>());
  EXPECT_FALSE(device().Params().Find<bool>("getBGSuccessful")->Value<bool>());
  EXPECT_EQ(rig_.device->init_modes, std::vector<int>{1}) << "the open ran the model's set-up";
  // Probes both edges of the index range: 0 and 41 answer 0, while their outer neighbours -1 and
  // 42 answer -1.
  struct {
    int index, value;
  } constants[] = {{0, 0}, {41, 0}, {42, -1}, {-1, -1}};
  for (const auto& c : constants) EXPECT_EQ(device().GetConstantInt(c.index), c.value);
}

TEST_F(TarnholtDeviceBaseTest, CodesWithoutHandlerAnswer798) {
  for (int code : {612, 604, 306, 700, 999}) {
    // Reset on each pass, since the kISErrNoHandler left by the previous code would otherwise
    // satisfy the second check by itself.
    device().SetLastCommandResult(0);
    EXPECT_EQ(device().CommandNoParams(static_cast<kISDCommand>(code)), kISErrNoHandler) << code;
    EXPECT_EQ(device().LastCommandResult(), kISErrNoHandler) << code;
  }
  EXPECT_EQ(device().CommandNoParams(kISDStopCapture), 0) << "301 with an empty group";
  EXPECT_TRUE(rig_.Commands() == std::vector<uint32_t>{13}) << "301 sends the light off";
}

// The packet carries the level in word 1 and the on flag in word 2. An accepted intensity is kept
// in the device's BLU.intensity parameter, yet switching off sends level 0 even with 200 stored. A
// missing level and a missing "on" have different result codes.
TEST_F(TarnholtDeviceBaseTest, Backlight) {
  CISParamGroup on;
  on.AddWithValue<bool>("on", true);
  // This has to come before the command that carries 200: once BLU.intensity exists, a group
  // without an intensity has a level to fall back on.
  EXPECT_EQ(device().Command(kISDSetBacklight, &on), kISErrMissingArgument)
      << "no level known yet: nothing sent";
  EXPECT_TRUE(rig_.Commands().empty());
  on.AddWithValue<unsigned short>("intensity", 200);
  EXPECT_EQ(device().Command(kISDSetBacklight, &on), 0);
  EXPECT_EQ(PacketWords(LastPacket()), (std::array<uint32_t, 8>{13, 200, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(device().Params().Find<unsigned short>("BLU.intensity")->Value<unsigned short>(), 200);
  CISParamGroup off;
  off.AddWithValue<bool>("on", false);
  EXPECT_EQ(device().Command(kISDSetBacklight, &off), 0);
  EXPECT_EQ(PacketWords(LastPacket()), (std::array<uint32_t, 8>{13, 0, 0, 0, 0, 0, 0, 0}));
  CISParamGroup without_on;
  without_on.AddWithValue<unsigned short>("intensity", 50);
  EXPECT_EQ(device().Command(kISDSetBacklight, &without_on), kISErrParam);
  EXPECT_EQ(device().LastCommandResult(), kISErrParam);
}

// A result of 0 does not prove that a mode was applied: names are case-sensitive, and the command
// answers 0 for "roll" while applying nothing. The applied list tells the two apart.
TEST_F(TarnholtDeviceBaseTest, CaptureModesByName) {
  struct Case {
    const char* name;
    int result;
    bool applied;
  } cases[] = {{"ROLL", 0, true}, {"roll", 0, false}, {"PREVIEW_EX", 0, true}};
  for (const Case& c : cases) {
    rig_.device->applied.clear();
    CISParamGroup group;
    group.AddWithValue<std::string>("mode", c.name);
    EXPECT_EQ(device().Command(kISDSetCaptureParam, &group), c.result) << c.name;
    EXPECT_EQ(!rig_.device->applied.empty(), c.applied) << c.name;
  }
  EXPECT_EQ(rig_.device->applied.back(), (std::pair{3, 5}));
  CISParamGroup empty;
  EXPECT_EQ(device().Command(kISDSetCaptureParam, &empty), kISErrNullArgument);
  // Called directly, SetCaptureMode() does report a name it does not know, with the same code the
  // command gives for a group without "mode".
  EXPECT_EQ(device().SetCaptureMode("preview"), kISErrNullArgument);
  EXPECT_EQ(device().SetCaptureMode("ROLL"), 0);
  EXPECT_EQ(device().GetImageCommand(), 0) << "the roll command";
}

// CMD_ENUM 3 goes into word 0 and CMD_ARG1 0x10 into word 1, which makes the packet a read of
// register 16. The reply is stored through the ReadData pointer, so the variable behind it must
// stay alive until the command has run.
TEST_F(TarnholtDeviceBaseTest, CommandTestSendsTheCallersPacket) {
  rig_.scanner->SetRegister(16, 0x5A5A);
  unsigned int read = 0;
  CISParamGroup group;
  group.AddWithValue<unsigned short>("CMD_ENUM", 3);
  group.AddWithValue<unsigned short>("CMD_ARG1", 0x10);
  group.AddWithValue<void*>("ReadData", &read);
  EXPECT_EQ(device().Command(kISDCommandTest, &group), 0);
  EXPECT_EQ(PacketWords(LastPacket()), (std::array<uint32_t, 8>{3, 16, 0, 0, 0, 0, 0, 0}))
      << "the missing CMD_ARG2 and all after it stay 0";
  EXPECT_EQ(read, 0x5A5Au);
  CISParamGroup no_target;
  no_target.AddWithValue<unsigned short>("CMD_ENUM", 3);
  const size_t sent = rig_.Commands().size();
  EXPECT_EQ(device().Command(kISDCommandTest, &no_target), kISErrMissingArgument);
  EXPECT_EQ(rig_.Commands().size(), sent) << "nothing sent";
}

// Each of the three groups lacks something its command needs. One check after all of them shows
// that the arguments are verified before the first packet, so a refused command leaves the scanner
// untouched.
TEST_F(TarnholtDeviceBaseTest, AbsentFindTargetsGive799BeforeAnythingIsSent) {
  CISParamGroup mode;
  mode.AddWithValue<bool>("imgMODE", true);
  mode.AddWithValue<unsigned int>("imgPosX", 1);
  EXPECT_EQ(device().Command(kISDModeSetting, &mode), kISErrMissingArgument);
  CISParamGroup read_nvm;
  read_nvm.AddWithValue<bool>("nvmRead", true);
  read_nvm.AddWithValue<unsigned int>("nvmPage", 0);
  EXPECT_EQ(device().Command(kISDReadNvm, &read_nvm), kISErrMissingArgument);
  CISParamGroup read_byte;
  read_byte.AddWithValue<unsigned int>("nvmAddr", 5);
  EXPECT_EQ(device().Command(kISDReadNvmByte, &read_byte), kISErrMissingArgument);
  EXPECT_TRUE(rig_.Commands().empty());
  // With every target present the packets go out.
  for (const char* name : {"imgPosY", "imgWidth", "imgHeight", "imgExp"}) {
    // imgMODE and imgPosX are 1 and the four names added here are 7. In the packet the two 1s
    // stand in words 1 and 5, the 7s in words 2, 3, 4 and 6, and word 7 stays 0.
    mode.AddWithValue<unsigned int>(name, 7);
  }
  EXPECT_EQ(device().Command(kISDModeSetting, &mode), 0);
  EXPECT_EQ(PacketWords(LastPacket()), (std::array<uint32_t, 8>{17, 1, 7, 7, 7, 1, 7, 0}));
}

TEST_F(TarnholtDeviceBaseTest, NvmAndSecureChipCommands) {
  CISParamGroup read_nvm;
  // With nvmRead false the command succeeds without a "value" buffer. With it true the buffer is
  // checked first, as the previous test shows, and only then does the read answer
  // kISErrNotSupported.
  read_nvm.AddWithValue<bool>("nvmRead", false);
  read_nvm.AddWithValue<unsigned int>("nvmPage", 0);
  EXPECT_EQ(device().Command(kISDReadNvm, &read_nvm), 0);
  unsigned char page[4096];
  read_nvm.Set<bool>("nvmRead", true);
  read_nvm.AddWithValue<void*>("value", page);
  EXPECT_EQ(device().Command(kISDReadNvm, &read_nvm), kISErrNotSupported);

  CISParamGroup write_byte;
  write_byte.AddWithValue<unsigned int>("nvmAddr", 515);
  write_byte.AddWithValue<unsigned int>("nvmData", 0xAB);
  EXPECT_EQ(device().Command(kISDWriteNvmByte, &write_byte), 0);
  unsigned int value = 0;
  CISParamGroup read_byte;
  read_byte.AddWithValue<unsigned int>("nvmAddr", 515);
  read_byte.AddWithValue<void*>("data", &value);
  EXPECT_EQ(device().Command(kISDReadNvmByte, &read_byte), 0);
  EXPECT_EQ(value, 0xABu);

  // Unlike the NVM reads, a secure chip read without its target is no error: it answers 0 and
  // sends nothing, so the result alone does not show that ReadFuse was filled.
  CISParamGroup fuses_absent;
  fuses_absent.AddWithValue<bool>("secureRead", true);
  const size_t sent = rig_.Commands().size();
  EXPECT_EQ(device().Command(kISDSecureicRead, &fuses_absent), 0);
  EXPECT_EQ(rig_.Commands().size(), sent) << "no ReadFuse: nothing sent";
  unsigned int fuses[4] = {};
  fuses_absent.AddWithValue<void*>("ReadFuse", fuses);
  EXPECT_EQ(device().Command(kISDSecureicRead, &fuses_absent), 0);
  EXPECT_EQ(fuses[3], 0x44444444u);
}

TEST_F(TarnholtDeviceBaseTest, Registers) {
  CISParamGroup write;
  write.AddWithValue<unsigned int>("addr", 0x1234);
  // Data is cut to 16 bits and shares word 1 with the address: 0x1234 in the high half and 0xCDEF
  // in the low half, the 0xAB being lost.
  write.AddWithValue<unsigned int>("data", 0x00ABCDEF);
  EXPECT_EQ(device().Command(kISDWriteCisRegister, &write), 0);
  EXPECT_EQ(PacketWord(LastPacket(), 1), 0x1234CDEFu);
  CISParamGroup read;
  read.AddWithValue<unsigned int>("addr", 0x1234);
  // The value read is put into this record, so it must exist beforehand; its 0 is a placeholder.
  read.AddWithValue<unsigned int>("data", 0);
  EXPECT_EQ(device().Command(kISDReadCisRegister, &read), 0);
  EXPECT_EQ(read.Find<unsigned int>("data")->Value<unsigned int>(), 0xCDEFu);
  CISParamGroup no_data;
  no_data.AddWithValue<unsigned int>("addr", 1);
  EXPECT_EQ(device().Command(kISDReadCisRegister, &no_data), kISErrMissingArgument);
  EXPECT_FALSE(device().RegisterCommand(kISDReadNvm, &no_data)) << "not a register code";
}

// Records are tried in group order. "nothing" matches no device parameter and is passed over,
// "gain" goes from 1 to 6 and ends the search, and "offset" keeps its 2. Changing two variables
// takes two commands.
TEST_F(TarnholtDeviceBaseTest, SetVariableStopsAtTheFirstRecordThatSucceeds) {
  device().Params().AddWithValue<int>("gain", 1);
  device().Params().AddWithValue<int>("offset", 2);
  CISParamGroup group;
  group.AddWithValue<int>("nothing", 5);
  group.AddWithValue<int>("gain", 6);
  group.AddWithValue<int>("offset", 7);
  EXPECT_EQ(device().Command(kISDSetVariable, &group), 0);
  EXPECT_EQ(device().Params().Find<int>("gain")->Value<int>(), 6);
  EXPECT_EQ(device().Params().Find<int>("offset")->Value<int>(), 2) << "not examined";
}

TEST_F(TarnholtDeviceBaseTest, OverlayCallbackAndCaptureCommandsWithoutCapture) {
  EXPECT_EQ(device().SetOverlayCallback(nullptr), 0);
  CISParamGroup none;
  EXPECT_EQ(device().SetOverlayCallback(&none), kISErrMissingArgument);
  EXPECT_EQ(device().CommandNoParams(kISDUnnamed304), kISErrInvalidMode)
      << "304 before any capture";
}

// The change record 24, 3, 7, 2 becomes the text 2024-03-07 (2): years count from 2000, month and
// day take two digits, and the count follows in brackets.
TEST(TarnholtSettingsCommandsTest, ReadSettingsAndChangeDate) {
  sim::tarnholt::TarnholtOptions options;
  options.nvm = sim::tarnholt::TarnholtNvm::Calibrated().WithChangeRecord(24, 3, 7, 2);
  TarnholtRig rig(std::move(options));
  ASSERT_TRUE(rig.Open());
  CISParamGroup group;
  // A field is requested by naming it: the 0 is overwritten with the 1600 from the NVM.
  group.AddWithValue<unsigned short>("CAP_WIDTH", 0);
  EXPECT_EQ(rig.device->Command(kISDReadNvmSettings, &group), 0);
  EXPECT_EQ(group.Find<unsigned short>("CAP_WIDTH")->Value<unsigned short>(), 1600);
  EXPECT_EQ(rig.device->Params().Find<std::string>("MOD_DATE")->Value<std::string>(),
            "2024-03-07 (2)");

  TarnholtRig blank_rig;  // calibrated, never changed
  ASSERT_TRUE(blank_rig.Open());
  // A page without a change record leaves MOD_DATE absent altogether, not empty, so readers must
  // test the pointer that Find() returns.
  EXPECT_EQ(blank_rig.device->Command(kISDReadNvmSettings, &group), 0);
  EXPECT_EQ(blank_rig.device->Params().Find<std::string>("MOD_DATE"), nullptr);
}

class WriteSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.Open());
    rig_.device->SetDateSource([] { return UtcDate{2026, 12, 14}; });
    // The light can be switched on again after the set-up only if a level is known.
    rig_.device->Params().AddWithValue<unsigned short>("BLU.intensity", 90);
    group_.AddWithValue<unsigned short>("CAP_POS_X", 40);
    group_.AddWithValue<unsigned short>("CAP_STILL_EXP", 555);
  }
  sim::tarnholt::TarnholtNvm Nvm() const { return rig_.scanner->nvm(); }

  TarnholtRig rig_;
  CISParamGroup group_;
};

TEST_F(WriteSettingsTest, WritesStampsAndRunsTheSetUpAgain) {
  rig_.device->init_takes_background = true;
  rig_.scanner->ClearPacketLog();
  EXPECT_EQ(rig_.device->Command(kISDWriteNvmSettings, &group_), 0);
  const auto nvm = Nvm();
  // CAP_POS_X lies at 288 and CAP_STILL_EXP at 324, both as 16-bit values. In the change stamp,
  // byte 512 is the year less 2000 and byte 515 the counter.
  EXPECT_EQ(nvm.Get16(288), 40);
  EXPECT_EQ(nvm.Get16(324), 555);
  EXPECT_EQ(nvm.bytes()[512], 26);
  EXPECT_EQ(nvm.bytes()[515], 1) << "0xFF before: the first change";
  EXPECT_EQ(nvm.bytes()[1], 1);
  EXPECT_EQ(rig_.device->init_modes, (std::vector<int>{1, 0})) << "set-up ran again";
  EXPECT_EQ(rig_.device->background_result, 0) << "its command ran inside the held lock";
  // Read, write, read back, light off, the set-up's image, light on.
  EXPECT_EQ(rig_.Commands(), (std::vector<uint32_t>{8, 7, 8, 13, 10, 13}));
  // A second change counts up.
  EXPECT_EQ(rig_.device->Command(kISDWriteNvmSettings, &group_), 0);
  EXPECT_EQ(Nvm().bytes()[515], 2);
}

TEST_F(WriteSettingsTest, AFailedWriteIsReportedAndThePageRestored) {
  // The second OUT transfer is the first block packet of the write.
  platform::usb::FaultRule rule;
  // The skip lets the first OUT transfer, the request that reads the page, pass, so the fault hits
  // while the write is under way.
  rule.kind = platform::usb::RequestKind::kBulkOut;
  rule.endpoint = 0x02;
  rule.fault = platform::usb::FaultKind::kIoError;
  rule.skip = 1;
  rig_.bus->InjectFault(rig_.id, rule);
  const auto before = Nvm().bytes();
  EXPECT_NE(rig_.device->Command(kISDWriteNvmSettings, &group_), 0);
  EXPECT_EQ(Nvm().bytes(), before);
  EXPECT_EQ(rig_.device->init_modes, std::vector<int>{1}) << "no set-up after a failure";
}

TEST_F(WriteSettingsTest, AFailedReadBackIsReportedAfterTheRestore) {
  // The transfers themselves succeed here, so only the comparison after reading back can notice
  // that the bytes did not change.
  rig_.scanner->SetNvmWriteProtected(true);  // written bytes never stick
  const auto before = Nvm().bytes();
  EXPECT_EQ(rig_.device->Command(kISDWriteNvmSettings, &group_), kISErrTransaction);
  EXPECT_EQ(Nvm().bytes(), before);
  // Read, write, read back, restore: nothing after.
  EXPECT_EQ(rig_.Commands(), (std::vector<uint32_t>{8, 7, 8, 7}));
}

// Command() returns the last command's result, not the set-up's. The planted -5 is overwritten by
// the successful light-off, so the caller gets 0 although the set-up reported failure.
TEST_F(WriteSettingsTest, ASetUpThatFailsEndsWithTheLastResult) {
  rig_.device->init_result = false;
  rig_.device->SetLastCommandResult(-5);
  EXPECT_EQ(rig_.device->Command(kISDWriteNvmSettings, &group_), 0)
      << "the light-off command is the last result before the set-up";
  // Command 13 switches the light both on and off, so the light's state has to be checked as well.
  EXPECT_EQ(rig_.Commands().back(), 13u);
  EXPECT_EQ(rig_.scanner->light().on, false) << "the light stays off";
}

TEST(TarnholtImageTest, RefusedHeaderKeepsTheDeviceInStep) {
  TarnholtRig rig;
  ASSERT_TRUE(rig.Open());
  // The image is 20 x 10, 200 pixels, but the header declares 300 bytes; the mismatch makes
  // ReadImage() refuse it and leave the image empty.
  sim::tarnholt::ScriptedImage lying;
  lying.width = 20;
  lying.height = 10;
  lying.declared_bytes = 300;
  rig.scanner->QueueImage(lying);
  CISImage image;
  EXPECT_EQ(rig.device->ReadImage(&image, 1), kISErrNoImageData);
  EXPECT_TRUE(image.Empty());
  // Image bytes left in the pipe would be taken for the reply to this register read.
  rig.scanner->SetRegister(9, 0x77);
  uint32_t value = 0;
  EXPECT_EQ(rig.device->ReadRegister(9, &value), 0);
  EXPECT_EQ(value, 0x77u) << "the refused data was dropped";
}

// A refused header with nothing behind it: the drain holds the transfer
// lock, so it ends after a short quiet time, not after a read timeout (10 s
// on hardware).
TEST(TarnholtImageTest, DrainAfterARefusedHeaderEndsQuickly) {
  TarnholtRig rig;
  ASSERT_TRUE(rig.Open());
  sim::tarnholt::ScriptedImage lying;
  lying.width = 20;
  lying.height = 10;
  lying.declared_bytes = 300;
  lying.header_only = true;
  rig.scanner->QueueImage(lying);
  CISImage image;
  const platform::Millis start = rig.clock.NowMs();
  EXPECT_EQ(rig.device->ReadImage(&image, 1), kISErrNoImageData);
  // A tenth of the read timeout is the limit: with 10 s, the drain has to end within 1 s.
  EXPECT_LT(rig.clock.NowMs() - start, rig.device->ReadTimeout() / 10);
}

}  // namespace
}  // namespace diag::tarnholt

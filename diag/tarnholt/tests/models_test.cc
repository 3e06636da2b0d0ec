// The model classes over the virtual scanner: texts, tables, capture windows
// as sent, the light hook, gain registers and the G10's hooks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "diag/common/deformer_grid.h"
#include "diag/common/is_exception.h"
#include "diag/common/report/diagnosis_envelope.h"
#include "diag/common/report/diagnosis_file.h"
#include "diag/common/tests/temp_folder.h"
#include "diag/tarnholt/capture_records.h"
#include "diag/tarnholt/tarnholt_models.h"
#include "diag/tarnholt/tests/tarnholt_page.h"
#include "platform/data_files.h"
#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "sim/tarnholt/tarnholt_device.h"

namespace diag::tarnholt {
namespace {

using Raw = sim::tarnholt::TarnholtDevice::RawPacket;

// Reads the first 32 bytes of a packet as eight 32-bit words, at byte offsets 0, 4, up to 28. Word
// 0 is the command number, the same value CommandLog lists, so a light packet starts with 13; the
// rest are its arguments.
std::array<uint32_t, 8> Words(const Raw& p) {
  std::array<uint32_t, 8> w{};
  for (size_t k = 0; k < 8; ++k) w[k] = ReadWordLE(p, 4 * k);
  return w;
}

// A model of type M opened on a simulated bus with the virtual scanner.
template <typename M>
struct ModelRig {
  // Building the rig plugs the scanner in but does not open the model. A test then calls either
  // rig.Open(), which drops the set-up traffic, or device->Open(), which keeps it in the log for
  // checking.
  explicit ModelRig(uint16_t product_id = 0x1010, std::string device_name = "Tarnholt Scanner",
                    const std::vector<std::pair<size_t, uint8_t>>& page_bytes = {}) {
    sim::tarnholt::TarnholtOptions options;
    options.product_id = product_id;
    options.identity.device_name = std::move(device_name);
    // Page bytes go into the options before the scanner is made from them, so the model's Init
    // already finds them when it reads the page at open.
    for (const auto& [address, value] : page_bytes) options.nvm.WriteByte(address, value);
    scanner = std::make_shared<sim::tarnholt::TarnholtDevice>(options);
    bus->Plug(scanner);
    device = std::make_unique<M>(manager, clock);
    device->SetDeviceIndex(0);
    device->SetCollectionFolder(folder.Path());
  }
  // Clears the log after the open, so what a test reads afterwards is only what it caused itself.
  // Tests that check the commands of Init must not use this; they call device->Open() and read
  // CommandLog.
  bool Open() {
    const bool opened = device->Open() != nullptr;
    scanner->ClearPacketLog();
    return opened;
  }
  // Needs at least one packet since the log was last cleared, because back() on an empty log is
  // undefined.
  Raw LastPacket() const { return scanner->PacketLog().back(); }

  // The order of these members matters. The clock is made before the bus that is built on it, and
  // the bus before the manager. Destruction runs the other way, so the model goes first, while the
  // scanner, manager, bus, clock and folder it was given are still there.
  diag::testing::TempFolder folder;
  // See tarnholt_test_device.h: the bus answers on its own thread.
  platform::FakeClock clock{1'000'000, std::chrono::milliseconds(10000)};
  std::shared_ptr<platform::usb::SimulatedBus> bus =
      std::make_shared<platform::usb::SimulatedBus>(clock);
  std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::DeviceManager::Create(bus);
  std::shared_ptr<sim::tarnholt::TarnholtDevice> scanner;
  std::unique_ptr<M> device;
};

// Nothing is plugged into this bus and no model is opened: the texts, the constants and the
// starting mode must be there from construction alone.
TEST(TarnholtModelsTest, TextsTablesAndInitialMode) {
  auto manager =
      platform::usb::DeviceManager::Create(std::make_shared<platform::usb::SimulatedBus>());
  platform::FakeClock clock;
  const struct {
    std::unique_ptr<TarnholtModelDevice> model;
    const char* text;
    // The expected answer for index 5 of the model's constant table, picked because it differs
    // between the families: 250, 500, 64 and 210.
    int constant5;
    // The capture mode number before any window was applied: 1 for the D and DF, 255 for the
    // others.
    int mode;
  } cases[] = {
      {std::make_unique<CDeviceTarnholt10>(manager, clock), "Tarnholt-10", 250, 255},
      {std::make_unique<CDeviceTarnholt10F>(manager, clock), "Tarnholt-10F", 250, 255},
      {std::make_unique<CDeviceTarnholtD>(manager, clock), "Tarnholt-D", 500, 1},
      {std::make_unique<CDeviceTarnholtDF>(manager, clock), "Tarnholt-DF", 500, 1},
      {std::make_unique<CDeviceTarnholtF>(manager, clock), "Tarnholt-F", 64, 255},
      {std::make_unique<CDeviceTarnholtG10>(manager, clock), "Tarnholt-G10", 210, 255},
      {std::make_unique<CDeviceTarnholtG10F>(manager, clock), "Tarnholt-G10F", 210, 255},
  };
  // Taken by reference because the cases own their models through unique_ptr and cannot be copied.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.model->DeviceName(), c.text);
    EXPECT_EQ(c.model->GetConstantInt(5), c.constant5);
    EXPECT_EQ(c.model->CaptureModeNumber(), c.mode);
    try {
      // An index without an entry must throw CISException with code -800. The ADD_FAILURE below is
      // reached only if a value came back instead, which would otherwise pass unnoticed.
      c.model->GetConstantInt(42);
      ADD_FAILURE() << "index 42 answered";
    } catch (const CISException& e) {
      EXPECT_EQ(e.Code(), -800);
    }
  }
}

// Walks the model table itself, so a model added there is covered here too: the factory has to
// know its product id and the device has to carry the table's text.
TEST(TarnholtModelsTest, FactoryMakesTheModelOfEachProductId) {
  auto manager =
      platform::usb::DeviceManager::Create(std::make_shared<platform::usb::SimulatedBus>());
  for (const TarnholtModelInfo& info : TarnholtModels()) {
    std::unique_ptr<ISDeviceTarnholt> device = MakeTarnholtModel(info.product_id, manager);
    ASSERT_NE(device, nullptr) << info.text;
    EXPECT_EQ(device->DeviceName(), info.text);
  }
  // An id between the known ones gives a null pointer and not some default model, so callers have
  // to check the result.
  EXPECT_EQ(MakeTarnholtModel(0x1011, manager), nullptr);
}

// The table is chosen at each lookup and not fixed at construction: index 4 gives 88 before the
// variant is set and 264 after it on the same object.
TEST(TarnholtModelsTest, FAnswersFromTheCnTableOnceItIsTheCnVariant) {
  auto manager =
      platform::usb::DeviceManager::Create(std::make_shared<platform::usb::SimulatedBus>());
  platform::FakeClock clock;
  CDeviceTarnholtF f(manager, clock);
  EXPECT_EQ(f.GetConstantInt(4), 88);
  // Also checks the name lookup: if "Tarnholt-F CN" did not map to kFCn, this would pass false and
  // the expectations below would fail.
  f.SetCnVariant(FTableForName("Tarnholt-F CN") == ConstantTable::kFCn);
  EXPECT_TRUE(f.IsCnVariant());
  EXPECT_EQ(f.GetConstantInt(4), 264);
  EXPECT_EQ(f.GetConstantInt(26), 1600);
}

class TarnholtTenWindowTest : public ::testing::Test {
 protected:
  // Opens the model normally, then swaps its info block for one with known numbers, so the windows
  // below can be compared word by word whatever page the virtual scanner holds.
  void SetUp() override {
    ASSERT_TRUE(rig_.Open());
    DeviceInfoBlock& block = rig_.device->InfoBlock();
    // The block is a reference into the device, so this assignment replaces the device's own data,
    // including the geometry state that opening set. That is why the state is set again below.
    block = testing::MakeBlock({44, 250, 2500, 1500});
    // The intensity that the light hook test expects to find in its packet.
    SetPageU16(block.current, nvm::kBLUCtlNormalIntensity, 700);
    // Has to come after the new page is in place, since the still, preview and roll records are
    // worked out from it.
    DeriveAreaRecords(block, ConstantTable::k10);
    block.geometry_state = kGeometryValid;
  }
  ModelRig<CDeviceTarnholt10> rig_;
};

TEST_F(TarnholtTenWindowTest, AppliedWindowIsSentAndSelectsTheMode) {
  ASSERT_EQ(rig_.device->ApplyCaptureMode(kModePreview, 0), 0);
  // The words are command, y, x, width, height, 8, exposure and a last word. The last word is
  // 0x101 here, where the subsample is 2, and 0 for the roll window, where it is 1.
  EXPECT_EQ(Words(rig_.LastPacket()), (std::array<uint32_t, 8>{17, 224, 60, 2500, 1500, 8,
                                                               testing::kPreviewExposure, 0x101}));
  EXPECT_EQ(rig_.device->CaptureModeNumber(), kModePreview);
  EXPECT_EQ(rig_.device->LastWindow().roi, (RoiRect{0, 0, 2500, 1500}));
  EXPECT_EQ(rig_.device->LastWindow().subsample, 2);

  ASSERT_EQ(rig_.device->ApplyCaptureMode(kModeRoll, 0), 0);
  // The roll window is 1250 x 750 inside the 2500 x 1500 area. It is centred across, (2500 - 1250)
  // / 2 = 625, so x is the preview's 60 + 625 = 685. Its ROI lies in the lower half, 1500 - 750 =
  // 750 rows down, yet y stays at the preview's 224: the ROI's y and the sent y do not count from
  // the same edge.
  EXPECT_EQ(Words(rig_.LastPacket()),
            (std::array<uint32_t, 8>{18, 224, 685, 1250, 750, 8, testing::kRollExposure, 0}));
  EXPECT_EQ(rig_.device->LastWindow().roi, (RoiRect{625, 750, 1250, 750}));
  EXPECT_EQ(rig_.device->LastWindow().subsample, 1);
  EXPECT_EQ(rig_.device->CaptureModeNumber(), kModeRoll);
  // The scanner takes still, preview and roll windows alike.
  const auto window = rig_.scanner->capture_window();
  // The scanner's own reading of the packet confirms the word order: y comes before x on the wire.
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->x, 685u);
  EXPECT_EQ(window->y, 224u);
  EXPECT_EQ(window->width, 1250u);
  EXPECT_EQ(window->height, 750u);

  // The Aset mode has no command of its own: it goes out as 16, the still window, with the still
  // exposure.
  ASSERT_EQ(rig_.device->ApplyCaptureMode(kModeAset, 0), 0);
  EXPECT_EQ(Words(rig_.LastPacket()),
            (std::array<uint32_t, 8>{16, 54, 16, 2560, 1920, 8, testing::kStillExposure, 0}));
}

// A refused mode must leave the device as it was. Still is applied first so there is a known mode
// to keep, and the log is cleared so that an empty one proves nothing was sent.
TEST_F(TarnholtTenWindowTest, ModesWithoutWindowSendNothingAndKeepTheMode) {
  ASSERT_EQ(rig_.device->ApplyCaptureMode(kModeStill, 0), 0);
  rig_.scanner->ClearPacketLog();
  // The int{} gives the three elements one type, without which the list's type could not be
  // deduced.
  for (int mode : {int{kModePreviewEx}, int{kModeAsetPrevRoi}, 9}) {
    EXPECT_EQ(rig_.device->ApplyCaptureMode(mode, 0), -800) << mode;
  }
  EXPECT_TRUE(rig_.scanner->PacketLog().empty());
  EXPECT_EQ(rig_.device->CaptureModeNumber(), kModeStill);
  // The same mode has a different code here: asking for the area gives -793, while applying the
  // mode gives -800.
  EXPECT_EQ(rig_.device->GetCaptureArea(kModeAsetPrevRoi, 0), -793);
}

// PreCommand returns true when the model has dealt with the command and false when it leaves it to
// the dispatcher. The 10 handles the backlight itself: on sends the page's intensity, 700 from
// SetUp, followed by 1, and off sends 0 for both.
TEST_F(TarnholtTenWindowTest, LightHookSendsThePagesIntensity) {
  CISParamGroup on;
  on.AddWithValue<bool>("on", true);
  EXPECT_EQ(rig_.device->Command(kISDSetBacklight, &on), 0);
  EXPECT_EQ(Words(rig_.LastPacket()), (std::array<uint32_t, 8>{13, 700, 1, 0, 0, 0, 0, 0}));
  CISParamGroup off;
  off.AddWithValue<bool>("on", false);
  EXPECT_EQ(rig_.device->Command(kISDSetBacklight, &off), 0);
  EXPECT_EQ(Words(rig_.LastPacket()), (std::array<uint32_t, 8>{13, 0, 0, 0, 0, 0, 0, 0}));
  rig_.scanner->ClearPacketLog();
  // Without parameters the hook cannot tell on from off. It still claims the command, so the
  // dispatcher does not act on it either, and sends nothing.
  EXPECT_TRUE(rig_.device->PreCommand(kISDSetBacklight, nullptr));
  EXPECT_TRUE(rig_.scanner->PacketLog().empty());
  CISParamGroup other;
  EXPECT_FALSE(rig_.device->PreCommand(kISDSetLed, &other));
}

// The text a diagnosis file holds, deciphered, without its padding.
std::optional<std::pair<report::DiagnosisFileKind, std::string>> ReadDiagnosisText(
    const std::string& path) {
  // Gives nullopt both when the file cannot be read and when its envelope does not open, so a test
  // that needs to tell these apart has to do the two steps itself, as the image check further down
  // does.
  const auto bytes = report::ReadDiagnosisFileBytes(path);
  if (!bytes) return std::nullopt;
  const auto opened = report::OpenEnvelope(*bytes);
  if (!opened) return std::nullopt;
  std::string text(opened->content.begin(), opened->content.end());
  // Cuts the trailing NULs: for "ab" and two NULs the last other character is at 1, so the erase
  // starts at 2. If there are only NULs the search gives npos, and npos + 1 wraps to 0, which
  // empties the text.
  text.erase(text.find_last_not_of('\0') + 1);
  return std::make_pair(opened->kind, text);
}

TEST_F(TarnholtTenWindowTest, DiagnosisFilesDecipherToTheirTexts) {
  // Separate from the rig's folder, which already holds the files written at open.
  diag::testing::TempFolder folder;
  // The page was replaced after the open, so the texts have to be formatted from the new one
  // before they are written. The 1250 and 2500 looked for below are that page's numbers.
  rig_.device->FormatTexts();
  const std::string sys = folder.Path() + "/Tarnholt-10_1_sys";
  const std::string dev = folder.Path() + "/Tarnholt-10_1_dev";
  ASSERT_EQ(rig_.device->WriteSystemInfoFile(sys), 0);
  ASSERT_EQ(rig_.device->WriteDeviceInfoFile(dev), 0);

  const auto system = ReadDiagnosisText(sys);
  ASSERT_TRUE(system.has_value());
  EXPECT_EQ(system->first, report::DiagnosisFileKind::kSystemInfo);
  EXPECT_NE(system->second.find(" System Information\r\n"), std::string::npos);

  const auto device = ReadDiagnosisText(dev);
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(device->first, report::DiagnosisFileKind::kDeviceInfo);
  const std::string& text = device->second;
  EXPECT_NE(text.find("  DeviceName: " + rig_.device->DeviceName() + "\r\n"), std::string::npos);
  EXPECT_NE(text.find("  DevPath: " + rig_.device->DevicePath()), std::string::npos);
  EXPECT_NE(text.find(" ISDeviceInfo_WJ Data\r\n"), std::string::npos);
  EXPECT_NE(text.find("  _roll.captureWidth\t1250\n"), std::string::npos);
  EXPECT_NE(text.find("  CapArea_Img_W:\t\t2500\n"), std::string::npos)
      << "the NVM text of the page as read";
  // Holds only because the padding was cut off; otherwise the last four characters could be NULs.
  EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
}

TEST(TarnholtModelsTest, TenInitReadsThePageTakesABackgroundAndWritesThreeFiles) {
  ModelRig<CDeviceTarnholt10> rig;
  // Opened directly and not through rig.Open(), which would clear the command log this test is
  // about.
  ASSERT_TRUE(rig.device->Open() != nullptr);
  const std::vector<uint32_t> commands = rig.scanner->CommandLog();
  // Page, identity, STILL window, light on, background (STILL again and the
  // image), light off.
  const std::vector<uint32_t> expected = {8, 32, 16, 13, 16, 10, 13};
  EXPECT_EQ(commands, expected);
  EXPECT_FALSE(rig.scanner->light().on);
  DeviceInfoBlock& block = rig.device->InfoBlock();
  EXPECT_EQ(block.geometry_state, kGeometryValid);
  EXPECT_EQ(rig.device->Params().Find<int>("captureWidth")->Value<int>(),
            PageU16(block.current, nvm::kCapAreaImgW));
  EXPECT_TRUE(rig.device->Params().Find<bool>("haveValidBG")->Value<bool>());
  EXPECT_EQ(rig.device->CaptureModeNumber(), kModeStill);
  EXPECT_FALSE(rig.device->DeviceName().empty());

  // The reported name with its space made safe, the serial unsigned.
  EXPECT_EQ(rig.device->DeviceName(), "Tarnholt Scanner");
  // Diagnosis files are named after the device name, with the space turned into an underscore,
  // then the serial from the page in decimal, then _dev, _sys or _i.
  const std::string stem = rig.folder.Path() + "/Tarnholt_Scanner_" +
                           std::to_string(PageU32(block.current, nvm::kDeviceSerialNum));
  const auto dev = ReadDiagnosisText(stem + "_dev");
  ASSERT_TRUE(dev.has_value());
  EXPECT_NE(dev->second.find("  DeviceName: " + rig.device->DeviceName()), std::string::npos);
  ASSERT_TRUE(ReadDiagnosisText(stem + "_sys").has_value());
  const auto image = report::ReadDiagnosisFileBytes(stem + "_i");
  ASSERT_TRUE(image.has_value());
  const auto opened = report::OpenEnvelope(*image);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->kind, report::DiagnosisFileKind::kImage);

  // A second Init (after a page write) skips the background.
  rig.scanner->ClearPacketLog();
  // The light still goes on and off, the two 13s. Only the background's own 16 and 10 between them
  // are gone, because the one taken at open is still valid.
  EXPECT_TRUE(rig.device->Init(0));
  EXPECT_EQ(rig.scanner->CommandLog(), (std::vector<uint32_t>{8, 32, 16, 13, 13}));
}

// The name comes from the device and ends up in a path. Slashes become underscores, and so does a
// leading dot: "../../escape/x" turns into "_._.._escape_x", which is a plain file name.
TEST(TarnholtModelsTest, ReportedNameCannotTakeTheFilesOutOfTheFolder) {
  ModelRig<CDeviceTarnholt10> rig(0x1010, "../../escape/x");
  ASSERT_TRUE(rig.device->Open() != nullptr);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(rig.folder.Path())) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order, so the names are sorted before they are compared with
  // a list written in sorted order.
  std::sort(names.begin(), names.end());
  const std::string serial =
      std::to_string(PageU32(rig.device->InfoBlock().current, nvm::kDeviceSerialNum));
  const std::vector<std::string> expected = {"_._.._escape_x_" + serial + "_dev",
                                             "_._.._escape_x_" + serial + "_i",
                                             "_._.._escape_x_" + serial + "_sys"};
  EXPECT_EQ(names, expected);
  // Looks at the place the raw name would have reached from the folder, in case something was
  // created there besides the three expected files.
  EXPECT_FALSE(std::filesystem::exists(rig.folder.Path() + "/../../escape"));
}

// Little-endian 16-bit words of the page as bytes the scanner holds.
std::vector<std::pair<size_t, uint8_t>> PageWords(
    const std::vector<std::pair<size_t, uint16_t>>& words) {
  // The low byte goes to the offset and the high byte to the next one: 400 is 0x190, so it becomes
  // 0x90 and then 0x01.
  std::vector<std::pair<size_t, uint8_t>> bytes;
  for (const auto& [offset, value] : words) {
    bytes.emplace_back(offset, static_cast<uint8_t>(value));
    bytes.emplace_back(offset + 1, static_cast<uint8_t>(value >> 8));
  }
  return bytes;
}

// Works on its own copy of the list and returns it longer by `times` entries: Repeat({8, 32}, 2,
// 20) has 22. A negative count would turn into a huge size_t.
std::vector<uint32_t> Repeat(std::vector<uint32_t> commands, uint32_t command, int times) {
  commands.insert(commands.end(), static_cast<size_t>(times), command);
  return commands;
}

TEST(TarnholtModelsTest, FInitReadsItsIdentityFirstAndSendsGainsFromFirmware09) {
  // Device_Ver 0.9, gains R 400, G1 100, G2 0, B 319, light 900.
  std::vector<std::pair<size_t, uint8_t>> page = PageWords({{nvm::kCamCtlGainR, 400},
                                                            {nvm::kCamCtlGainG1, 100},
                                                            {nvm::kCamCtlGainG2, 0},
                                                            {nvm::kCamCtlGainB, 319},
                                                            {nvm::kBLUCtlNormalIntensity, 900}});
  page.emplace_back(nvm::kDeviceVerMinor, 9);
  ModelRig<CDeviceTarnholtF> rig(0x1024, "Tarnholt-F CN", page);
  ASSERT_TRUE(rig.device->Open() != nullptr);
  // No SetCnVariant call was made: Init takes the variant from the name the scanner reports, which
  // is why the identity, 32, has to be read before the table is used.
  EXPECT_TRUE(rig.device->IsCnVariant());
  EXPECT_EQ(rig.device->GetConstantInt(4), 264);
  // Page, identity, five times four gain registers, the warm-up frame,
  // STILL after the files, light on, background, light off.
  std::vector<uint32_t> expected = Repeat({8, 32}, 2, 20);
  for (uint32_t command : {16, 10, 16, 13, 16, 10, 13}) expected.push_back(command);
  EXPECT_EQ(rig.scanner->CommandLog(), expected);
  const auto registers = rig.scanner->registers();
  // The light value and gains come from the page written above. 319 is added to the base 0x1CC0,
  // and 100, which is 0x64, gives 0x1864.
  EXPECT_EQ(registers.at(0x305A), 0x1CC0 + 319);
  EXPECT_EQ(registers.at(0x3056), 0x1864);
  // 0.9 sends gains yet still counts as firmware up to 1.1 for exposures.
  EXPECT_EQ(rig.device->InfoBlock().one_finger.previewExposure,
            PageU16(rig.device->InfoBlock().current, nvm::kCamCtlFPreExposure) + 4);
  EXPECT_TRUE(rig.device->Params().Find<bool>("haveValidBG")->Value<bool>());
}

// The rig's default page counts as old firmware. Compared with the test above, the twenty register
// writes are missing, and so is the warm-up frame, the first 16 and 10.
TEST(TarnholtModelsTest, FOnOldFirmwareSendsNoGainsAndTakesTheNormalTable) {
  ModelRig<CDeviceTarnholtF> rig(0x1024, "Tarnholt-F");
  ASSERT_TRUE(rig.device->Open() != nullptr);
  EXPECT_FALSE(rig.device->IsCnVariant());
  EXPECT_EQ(rig.scanner->CommandLog(), (std::vector<uint32_t>{8, 32, 16, 13, 16, 10, 13}));
}

// The page holds gains of 70, 20, 7 and 8. 20 and 8 pass, but 70 and 7 both end up as 8, so a gain
// outside the range falls back to 8 and is not moved to the nearest limit.
TEST(TarnholtModelsTest, G10InitLimitsGainsGrowsTheAreaAndBuildsItsWarps) {
  ModelRig<CDeviceTarnholtG10> rig(0x1026, "Tarnholt-G10",
                                   PageWords({{nvm::kCamCtlGainR, 70},
                                              {nvm::kCamCtlGainG1, 20},
                                              {nvm::kCamCtlGainG2, 7},
                                              {nvm::kCamCtlGainB, 8},
                                              {nvm::kCapAreaImgH, 1500}}));
  ASSERT_TRUE(rig.device->Open() != nullptr);
  // The order differs from the F: here the gains follow the page directly, and the identity, 32,
  // is read only after them.
  std::vector<uint32_t> expected = Repeat({8}, 2, 20);
  for (uint32_t command : {32, 16, 13, 16, 10, 13}) expected.push_back(command);
  EXPECT_EQ(rig.scanner->CommandLog(), expected);
  const auto registers = rig.scanner->registers();
  EXPECT_EQ(registers.at(45), 8);
  EXPECT_EQ(registers.at(43), 20);
  EXPECT_EQ(registers.at(46), 8);
  EXPECT_EQ(registers.at(44), 8);
  const DeviceInfoBlock& block = rig.device->InfoBlock();
  // The 12 added columns are counted from as_read, the page as the scanner sent it. The height
  // grows by the same amount, 1500 + 12 = 1512.
  EXPECT_EQ(rig.device->Params().Find<int>("captureWidth")->Value<int>(),
            PageU16(block.as_read, nvm::kCapAreaImgW) + 12);
  EXPECT_EQ(rig.device->Params().Find<int>("captureHeight")->Value<int>(), 1512);
  EXPECT_FALSE(rig.scanner->light().on);
  for (CISDeformer& warp : rig.device->Deformers()) {
    EXPECT_EQ(warp.Mode(), CISDeformer::kModeRemap) << "each warp is built from the grid";
  }
}

// A program copied without its data, or pointed at a folder without the
// grid, must not hand out unwarped frames as corrected ones.
TEST(TarnholtModelsTest, G10WithoutItsGridFileDoesNotOpen) {
  diag::testing::TempFolder empty;
  ::setenv(platform::kDataDirSetting, empty.Path().c_str(), 1);
  ModelRig<CDeviceTarnholtG10> rig(0x1026, "Tarnholt-G10");
  // The result is kept and checked only after the variable is unset. The environment belongs to
  // the whole process, so a setting left behind would reach later tests too.
  const bool opened = rig.device->Open() != nullptr;
  ::unsetenv(platform::kDataDirSetting);
  EXPECT_FALSE(opened);
  // The failed open must not leave a warp that looks ready.
  for (CISDeformer& warp : rig.device->Deformers()) {
    EXPECT_NE(warp.Mode(), CISDeformer::kModeRemap);
  }
  EXPECT_TRUE(std::filesystem::is_empty(rig.folder.Path())) << "no diagnosis files either";

  // The grid found again through the setting: the same device opens.
  const std::string found = DefaultDeformerGridFile();
  // Looked up while the setting is unset, so it finds the regular grid. Without that file there is
  // nothing to copy, and the test stops here with the message that says so.
  ASSERT_FALSE(found.empty()) << MissingDeformerGridMessage();
  std::filesystem::create_directories(empty.Path() + "/vestrel");
  // The setting names the data folder, and the grid is looked for in a subfolder of it under this
  // exact name.
  std::filesystem::copy_file(found, empty.Path() + "/vestrel/is_deformer_grid.txt");
  ::setenv(platform::kDataDirSetting, empty.Path().c_str(), 1);
  const bool reopened = rig.device->Open() != nullptr;
  ::unsetenv(platform::kDataDirSetting);
  EXPECT_TRUE(reopened);
}

// The D differs from the 10 in two ways visible in the log: it switches the light off three times
// before it reads the page, and a later Init does not touch the light at all.
TEST(TarnholtModelsTest, DInitAtOpenAndAgainWithAValidBackground) {
  ModelRig<CDeviceTarnholtD> rig(0x1014, "Tarnholt-D");
  ASSERT_TRUE(rig.device->Open() != nullptr);
  // Three light-offs, page, identity, STILL after the files, light on,
  // background, light off.
  EXPECT_EQ(rig.scanner->CommandLog(),
            (std::vector<uint32_t>{13, 13, 13, 8, 32, 16, 13, 16, 10, 13}));
  const DeviceInfoBlock& block = rig.device->InfoBlock();
  EXPECT_EQ(rig.device->Params().Find<std::string>("REPAIRING_DATE")->Value<std::string>(),
            RepairingDateText(block.current));
  // An unchanged page leaves the parameter out altogether, so readers of MOD_DATE have to expect a
  // null pointer and not an empty text.
  EXPECT_EQ(rig.device->Params().Find<std::string>("MOD_DATE"), nullptr) << "a page never changed";
  EXPECT_TRUE(rig.device->Params().Find<bool>("haveValidBG")->Value<bool>());

  // After a page write: no light, no background, and still a success.
  rig.scanner->ClearPacketLog();
  EXPECT_TRUE(rig.device->Init(0));
  EXPECT_EQ(rig.scanner->CommandLog(), (std::vector<uint32_t>{8, 32, 16}));
}

// Calls SetSensorGains directly. On this default page Init sends no gains, yet the registers are
// written here, so the firmware check belongs to Init and not to this method.
TEST(TarnholtModelsTest, FGainsEncodedIntoTheirRegisters) {
  ModelRig<CDeviceTarnholtF> rig(0x1024);
  ASSERT_TRUE(rig.Open());
  ASSERT_EQ(rig.device->SetSensorGains(400, 100, 0, 319), 0);
  const auto registers = rig.scanner->registers();
  // 400 and 319 give the same register value, so gains are capped at 319. A gain of 0 is not sent
  // as zero either: it comes out as 0x1040.
  EXPECT_EQ(registers.at(0x305A), 0x1CC0 + 319);
  EXPECT_EQ(registers.at(0x3056), 0x1864);
  EXPECT_EQ(registers.at(0x305C), 0x1040);
  EXPECT_EQ(registers.at(0x3058), 0x1CC0 + 319);
}

TEST(TarnholtModelsTest, G10GainsUnchangedAndItsHooks) {
  ModelRig<CDeviceTarnholtG10> rig(0x1026);
  ASSERT_TRUE(rig.Open());
  // Gains within the range go out as plain numbers, without the F's encoding. The second one, 20,
  // lands in register 43.
  ASSERT_EQ(rig.device->SetSensorGains(8, 20, 8, 8), 0);
  auto registers = rig.scanner->registers();
  EXPECT_EQ(registers.at(45), 8);
  EXPECT_EQ(registers.at(43), 20);
  EXPECT_EQ(registers.at(46), 8);
  EXPECT_EQ(registers.at(44), 8);

  rig.scanner->ClearPacketLog();
  CISParamGroup led;
  led.AddWithValue<bool>("Status_LED", false);
  // Larger than 32 bits on purpose: the packet has one 32-bit word for it, so only the low half is
  // sent and 0x100000005 arrives as 5.
  led.AddWithValue<uint64_t>("LED_ON", 0x100000005);
  led.AddWithValue<uint64_t>("LED_OFF", 6);
  // With the status LED off the hook still claims the command, so the dispatcher does not send
  // these values in its place.
  EXPECT_TRUE(rig.device->PreCommand(kISDSetLed, &led));
  EXPECT_TRUE(rig.scanner->PacketLog().empty()) << "LED off: nothing sent";
  led.Set<bool>("Status_LED", true);
  EXPECT_TRUE(rig.device->PreCommand(kISDSetLed, &led));
  EXPECT_EQ(Words(rig.LastPacket()), (std::array<uint32_t, 8>{6, 5, 6, 0, 0, 0, 0, 0}));

  CISParamGroup beep;
  beep.AddWithValue<bool>("BEEP_PLAY", true);
  // An incomplete group is not an error for the hook: it returns false and the dispatcher gets the
  // command. Once BEEP_TYPE is there the hook claims it and sends command 11 itself.
  EXPECT_FALSE(rig.device->PreCommand(kISDBeep, &beep)) << "missing BEEP_TYPE: the dispatcher's";
  beep.AddWithValue<bool>("BEEP_TYPE", true);
  EXPECT_TRUE(rig.device->PreCommand(kISDBeep, &beep));
  EXPECT_EQ(Words(rig.LastPacket()), (std::array<uint32_t, 8>{11, 1, 0, 0, 0, 0, 0, 0}));

  CISParamGroup light;
  light.AddWithValue<bool>("on", true);
  // Unlike the 10, whose hook sends the light packet itself.
  EXPECT_FALSE(rig.device->PreCommand(kISDSetBacklight, &light))
      << "the G10 leaves the light to the dispatcher";
}

}  // namespace
}  // namespace diag::tarnholt

// The Tarnholt-G1 over its virtual scanner: Init by the scanner's request
// log, the sensor program, the image size taken from the page (and refused
// beyond the sensor), both pipe namings, its texts and files.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "diag/common/diagnosis_file_name.h"
#include "diag/common/report/diagnosis_envelope.h"
#include "diag/common/report/diagnosis_file.h"
#include "diag/common/result_codes.h"
#include "diag/common/tests/temp_folder.h"
#include "diag/tarnholt/sensor_registers.h"
#include "diag/tarnholt/tarnholt_g1.h"
#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/fault_rule.h"
#include "platform/usb/simulated_bus.h"
#include "sim/tarnholt/tarnholt_device.h"

namespace diag::tarnholt {
namespace {

using Raw = sim::tarnholt::TarnholtDevice::RawPacket;

std::array<uint32_t, 8> G1PacketWords(const Raw& p) {
  std::array<uint32_t, 8> w{};
  for (size_t k = 0; k < 8; ++k) w[k] = ReadWordLE(p, 4 * k);
  return w;
}

std::optional<std::pair<report::DiagnosisFileKind, std::string>> ReadG1DiagnosisText(
    const std::string& path) {
  const auto bytes = report::ReadDiagnosisFileBytes(path);
  if (!bytes) return std::nullopt;
  const auto opened = report::OpenEnvelope(*bytes);
  if (!opened) return std::nullopt;
  std::string text(opened->content.begin(), opened->content.end());
  text.erase(text.find_last_not_of('\0') + 1);
  return std::make_pair(opened->kind, text);
}

// A G1 whose set-up only reads its page into the current copy: for tests
// of single operations, without the six sensor programs of the real Init.
class PageOnlyG1 : public CDeviceTarnholtG1 {
 public:
  using CDeviceTarnholtG1::CDeviceTarnholtG1;
  bool Init(int /*at_open*/) override {
    G1DeviceInfoBlock& block = G1Block();
    if (ReadNvm(block.as_read.data(), kG1PageSize) != kISOk) return false;
    block.current = block.as_read;
    return true;
  }
};

// A G1 (model M) on a simulated bus with the virtual G1 plugged in.
template <typename M = CDeviceTarnholtG1>
struct G1Rig {
  explicit G1Rig(sim::tarnholt::G1SettingsPage page = sim::tarnholt::MakeG1SettingsPage(),
                 int transport_kind = 0) {
    sim::tarnholt::TarnholtOptions options;
    options.product_id = sim::tarnholt::kG1ProductId;
    options.identity.device_name = "TG1";
    options.identity.firmware_version = "2.1";
    options.identity.firmware_date_1 = "2024-03-05";
    options.identity.firmware_date_2 = " 08:15";
    options.g1_page = page;
    scanner = std::make_shared<sim::tarnholt::TarnholtDevice>(options);
    id = bus->Plug(scanner);
    device = std::make_unique<M>(manager, clock, transport_kind);
    device->SetDeviceIndex(0);
    device->SetCollectionFolder(folder.Path());
  }
  // Opens without the background step, for tests about other things.
  bool OpenWithoutBackground() {
    device->Params().template Set<bool>("haveValidBG", true);
    const bool opened = device->Open() != nullptr;
    scanner->ClearPacketLog();
    return opened;
  }

  diag::testing::TempFolder folder;
  // The bus answers on its own thread: a long real-time grace lets every
  // answer arrive before the fake time runs out.
  platform::FakeClock clock{1'000'000, std::chrono::milliseconds(10000)};
  std::shared_ptr<platform::usb::SimulatedBus> bus =
      std::make_shared<platform::usb::SimulatedBus>(clock);
  std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::DeviceManager::Create(bus);
  std::shared_ptr<sim::tarnholt::TarnholtDevice> scanner;
  platform::usb::DeviceId id = 0;
  std::unique_ptr<M> device;
};

sim::tarnholt::G1SettingsPage PageWith(std::vector<std::pair<size_t, uint16_t>> words) {
  sim::tarnholt::G1SettingsPage page = sim::tarnholt::MakeG1SettingsPage();
  for (const auto& [offset, value] : words) sim::tarnholt::SetG1PageWord(page, offset, value);
  return page;
}

// The register reads and writes one sensor program sends, as (command,
// first argument) in order.
std::vector<std::pair<uint32_t, uint32_t>> ProgramExchanges(uint16_t x, uint16_t y, uint16_t w,
                                                            uint16_t h, uint16_t e) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const RegisterWrite& step : G1SensorProgram(x, y, w, h, e)) {
    out.emplace_back(3u, step.address);
    out.emplace_back(2u, (uint32_t{step.address} << 16) | step.value);
  }
  return out;
}

// One Init, checked by its request log, its parameters and its files (an
// Init runs six sensor programs, so the tests share it).
TEST(TarnholtG1Test, InitReadsPageAndIdentityProgramsTheSensorAndWritesThreeFiles) {
  sim::tarnholt::G1SettingsPage page = PageWith({{0x14, 4242}, {0x16, 0}});
  page[13] = 1;  // the serial lock, a byte of its own
  G1Rig<> rig(page);
  const int mode = rig.device->CaptureModeNumber();
  ASSERT_NE(rig.device->Open(), nullptr);
  const std::vector<Raw> log = rig.scanner->PacketLog();
  size_t at = 0;
  // The 144-byte page in nine 16-byte blocks.
  for (uint32_t offset = 0; offset < 144; offset += 16, ++at) {
    ASSERT_LT(at, log.size());
    EXPECT_EQ(G1PacketWords(log[at])[0], 23u);
    EXPECT_EQ(G1PacketWords(log[at])[1], offset);
  }
  const auto expect_identity = [&] {
    ASSERT_LE(at + 2, log.size());
    EXPECT_EQ(G1PacketWords(log[at]), (std::array<uint32_t, 8>{32, 32, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(G1PacketWords(log[at + 1]), (std::array<uint32_t, 8>{32, 32, 1, 0, 0, 0, 0, 0}));
    at += 2;
  };
  const auto expect_program = [&] {
    for (const auto& [command, argument] : ProgramExchanges(0, 0, 920, 550, 300)) {
      ASSERT_LT(at, log.size());
      const std::array<uint32_t, 8> w = G1PacketWords(log[at++]);
      EXPECT_EQ(w[0], command);
      EXPECT_EQ(w[1], argument);
      EXPECT_EQ(w[2], 0xFFFFFFFFu);
    }
  };
  expect_identity();
  for (int i = 0; i < 5; ++i) expect_program();
  expect_identity();
  // Light on without a level, the background (the program once more, then
  // the image), light off.
  ASSERT_LT(at, log.size());
  EXPECT_EQ(G1PacketWords(log[at++]), (std::array<uint32_t, 8>{13, 1, 0, 0, 0, 0, 0, 0}));
  expect_program();
  ASSERT_LE(at + 2, log.size());
  EXPECT_EQ(G1PacketWords(log[at++])[0], 10u);
  EXPECT_EQ(G1PacketWords(log[at++]), (std::array<uint32_t, 8>{13, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(at, log.size());

  EXPECT_FALSE(rig.scanner->light().on);
  EXPECT_EQ(rig.scanner->queued_answers(), 0u) << "the padded image data was read whole";
  EXPECT_EQ(rig.device->G1Block().geometry_state, kGeometryValid);
  EXPECT_TRUE(rig.device->Params().Find<bool>("haveValidBG")->Value<bool>());
  EXPECT_EQ(rig.device->Background().Width(), 920);
  EXPECT_EQ(rig.device->Background().Height(), 550);
  // The G1 keeps its capture mode: the program is no window.
  EXPECT_EQ(rig.device->CaptureModeNumber(), mode);

  // Identity texts: the unique id's digits, the "%s " texts.
  EXPECT_EQ(rig.device->SerialNumber(), "0123456789ABCD");
  const auto text = [&](const char* name) {
    return rig.device->Params().Find<std::string>(name)->Value<std::string>();
  };
  EXPECT_EQ(text("FWVersion"), "2.1");
  EXPECT_EQ(text("FWDate"), "2024-03-05 08:15 ");
  EXPECT_EQ(rig.device->DeviceName(), "TG1 ");
  EXPECT_EQ(rig.device->Params().Find<int>("captureWidth")->Value<int>(), 920);

  // The files, named after the page's serial.
  const std::string stem = rig.folder.Path() + "/";
  const auto name = [&](std::string_view suffix) {
    return stem + common::DiagnosisFileName(rig.device->DeviceName(), "4242", suffix);
  };
  const auto system = ReadG1DiagnosisText(name("sys"));
  ASSERT_TRUE(system.has_value());
  EXPECT_EQ(system->first, report::DiagnosisFileKind::kSystemInfo);

  const auto device = ReadG1DiagnosisText(name("dev"));
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(device->first, report::DiagnosisFileKind::kDeviceInfo);
  // Both G1 texts: the block's first copy (with the derived width at 0x3C)
  // and the page as read.
  EXPECT_NE(device->second.find(rig.device->DeviceInfoText()), std::string::npos);
  EXPECT_NE(device->second.find(rig.device->NvmText()), std::string::npos);
  EXPECT_EQ(rig.device->NvmText(), FormatG1SettingsText(rig.device->G1Block().as_read));
  EXPECT_EQ(rig.device->DeviceInfoText(), FormatG1SettingsText(rig.device->G1Block().current));
  EXPECT_NE(rig.device->NvmText().find("  SetJob_SerialLock:\t\t1\n"), std::string::npos);
  EXPECT_NE(rig.device->DeviceInfoText().find("  SetJob_SerialLock:\t\t1\n"), std::string::npos);

  const auto image = report::ReadDiagnosisFileBytes(name("i"));
  ASSERT_TRUE(image.has_value());
  const auto opened = report::OpenEnvelope(*image);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->kind, report::DiagnosisFileKind::kImage);
}

TEST(TarnholtG1Test, ImageWidthFromThePageWordWithinItsLimits) {
  const struct {
    uint16_t word;
    int width;
  } cases[] = {{400, 912}, {469, 924}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    G1Rig<> rig(PageWith({{0x3C, c.word}}));
    ASSERT_TRUE(rig.OpenWithoutBackground());
    EXPECT_EQ(rig.device->Params().Find<int>("captureWidth")->Value<int>(), c.width);
    EXPECT_EQ(rig.device->Params().Find<int>("captureHeight")->Value<int>(), 550);
    const G1DeviceInfoBlock& block = rig.device->G1Block();
    for (const G1Page* page : {&block.current, &block.backup}) {
      EXPECT_EQ(PageU16(*page, g1page::kImageWidth), c.width);
      EXPECT_EQ(PageU16(*page, g1page::kImageHeight), 550);
    }
    EXPECT_EQ(PageU16(block.as_read, g1page::kImageWidth), c.word) << "the page as read is kept";
  }
}

TEST(TarnholtG1Test, ImageSizedFromThePageAndRefusedBeyondTheSensor) {
  G1Rig<PageOnlyG1> rig;
  ASSERT_TRUE(rig.OpenWithoutBackground());
  const struct {
    uint16_t width, height;
    int result;
  } cases[] = {
      {936, 560, kISOk},                    // the whole sensor, padded to granules
      {64, 32, kISOk},                      // 2048 bytes: a whole number of granules
      {20, 10, kISOk},                      // less than one granule
      {937, 560, kISErrNoImageData},        // one column too wide
      {0xFFFF, 0xFFFF, kISErrNoImageData},  // a blank page
      {0, 550, kISErrNoImageData},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
    G1Page& page = rig.device->G1Block().current;
    SetPageU16(page, g1page::kCaptureWidth, c.width);
    SetPageU16(page, g1page::kCaptureHeight, c.height);
    // The virtual G1 delivers the size its own page says.
    rig.scanner->QueueImage({c.width, c.height, {}, std::nullopt, false});
    rig.scanner->ClearPacketLog();
    CISImage image;
    EXPECT_EQ(rig.device->ReadImage(&image, 1), c.result);
    if (c.result == kISOk) {
      EXPECT_EQ(image.Width(), c.width);
      EXPECT_EQ(image.Height(), c.height);
      EXPECT_EQ(rig.scanner->CommandLog(), std::vector<uint32_t>{10});
      EXPECT_EQ(rig.scanner->queued_answers(), 0u);
    } else {
      EXPECT_TRUE(rig.scanner->PacketLog().empty()) << "nothing asked for";
      EXPECT_EQ(image.Width(), 0);
    }
  }
}

TEST(TarnholtG1Test, BlankPageBackgroundAsksForNoImage) {
  G1Rig<PageOnlyG1> rig(PageWith({{0x34, 0xFFFF}, {0x36, 0xFFFF}}));
  ASSERT_TRUE(rig.OpenWithoutBackground());
  // get_background programs the sensor, then refuses the page's size.
  EXPECT_EQ(rig.device->CommandNoParams(kISDGetBackground), kISErrNoImageData);
  const std::vector<uint32_t> commands = rig.scanner->CommandLog();
  EXPECT_EQ(commands.size(), 2 * kG1ProgramLength);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), 10u), 0);
  EXPECT_EQ(rig.device->Background().Width(), 0);
}

TEST(TarnholtG1Test, SensorProgramWritesTheWindowRegistersAndKeepsTheMode) {
  G1Rig<PageOnlyG1> rig;
  ASSERT_TRUE(rig.OpenWithoutBackground());
  G1Page& page = rig.device->G1Block().current;
  SetPageU16(page, g1page::kCaptureWidth, 936);
  SetPageU16(page, g1page::kCaptureHeight, 560);
  const int mode = rig.device->CaptureModeNumber();
  EXPECT_EQ(rig.device->ApplyCaptureMode(kModeStill, 0), kISOk);
  EXPECT_EQ(rig.scanner->PacketLog().size(), 2 * kG1ProgramLength);
  const std::map<uint16_t, uint16_t> registers = rig.scanner->registers();
  const std::pair<uint16_t, uint16_t> window[] = {{22, 0}, {23, 0},   {24, 0}, {25, 0},
                                                  {26, 3}, {27, 167}, {28, 2}, {29, 51}};
  for (const auto& [address, value] : window) EXPECT_EQ(registers.at(address), value) << address;
  EXPECT_EQ(rig.device->CaptureModeNumber(), mode);
  EXPECT_EQ(rig.device->GetCaptureArea(kModeStill, 0), kISErrNotSupported);
}

TEST(TarnholtG1Test, RegisterOperationsAndIdentity) {
  G1Rig<PageOnlyG1> rig;
  ASSERT_TRUE(rig.OpenWithoutBackground());
  EXPECT_EQ(rig.device->WriteRegister(45, 0x1234), kISOk);
  uint32_t value = 0;
  EXPECT_EQ(rig.device->ReadRegister(45, &value), kISOk);
  EXPECT_EQ(value, 0x1234u);
  EXPECT_EQ(rig.scanner->queued_answers(), 0u) << "every write's reply was read";
  EXPECT_EQ(rig.device->SetSensorGains(1, 2, 3, 4), kISOk);

  EXPECT_EQ(rig.device->ReadG1Identity(nullptr), kISErrNullArgument);
  std::array<uint8_t, kG1IdentitySize> identity{};
  EXPECT_EQ(rig.device->ReadG1Identity(identity.data()), kISOk);
  EXPECT_EQ(G1IdentityText(identity, 0), "2024-03-05");
  EXPECT_EQ(G1IdentityText(identity, 21), "TG1");
  EXPECT_EQ(G1IdentityText(identity, 32), "0123456789ABCD");
}

TEST(TarnholtG1Test, RegisterOperationsTryFiveTimesWhateverTheCaller) {
  const struct {
    int failed_writes;
    int result;
  } cases[] = {{4, kISOk}, {5, kISErrTransaction}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failed_writes);
    G1Rig<PageOnlyG1> rig;
    ASSERT_TRUE(rig.OpenWithoutBackground());
    platform::usb::FaultRule rule =
        platform::usb::FaultRule::OnBulk(0x02, platform::usb::FaultKind::kIoError);
    rule.times = c.failed_writes;
    rig.bus->InjectFault(rig.id, rule);
    EXPECT_EQ(rig.device->WriteRegister(45, 7), c.result);
    rig.bus->InjectFault(rig.id, rule);
    uint32_t value = 0;
    EXPECT_EQ(rig.device->ReadRegister(45, &value), c.result);
    if (c.result == kISOk) {
      EXPECT_EQ(value, 7u);
    }
  }
}

TEST(TarnholtG1Test, BothPipeNamingsReachTheRightEndpoints) {
  for (const int kind : {0, 1}) {
    SCOPED_TRACE(kind);
    G1Rig<PageOnlyG1> rig(sim::tarnholt::MakeG1SettingsPage(), kind);
    EXPECT_EQ(rig.device->InPipeNumber(), kind == 0 ? 1 : 0x81);
    EXPECT_EQ(rig.device->OutPipeNumber(), kind == 0 ? 0 : 0x02);
    ASSERT_TRUE(rig.OpenWithoutBackground());
    EXPECT_EQ(rig.device->G1Block().as_read, rig.scanner->g1_page());
  }
}

TEST(TarnholtG1Test, LightHookSendsOnAndOffOnly) {
  G1Rig<PageOnlyG1> rig;
  ASSERT_TRUE(rig.OpenWithoutBackground());
  CISParamGroup group;
  group.AddWithValue<bool>("on", true);
  EXPECT_TRUE(rig.device->PreCommand(kISDSetBacklight, &group));
  EXPECT_EQ(G1PacketWords(rig.scanner->PacketLog().back()),
            (std::array<uint32_t, 8>{13, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(rig.scanner->light().on);
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}

// The background file, deciphered, is a gray BMP of exactly the frame the
// scanner sent: no row swapped, shifted or cut by the padding (918 columns
// pad each row by two bytes).
TEST(TarnholtG1Test, BackgroundFileHoldsThePixelsTheScannerSent) {
  constexpr int kWidth = 918;
  constexpr int kHeight = 550;
  sim::tarnholt::G1Calibration calibration;
  calibration.capture_width = kWidth;
  calibration.width_word = (kWidth + 12) / 2;
  G1Rig<> rig(sim::tarnholt::MakeG1SettingsPage(calibration));
  // Distinct along both axes, so a flipped or shifted row shows.
  std::vector<uint8_t> sent(static_cast<size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      sent[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>(x * 7 + y * 13);
    }
  }
  // The background is the only image Init asks for.
  rig.scanner->QueueImage({kWidth, kHeight, sent, std::nullopt, false});
  ASSERT_NE(rig.device->Open(), nullptr);
  ASSERT_TRUE(rig.device->Params().Find<bool>("haveValidBG")->Value<bool>());
  EXPECT_EQ(rig.scanner->queued_answers(), 0u);

  const auto file = report::ReadDiagnosisFileBytes(
      rig.folder.Path() + "/" +
      common::DiagnosisFileName(rig.device->DeviceName(), std::to_string(calibration.serial), "i"));
  ASSERT_TRUE(file.has_value());
  const auto opened = report::OpenEnvelope(*file);
  ASSERT_TRUE(opened.has_value());
  ASSERT_EQ(opened->kind, report::DiagnosisFileKind::kImage);
  const std::vector<uint8_t>& bmp = opened->content;
  ASSERT_GE(bmp.size(), 54u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  ASSERT_EQ(Le32(bmp, 18), static_cast<uint32_t>(kWidth));
  ASSERT_EQ(Le32(bmp, 22), static_cast<uint32_t>(kHeight)) << "rows bottom-up";
  ASSERT_EQ(bmp[28], 8) << "bits per pixel";
  const size_t offset = Le32(bmp, 10);
  const size_t stride = (kWidth + 3) / 4 * 4;
  ASSERT_GE(bmp.size(), offset + stride * kHeight);
  size_t differing_rows = 0;
  for (int y = 0; y < kHeight; ++y) {
    const uint8_t* row = bmp.data() + offset + stride * static_cast<size_t>(kHeight - 1 - y);
    if (!std::equal(row, row + kWidth, sent.begin() + static_cast<ptrdiff_t>(y) * kWidth))
      ++differing_rows;
  }
  EXPECT_EQ(differing_rows, 0u);
}

}  // namespace
}  // namespace diag::tarnholt

// Data collection at open: the three enciphered files per device, their
// names, texts and the raw frame, read back with the report library's
// reader; the console lines; failures that leave files out.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "diag/common/report/diagnosis_envelope.h"
#include "diag/common/report/diagnosis_file.h"
#include "diag/common/testing/scripted_device.h"
#include "diag/quillon/scanner_collection.h"
#include "diag/quillon/scanner_data_text.h"
#include "diag/quillon/tests/quillon_bench.h"
#include "platform/testing/fake_clock.h"

namespace diag::quillon {
namespace {

using report::DiagnosisFileKind;
using sim::camera_module::DiagnosisOptions;
using sim::camera_module::ModuleType;

// 69 dashes plus CR LF make 71 characters. It is spelled out here so that the expected texts do
// not depend on the code under test.
const std::string kSep = std::string(69, '-') + "\r\n";

// The content of a diagnosis file without its zero padding; kind in `kind`.
std::optional<std::string> ReadBack(const std::string& path, DiagnosisFileKind* kind) {
  // Reading takes two steps, the file's bytes and then the envelope around them. If either fails
  // the result is empty and `kind` keeps its old value, so callers must check the result first.
  const auto bytes = report::ReadDiagnosisFileBytes(path);
  if (!bytes) return std::nullopt;
  const auto opened = report::OpenEnvelope(*bytes);
  if (!opened) return std::nullopt;
  *kind = opened->kind;
  // Built from iterators, not from a C string, because the image content holds zero bytes that
  // would cut it short.
  return std::string(opened->content.begin(), opened->content.end());
}

// For texts only: an image may end in real zero pixels, which this would remove as if they were
// padding.
std::string WithoutPadding(std::string text) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator gives its entries in no particular order, so they are sorted to compare
  // with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// A DkR410 whose dump text holds format characters.
class DumpingDkR410 final : public QuillonTrailerDevice {
 public:
  explicit DumpingDkR410(std::shared_ptr<platform::usb::DeviceManager> manager)
      : QuillonTrailerDevice(kDkR410Model, std::move(manager)) {}
  // The workers must stop while this class is still whole. Once its destructor has finished,
  // virtual calls no longer reach the override below.
  ~DumpingDkR410() override { StopWorkers(); }
  std::string GetEepromDumpText() override { return "  dump 100% %s %n\r\n"; }
};

// `clock_` stands before `bench_` because the bench is built from it; members are built in this
// order and destroyed in reverse.
class DataCollectionTest : public ::testing::Test {
 protected:
  platform::FakeClock clock_;
  QuillonBench bench_{clock_};
};

// The collection runs inside the open, so the module and the driver list are set up before Make.
// The files are then read back one at a time, and the image is compared with the pixels the
// simulated module says it sent.
TEST_F(DataCollectionTest, ThreeFilesWithTextsAndTheRawFrame) {
  auto module = bench_.Plug(DiagnosisOptions(ModuleType::kType4));
  // The version is printed as two 32-bit halves in hex: 0x0000000100020003 becomes "00000001
  // 00020003".
  bench_.drivers() = std::vector<DriverEntry>{{"Velmora Tq4 driver", 0x0000000100020003ull}};
  auto device = bench_.Make<CDeviceDkR410>();
  ASSERT_NE(device, nullptr);
  const std::string base = "Quillon-DkR410_TQ4-0001_";
  EXPECT_EQ(FilesIn(bench_.folder()),
            (std::vector<std::string>{base + "dev", base + "i", base + "sys"}));

  DiagnosisFileKind kind{};
  auto system = ReadBack(bench_.Path(base + "sys"), &kind);
  ASSERT_TRUE(system);
  EXPECT_EQ(kind, DiagnosisFileKind::kSystemInfo);
  EXPECT_EQ(WithoutPadding(*system), kTestSystemText);

  auto text = ReadBack(bench_.Path(base + "dev"), &kind);
  ASSERT_TRUE(text);
  EXPECT_EQ(kind, DiagnosisFileKind::kDeviceInfo);
  EXPECT_EQ(WithoutPadding(*text),
            kSep + " Device Information\r\n" + kSep + "  DeviceName: Quillon-DkR410\r\n" +
                "  Serial:\t\tTQ4-0001\r\n" + "  Driver Description: Velmora Tq4 driver\r\n" +
                "  Driver version: 00000001 00020003\r\n" + kSep + "  \r\n\r\n\r\n");

  // The image: the frame as read, 640 x 480, before any halving or turning.
  auto bmp = ReadBack(bench_.Path(base + "i"), &kind);
  ASSERT_TRUE(bmp);
  EXPECT_EQ(kind, DiagnosisFileKind::kImage);
  // The pixels of an 8-bit BMP start at 1078: 14 bytes of file header, 40 of info header and 256
  // palette entries of 4. The content may be longer because it can carry zero padding.
  ASSERT_GE(bmp->size(), 1078u + 640u * 480u);
  // The header numbers are little-endian. Each char goes through uint8_t first, since a signed
  // char of 0x80 would widen to 0xFFFFFF80 and spoil the sum. For the width 640 the bytes are 80
  // 02 00 00, that is 128 + 2 * 256.
  auto le32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>((*bmp)[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>((*bmp)[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>((*bmp)[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>((*bmp)[at + 3])) << 24;
  };
  EXPECT_EQ(le32(18), 640u);
  EXPECT_EQ(le32(22), 480u);
  const std::vector<uint8_t> frame = module->LastPixels();
  ASSERT_EQ(frame.size(), 640u * 480u);
  // The first and last rows and columns are included so that a flipped or shifted image is caught.
  // Row 0 of the frame sits at 1078 + 479 * 640 in the file and row 479 at 1078. A row of 640
  // bytes is a multiple of 4, so BMP adds no filler between rows.
  for (int y : {0, 100, 479}) {
    for (int x : {0, 1, 320, 639}) {
      // Rows bottom-up.
      EXPECT_EQ(static_cast<uint8_t>((*bmp)[1078 + size_t(479 - y) * 640 + x]),
                frame[size_t(y) * 640 + x])
          << x << "," << y;
    }
  }
  // The console names the "dev" and "i" files; the "sys" file is written without a line of its
  // own.
  EXPECT_EQ(bench_.console(), "\n  Now collecting scanner data ...\n\n  '" + base +
                                  "dev' file is generated\n  '" + base +
                                  "i' file is generated\n\n  Done...\n");
  // Light on for the frame, then off (the DkR410 sends 1 for on).
  EXPECT_EQ(module->Snapshot().light_bytes, (std::vector<uint8_t>{1, 0}));
}

// Each case gets its own bench, so the files of one module are never counted for another. Besides
// the prefix, each open must leave exactly three files in the folder.
TEST_F(DataCollectionTest, SerialsInTheFileNames) {
  struct Case {
    ModuleType type;
    std::string serial;
    bool stall_serial;
    std::string prefix;
    const char* why;
  };
  // Path separators become underscores while dots stay: "../../x" gives ".._.._x" and "A/B\C"
  // gives "A_B_C". An unreadable serial leaves an empty part, hence the two underscores after
  // DkR400. An erased one becomes "NaN" on the DkR500.
  const Case cases[] = {
      {ModuleType::kType3, std::string(32, '\xFF'), false, "Quillon-DkR500_NaN_", "erased"},
      {ModuleType::kType4, std::string(32, '\xFF'), false, "Quillon-DkR410_", "only the DkR500"},
      {ModuleType::kType2, "12345", true, "Quillon-DkR400__", "unreadable serial"},
      {ModuleType::kType2, "../../x", false, "Quillon-DkR400_.._.._x_", "stays in the folder"},
      {ModuleType::kType4, "A/B\\C", false, "Quillon-DkR410_A_B_C_", "separators"},
  };
  for (const Case& c : cases) {
    QuillonBench bench(clock_);
    auto options = DiagnosisOptions(c.type);
    options.serial = c.serial;
    bench.Plug(options);
    if (c.stall_serial) {
      // The fault needs the id that Plug hands out, and must be in place before Make because the
      // serial is read during the open.
      bench.bus().InjectFault(bench.ids()[0], platform::usb::FaultRule::OnControl(
                                                  0xC9, platform::usb::FaultKind::kStall));
    }
    // A module type without a branch here leaves the pointer null, which the assertion after the
    // branches reports.
    std::unique_ptr<ISDeviceQuillon> device;
    if (c.type == ModuleType::kType2) device = bench.Make<CDeviceDkR400>();
    if (c.type == ModuleType::kType3) device = bench.Make<CDeviceDkR500>();
    if (c.type == ModuleType::kType4) device = bench.Make<CDeviceDkR410>();
    ASSERT_NE(device, nullptr) << c.why;
    const auto files = FilesIn(bench.folder());
    ASSERT_EQ(files.size(), 3u) << c.why;
    for (const std::string& f : files) {
      // An erased serial on the DkR410 has no fixed replacement to compare with, so the name is
      // checked by its characters. The allowed set has the letters of the prefix and of the three
      // endings; a 0xFF byte or the "NaN" of the DkR500 would fall outside it.
      if (c.serial[0] == '\xFF' && c.type == ModuleType::kType4) {
        EXPECT_EQ(f.rfind("Quillon-DkR410_", 0), 0u) << f;
        EXPECT_EQ(f.find_first_not_of("Quillon-DkR410_dehisvy"), std::string::npos) << f;
      } else {
        EXPECT_EQ(f.rfind(c.prefix, 0), 0u) << c.why << ": " << f;
      }
    }
    EXPECT_FALSE(std::filesystem::exists(bench.folder() + "/../x_sys")) << c.why;
  }
}

TEST_F(DataCollectionTest, DumpTextKeepsPercentSigns) {
  bench_.Plug(DiagnosisOptions(ModuleType::kType4));
  auto device = std::make_unique<DumpingDkR410>(bench_.manager());
  device->SetDeviceIndex(0);
  // The settings must be handed over before Open, which already runs the collection. The driver
  // list is empty, so the dump has to follow the serial line directly.
  QuillonCollectionSettings settings;
  settings.folder = bench_.folder();
  settings.console = [](std::string_view) {};
  settings.system_text = [] { return std::string("s"); };
  settings.drivers = [] { return std::vector<DriverEntry>{}; };
  device->SetCollectionSettings(settings);
  // Open returns the device itself when it succeeds.
  ASSERT_EQ(device->Open(), device.get());
  DiagnosisFileKind kind{};
  auto text = ReadBack(bench_.Path("Quillon-DkR410_TQ4-0001_dev"), &kind);
  ASSERT_TRUE(text);
  // The percent signs must come through unchanged. Had the dump been used as a format, "%s" and
  // "%n" would have been taken as conversions.
  EXPECT_NE(text->find("  Serial:\t\tTQ4-0001\r\n  dump 100% %s %n\r\n" + kSep), std::string::npos)
      << "no driver lines, the dump as it is";
}

// Two different causes for a failed frame. Either way the open must succeed and leave the "dev"
// and "sys" files.
TEST_F(DataCollectionTest, AFrameThatFailsLeavesTheImageOut) {
  struct Case {
    ModuleType type;
    bool bad_trailer;
    uint8_t link_speed;
    const char* why;
  };
  const Case cases[] = {
      {ModuleType::kType4, true, 1, "trailer tag"},
      {ModuleType::kType2, false, 0, "a full-speed type-2 frame comes over two pipes"},
  };
  for (const Case& c : cases) {
    QuillonBench bench(clock_);
    auto options = DiagnosisOptions(c.type);
    options.link_speed = c.link_speed;
    auto module = bench.Plug(options);
    if (c.bad_trailer) module->InjectTrailer(1, "HV7130", 0);
    std::unique_ptr<ISDeviceQuillon> device;
    if (c.type == ModuleType::kType2) device = bench.Make<CDeviceDkR400>();
    if (c.type == ModuleType::kType4) device = bench.Make<CDeviceDkR410>();
    ASSERT_NE(device, nullptr) << "Init succeeds whatever the frame";
    const auto files = FilesIn(bench.folder());
    EXPECT_EQ(files.size(), 2u) << c.why;
    // Of the three endings "dev", "sys" and "i", only the image's ends in the letter i.
    for (const auto& f : files) EXPECT_NE(f.back(), 'i') << c.why;
    size_t generated = 0;
    // Counts the word in the console text. The ++at steps past the match just found; without it
    // the search would find the same place for ever.
    for (size_t at = 0; (at = bench.console().find("generated", at)) != std::string::npos; ++at) {
      ++generated;
    }
    // A full collection reports two files, "dev" and "i", so one line is left when the image is
    // missing.
    EXPECT_EQ(generated, 1u) << c.why;
  }
}

TEST_F(DataCollectionTest, ASecondOpenOverwritesTheFiles) {
  bench_.Plug(DiagnosisOptions(ModuleType::kType4));
  // The junk is planted under the name the open will use, and is longer than the real file, so
  // leftovers at the end would show in the size.
  const std::string sys = bench_.Path("Quillon-DkR410_TQ4-0001_sys");
  {
    // The inner block closes the stream, so the junk is on disk before the device writes.
    std::ofstream junk(sys, std::ios::binary);
    junk << std::string(5000, 'j');
  }
  auto device = bench_.Make<CDeviceDkR410>();
  ASSERT_NE(device, nullptr);
  // Close comes first so that the next Open collects again over files that already exist.
  ASSERT_TRUE(device->Close());
  ASSERT_EQ(device->Open(), device.get());
  EXPECT_EQ(FilesIn(bench_.folder()).size(), 3u);
  DiagnosisFileKind kind{};
  auto system = ReadBack(sys, &kind);
  ASSERT_TRUE(system);
  EXPECT_EQ(WithoutPadding(*system), kTestSystemText);
  // Below 5000 bytes means the old content was cut off and not just written over from the start.
  EXPECT_LT(std::filesystem::file_size(sys), 5000u);
}

// A device of another maker's class that lists several drivers.
class ListingDevice final : public diag::testing::ScriptedDevice {
 public:
  // The descriptor function is static because it runs before the base class exists, when no member
  // function may be called on the object.
  ListingDevice() : ScriptedDevice(ListingDescriptor()) {}
  std::vector<platform::usb::CompatibleDriver> CompatibleDrivers() const override {
    // Of the three entries just the last has the provider spelled exactly "Velmora", so each such
    // device adds one driver to the list.
    return {{"Acme scanner", "Acme", 1},
            {"lower case", "velmora", 2},
            {"Velmora filter", "Velmora", 3}};
  }

 private:
  static platform::usb::DeviceDescriptor ListingDescriptor() {
    platform::usb::DeviceDescriptor d;
    d.vendor_id = 0x1234;
    d.product_id = 0x7777;
    d.binding = platform::usb::DriverBinding::kWinUsb;
    return d;
  }
};

TEST_F(DataCollectionTest, MakerDriversFromTheDriverLists) {
  bench_.Plug(DiagnosisOptions(ModuleType::kType4));
  bench_.bus().Plug(std::make_shared<ListingDevice>());
  // The id is kept so that the fault below can hit this third device and leave its twin before it
  // alone.
  const auto failing = bench_.bus().Plug(std::make_shared<ListingDevice>());
  bench_.Plug(DiagnosisOptions(ModuleType::kType3));
  const std::vector<DriverEntry> all = MakerDrivers(*bench_.manager());
  // Four devices give one entry each: the DkR410 module, the two listing devices and the DkR500
  // module, in the order they were plugged.
  ASSERT_EQ(all.size(), 4u) << "provider exactly \"Velmora\"";
  EXPECT_EQ(all[0].description, "Velmora");
  EXPECT_EQ(all[1].description, "Velmora filter");
  EXPECT_EQ(all[1].version, 3u);

  // A list that cannot be built ends the walk: the module behind it is not
  // looked at.
  bench_.bus().InjectFault(failing, [] {
    auto r = platform::usb::FaultRule::DriverListFailure();
    // With -1 the fault does not wear off, as the list is walked twice below: once directly and
    // once when the device opens.
    r.times = -1;
    return r;
  }());
  // What was gathered before the failure is kept: the first module and the first listing device.
  EXPECT_EQ(MakerDrivers(*bench_.manager()).size(), 2u);
  auto device = bench_.Make<CDeviceDkR410>();
  ASSERT_NE(device, nullptr);
  DiagnosisFileKind kind{};
  auto text = ReadBack(bench_.Path("Quillon-DkR410_TQ4-0001_dev"), &kind);
  ASSERT_TRUE(text);
  // The shortened list also reaches the device text, and the open succeeds in spite of the failing
  // driver list.
  EXPECT_NE(text->find("  Driver Description: Velmora\r\n  Driver version: "), std::string::npos);
  EXPECT_NE(
      text->find("  Driver Description: Velmora filter\r\n  Driver version: 00000000 00000003\r\n"),
      std::string::npos);
  EXPECT_EQ(text->find("Acme"), std::string::npos);
}

}  // namespace
}  // namespace diag::quillon

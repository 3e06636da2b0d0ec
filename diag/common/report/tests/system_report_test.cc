/*
 * Checks the texts of the system report: operating system, processor and memory, installed
 * programs, and the frame around them. Many checks pass hand-made facts to the formatting
 * functions and compare whole strings, so spacing and line ends count as much as words. The probes
 * that collect facts from the running machine are compared with tools such as nproc, lscpu and
 * uname, or pointed at files and folders the test lays out itself. Texts meant for a buffer of
 * fixed size are also tried with overlong input, which must be shortened to leave room for the
 * terminator.
 */
#include <gtest/gtest.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "diag/common/report/cpu_memory_text.h"
#include "diag/common/report/installed_programs.h"
#include "diag/common/report/os_description.h"
#include "diag/common/report/system_report.h"
#include "diag/common/report/tests/temp_folder.h"

namespace diag::report {
namespace {

using testing::TempFolder;
using testing::WriteBytes;

constexpr uint16_t kX86 = 0;
constexpr uint16_t kIa64 = 6;
constexpr uint16_t kAmd64 = 9;
constexpr uint8_t kWorkstation = 1;
constexpr uint8_t kServer = 3;

// platform_id and server_r2 keep their defaults, which stand for an NT system that is not R2.
// Tests that need another value set the field on the result.
WindowsVersionFacts Windows(uint32_t major, uint32_t minor, uint32_t build, uint8_t product_type,
                            uint16_t arch, uint32_t suite = 0, std::string sp = "",
                            std::optional<uint32_t> edition = std::nullopt) {
  WindowsVersionFacts f;
  f.major = major;
  f.minor = minor;
  f.build = build;
  f.product_type = product_type;
  f.processor_architecture = arch;
  f.suite_mask = suite;
  f.service_pack = std::move(sp);
  f.edition_product_type = edition;
  return f;
}

TEST(WindowsOsDescriptionTest, ComposesTheOriginalWording) {
  // Version 5.2 alone does not tell R2, so it takes a separate flag; for 6.1 the server type is
  // enough to give Server 2008 R2.
  WindowsVersionFacts r2 = Windows(5, 2, 3790, kServer, kX86, 0x2);
  r2.server_r2 = true;
  // For 6.0 and 6.1 the edition comes from edition_product_type, and a bitness follows the build
  // except on Itanium. For 5.x servers the edition comes from the suite mask, where precedence
  // matters: 0x4000 | 0x80 gives Compute Cluster, although 0x80 alone gives Datacenter. Version
  // 5.2 with the workstation type on x64 is Windows XP.
  const struct {
    WindowsVersionFacts facts;
    const char* text;
  } cases[] = {
      {Windows(6, 1, 7601, kWorkstation, kAmd64, 0, "Service Pack 1", 48),
       "Microsoft Windows 7 Professional Service Pack 1 (build 7601), 64-bit"},
      {Windows(6, 2, 9200, kWorkstation, kAmd64, 0, "", 48),
       "Microsoft Professional (build 9200), 64-bit"},
      {Windows(6, 0, 6002, kWorkstation, kX86, 0, "Service Pack 2", 1),
       "Microsoft Windows Vista Ultimate Edition Service Pack 2 (build 6002), 32-bit"},
      {Windows(6, 0, 6001, kServer, kAmd64, 0, "", 8),
       "Microsoft Windows Server 2008 Datacenter Edition (build 6001), 64-bit"},
      {Windows(6, 1, 7600, kServer, kIa64, 0, "", 15),
       "Microsoft Windows Server 2008 R2 Enterprise Edition for Itanium-based Systems "
       "(build 7600)"},
      {Windows(6, 1, 7600, kWorkstation, kAmd64, 0, "", 5),
       "Microsoft Windows 7  (build 7600), 64-bit"},
      {Windows(6, 1, 7600, kWorkstation, kX86), "Microsoft Windows 7  (build 7600), 32-bit"},
      {Windows(10, 0, 19045, kWorkstation, kAmd64, 0, "", 48), "Microsoft  (build 19045), 64-bit"},
      {r2, "Microsoft Windows Server 2003 R2, Enterprise Edition (build 3790)"},
      {Windows(5, 2, 3790, kServer, kX86, 0x2000),
       "Microsoft Windows Storage Server 2003Standard Edition (build 3790)"},
      {Windows(5, 2, 3790, kServer, kX86, 0x8000),
       "Microsoft Windows Home ServerStandard Edition (build 3790)"},
      {Windows(5, 2, 3790, kWorkstation, kAmd64, 0, "Service Pack 2"),
       "Microsoft Windows XP Professional x64 Edition Service Pack 2 (build 3790)"},
      {Windows(5, 2, 3790, kServer, kAmd64, 0x80),
       "Microsoft Windows Server 2003, Datacenter x64 Edition (build 3790)"},
      {Windows(5, 2, 3790, kServer, kAmd64, 0x2),
       "Microsoft Windows Server 2003, Enterprise x64 Edition (build 3790)"},
      {Windows(5, 2, 3790, kServer, kAmd64),
       "Microsoft Windows Server 2003, Standard x64 Edition (build 3790)"},
      {Windows(5, 2, 3790, kServer, kIa64, 0x80),
       "Microsoft Windows Server 2003, Datacenter Edition for Itanium-based Systems (build 3790)"},
      {Windows(5, 2, 3790, kServer, kIa64, 0x2),
       "Microsoft Windows Server 2003, Enterprise Edition for Itanium-based Systems (build 3790)"},
      {Windows(5, 2, 3790, kServer, kIa64), "Microsoft Windows Server 2003,  (build 3790)"},
      {Windows(5, 2, 3790, kServer, kX86, 0x4000 | 0x80),
       "Microsoft Windows Server 2003, Compute Cluster Edition (build 3790)"},
      {Windows(5, 2, 3790, kServer, kX86, 0x80),
       "Microsoft Windows Server 2003, Datacenter Edition (build 3790)"},
      {Windows(5, 2, 3790, kServer, kX86, 0x400),
       "Microsoft Windows Server 2003, Web Edition (build 3790)"},
      {Windows(5, 2, 3790, kServer, kX86),
       "Microsoft Windows Server 2003, Standard Edition (build 3790)"},
      {Windows(5, 1, 2600, kWorkstation, kX86, 0x200, "Service Pack 3"),
       "Microsoft Windows XP Home Edition Service Pack 3 (build 2600)"},
      {Windows(5, 1, 2600, kWorkstation, kX86), "Microsoft Windows XP Professional (build 2600)"},
      {Windows(5, 0, 2195, kWorkstation, kX86, 0, "Service Pack 4"),
       "Microsoft Windows 2000 Professional Service Pack 4 (build 2195)"},
      {Windows(5, 0, 2195, kServer, kX86, 0x80),
       "Microsoft Windows 2000 Datacenter Server (build 2195)"},
      {Windows(5, 0, 2195, kServer, kX86, 0x2),
       "Microsoft Windows 2000 Advanced Server (build 2195)"},
      {Windows(5, 0, 2195, kServer, kX86), "Microsoft Windows 2000 Server (build 2195)"},
  };
  for (const auto& c : cases) {
    const auto text = ComposeWindowsOsDescription(c.facts);
    ASSERT_TRUE(text.has_value()) << c.text;
    // The comparison is exact. An edition type without a text, such as 5, and a missing one both
    // leave the edition empty, so two spaces stand before the build.
    EXPECT_EQ(*text, c.text);
  }
}

// Two conditions are tested apart: the platform must be NT, and the major version at least 5.
// Windows 98 fails both, NT 4 only the version, and the made-up 6.1 only the platform.
TEST(WindowsOsDescriptionTest, RefusesSystemsBeforeVersionFiveOfTheNtFamily) {
  WindowsVersionFacts nine_x = Windows(4, 10, 2222, kWorkstation, kX86);
  nine_x.platform_id = 1;
  EXPECT_FALSE(ComposeWindowsOsDescription(nine_x).has_value()) << "Windows 98";
  EXPECT_FALSE(ComposeWindowsOsDescription(Windows(4, 0, 1381, kWorkstation, kX86)).has_value())
      << "NT 4";
  WindowsVersionFacts nine_x_new = Windows(6, 1, 1, kWorkstation, kX86);
  nine_x_new.platform_id = 1;
  EXPECT_FALSE(ComposeWindowsOsDescription(nine_x_new).has_value()) << "not NT, whatever version";
}

// A type the table does not know, such as 16 or 0xABCDEF01, gives an empty string rather than an
// error. Types 4 and 10 share one text.
TEST(WindowsOsDescriptionTest, EditionTable) {
  const struct {
    uint32_t type;
    const char* text;
  } cases[] = {
      {1, "Ultimate Edition"},
      {2, "Home Basic Edition"},
      {3, "Home Premium Edition"},
      {4, "Enterprise Edition"},
      {10, "Enterprise Edition"},
      {6, "Business Edition"},
      {7, "Standard Edition"},
      {8, "Datacenter Edition"},
      {9, "Small Business Server"},
      {11, "Starter Edition"},
      {12, "Datacenter Edition (core installation)"},
      {13, "Standard Edition (core installation)"},
      {14, "Enterprise Edition (core installation)"},
      {15, "Enterprise Edition for Itanium-based Systems"},
      {17, "Web Server Edition"},
      {18, "Cluster Server Edition"},
      {25, "Small Business Server Premium Edition"},
      {48, "Professional"},
      {0, ""},
      {5, ""},
      {16, ""},
      {0xABCDEF01, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EditionText(c.type), c.text) << c.type;
}

TEST(LinuxOsDescriptionTest, PrettyNameParsing) {
  // The last assignment wins, as it would in a shell, and a comment line is no assignment. Quotes
  // of either kind are taken off and escaped quotes inside double quotes resolved; a carriage
  // return at the line end goes too. In the unterminated case the final backslash has nothing to
  // escape and stays.
  const struct {
    const char* os_release;
    std::optional<std::string> name;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Single Quoted'\n", "Single Quoted"},
      {"PRETTY_NAME=Unquoted\r\n", "Unquoted"},
      {"PRETTY_NAME=\"With \\\"escaped\\\" quotes\"", "With \"escaped\" quotes"},
      {"PRETTY_NAME=\"first\"\nPRETTY_NAME=\"second\"\n", "second"},
      {"NAME=Other\n# PRETTY_NAME=\"commented\"\n", std::nullopt},
      {"", std::nullopt},
      {"PRETTY_NAME=\"unterminated\\", "unterminated\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParsePrettyName(c.os_release), c.name) << c.os_release;
}

TEST(LinuxOsDescriptionTest, FormatsNameKernelAndBitness) {
  // The fields are name, kernel release and machine. A missing name is replaced by Linux as long
  // as there is a kernel release; with neither, there is no text, even if the machine is known.
  const struct {
    LinuxOsFacts facts;
    std::optional<std::string> text;
  } cases[] = {
      {{"Debian GNU/Linux 12 (bookworm)", "6.1.0-18-amd64", "x86_64"},
       "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64), 64-bit"},
      {{"Raspbian", "6.1.21-v7+", "armv7l"}, "Raspbian (kernel 6.1.21-v7+), 32-bit"},
      {{"Ubuntu", "6.5.0", "aarch64"}, "Ubuntu (kernel 6.5.0), 64-bit"},
      {{"SUSE", "5.14", "s390x"}, "SUSE (kernel 5.14), 64-bit"},
      {{"Old", "2.6.32", "i686"}, "Old (kernel 2.6.32), 32-bit"},
      {{std::nullopt, "6.1.0", "x86_64"}, "Linux (kernel 6.1.0), 64-bit"},
      {{"Alpine", std::nullopt, ""}, "Alpine"},
      {{std::nullopt, std::nullopt, "x86_64"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatLinuxOsDescription(c.facts), c.text);

  const auto long_text = FormatLinuxOsDescription({std::string(5000, 'n'), "6.1", "x86_64"});
  ASSERT_TRUE(long_text.has_value());
  EXPECT_EQ(long_text->size(), kOsDescriptionBytes - 1) << "the text and its terminator fit";
}

TEST(LinuxOsDescriptionTest, FailureLeavesTheBufferUntouched) {
  char buffer[kOsDescriptionBytes];
  // The earlier text must survive a failure, so a caller has to look at the result before taking
  // the buffer's content as new.
  std::strcpy(buffer, "former text");
  EXPECT_FALSE(WriteOsDescription(LinuxOsFacts{}, buffer));
  EXPECT_STREQ(buffer, "former text");
  EXPECT_TRUE(WriteOsDescription({"Name", "1.0", "x86_64"}, buffer));
  EXPECT_STREQ(buffer, "Name (kernel 1.0), 64-bit");
}

TEST(LinuxOsDescriptionTest, ProbeTakesTheFirstOsReleaseThatExists) {
  TempFolder folder;
  const std::string text = "PRETTY_NAME=\"Test OS 1\"\n";
  WriteBytes(folder / "os-release", std::vector<uint8_t>(text.begin(), text.end()));
  // The absent path comes first to show that it is passed over. The kernel release does not come
  // from the file, so the test asks no more than that there is one.
  const LinuxOsFacts facts = ProbeLinuxOsFacts({folder / "absent", folder / "os-release"});
  EXPECT_EQ(facts.pretty_name, "Test OS 1");
  EXPECT_TRUE(facts.kernel_release.has_value());
  EXPECT_FALSE(ProbeLinuxOsFacts({folder / "absent"}).pretty_name.has_value());
}

// RAM is 8 GiB and virtual memory 4 GiB, so the report's MEMORY line, the sum of both, reads 8192
// + 4096 = 12288 MB. The OEM ID is left at its default.
CpuMemoryFacts SampleFacts() {
  CpuMemoryFacts f;
  f.cpu_brand = "Test CPU @ 2.00GHz";
  f.processors = 8;
  f.page_size = 4096;
  f.processor_type = 8664;
  f.minimum_address = 0x10000;
  f.maximum_address = 0x7fffffffffff;
  f.active_mask = 0xff;
  f.ram_bytes = uint64_t{8} << 30;
  f.virtual_bytes = uint64_t{4} << 30;
  return f;
}

TEST(CpuMemoryTextTest, LinesOfTheReport) {
  // Addresses print in hex without a prefix, whereas the processor mask prints in decimal: 0xff
  // appears as 255.
  EXPECT_EQ(FormatCpuMemoryText(SampleFacts()),
            "  CPU Type: Test CPU @ 2.00GHz\r\n"
            "  OEM ID: 0\r\n"
            "  Number of processors: 8\r\n"
            "  Page size: 4096\r\n"
            "  Processor type: 8664\r\n"
            "  Minimum application address: 10000\r\n"
            "  Maximum application address: 7fffffffffff\r\n"
            "  Active processor mask: 255\r\n"
            "  RAM: 8192 MB\r\n"
            "  MEMORY: 12288 MB\r\n");
}

TEST(CpuMemoryTextTest, MemoryIsHeldWithinIntAndTheTextWithinItsBuffer) {
  CpuMemoryFacts f = SampleFacts();
  // 2^62 bytes are 2^42 MB, far above 2147483647, the largest 32-bit int, so both lines must stop
  // at that value.
  f.ram_bytes = uint64_t{1} << 62;
  f.virtual_bytes = UINT64_MAX;
  const std::string text = FormatCpuMemoryText(f);
  EXPECT_NE(text.find("  RAM: 2147483647 MB\r\n"), std::string::npos);
  EXPECT_NE(text.find("  MEMORY: 2147483647 MB\r\n"), std::string::npos);

  f.cpu_brand = std::string(3000, 'c');
  EXPECT_EQ(FormatCpuMemoryText(f).size(), kCpuMemoryTextBytes - 1);
}

TEST(CpuMemoryTextTest, HelpersOfTheProbe) {
  const struct {
    const char* machine;
    uint32_t type;
  } machines[] = {{"x86_64", 8664}, {"i686", 586}, {"i586", 586}, {"aarch64", 0}, {"", 0}};
  for (const auto& m : machines) EXPECT_EQ(ProcessorTypeOfMachine(m.machine), m.type) << m.machine;

  // The blank after the value is dropped, those inside it are kept. The key must be there: the
  // second text has no model name line and gives an empty string.
  EXPECT_EQ(ModelNameOfCpuInfo("processor\t: 0\nvendor_id\t: X\nmodel name\t: Brand  CPU \n"),
            "Brand  CPU");
  EXPECT_EQ(ModelNameOfCpuInfo("processor : 0\nBogoMIPS : 48.00\n"), "");

  // The end is exclusive, and the result is the smallest run of one bits that covers end - 1. So
  // 0x800000000000 gives 0x7fffffffffff and not the next larger mask, while 0xbfff0000 is rounded
  // up to 0xffffffff. Zero stays zero, although end - 1 would wrap round there.
  const struct {
    uint64_t end;
    uint64_t top;
  } tops[] = {{0x7ffc12345000, 0x7fffffffffff},
              {0x800000000000, 0x7fffffffffff},
              {0xff8000000000, 0xffffffffffff},
              {0xbfff0000, 0xffffffff},
              {0, 0}};
  for (const auto& t : tops) EXPECT_EQ(UserSpaceTop(t.end), t.top) << std::hex << t.end;
}

// The brand as the test reads it from the processor itself (x86 only).
std::string ProcessorBrandReadHere() {
#if defined(__x86_64__) || defined(__i386__)
  // clang declares the result int, GCC unsigned.
  if (static_cast<unsigned>(__get_cpuid_max(0x80000000u, nullptr)) < 0x80000004u) return "";
  // 48 bytes of text, 16 from each of three leaves, and one zero byte kept as the terminator.
  char brand[49] = {};
  for (unsigned leaf = 0; leaf < 3; ++leaf) {
    unsigned r[4] = {};
    __cpuid(0x80000002u + leaf, r[0], r[1], r[2], r[3]);
    std::memcpy(brand + 16 * leaf, r, sizeof r);
  }
  std::string text(brand);
  // For a brand of blanks alone find_first_not_of gives npos, and erase then clears the whole
  // string.
  text.erase(0, text.find_first_not_of(' '));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
#else
  return "";
#endif
}

// The probe against the system's own tools, run as child processes.
std::optional<std::string> CommandOutput(const std::string& command) {
  std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char chunk[256];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  // A missing tool makes the shell exit with an error, so the caller gets no value and can skip
  // its comparison. For a pipeline the status is that of its last command.
  if (::pclose(pipe) != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

TEST(SystemProbeTest, AgreesWithTheSystemTools) {
  const CpuMemoryFacts facts = ProbeCpuMemoryFacts();
  if (const auto nproc = CommandOutput("nproc --all")) {
    EXPECT_EQ(std::to_string(facts.processors), *nproc);
  }
  if (const auto page = CommandOutput("getconf PAGESIZE")) {
    EXPECT_EQ(std::to_string(facts.page_size), *page);
  }
  // lscpu trims the brand string; the report keeps it as the processor gives it.
  const size_t first = facts.cpu_brand.find_first_not_of(' ');
  ASSERT_NE(first, std::string::npos) << "no processor brand";
  std::string brand = facts.cpu_brand.substr(first);
  while (!brand.empty() && brand.back() == ' ') brand.pop_back();
  // If lscpu is missing, sed still succeeds on empty input, so an empty result has to be told
  // apart from a real difference.
  if (const auto model = CommandOutput("lscpu | sed -n 's/^Model name: *//p'");
      model && !model->empty() && brand != *model) {
    // Under some hypervisors the kernel's name (what lscpu shows) differs
    // from what the processor answers now; the report follows the processor.
    EXPECT_EQ(brand, ProcessorBrandReadHere()) << "lscpu: " << *model;
  }
  EXPECT_GT(facts.ram_bytes, 0u);
  EXPECT_GT(facts.maximum_address, facts.minimum_address);
  EXPECT_EQ((facts.maximum_address + 1) & facts.maximum_address, 0u) << "one below a power of two";
  EXPECT_NE(facts.active_mask, 0u);

  const LinuxOsFacts os = ProbeLinuxOsFacts();
  if (const auto name = CommandOutput(". /etc/os-release && printf '%s' \"$PRETTY_NAME\"")) {
    EXPECT_EQ(os.pretty_name.value_or(""), *name);
  }
  EXPECT_EQ(os.kernel_release.value_or(""), CommandOutput("uname -r").value_or(""));
  EXPECT_EQ(os.machine, CommandOutput("uname -m").value_or(""));
  char buffer[kOsDescriptionBytes];
  ASSERT_TRUE(GetOsDescription(buffer));
  EXPECT_NE(std::string(buffer).find("(kernel " + os.kernel_release.value_or("?") + ")"),
            std::string::npos);
}

TEST(InstalledProgramsTest, TextOfTheProgramFolders) {
  // No folder list and an empty one differ: the first gives no text, the second the single space
  // that otherwise closes the list.
  EXPECT_EQ(FormatInstalledProgramsText(std::nullopt), "") << "no program folder";
  EXPECT_EQ(FormatInstalledProgramsText(std::vector<std::string>{}), " ");
  EXPECT_EQ(FormatInstalledProgramsText(std::vector<std::string>{"Agent", "Diagnosis"}),
            "  Installed Velmora program: Agent\r\n  Installed Velmora program: Diagnosis\r\n ");

  // 60 lines of 131 bytes: the lines beyond 2047 bytes are left out, a short
  // one (32 bytes) after them still fits.
  std::vector<std::string> many(60, std::string(100, 'p'));
  many.push_back("x");
  // A long line is 29 + 100 + 2 bytes. 15 of them make 1965 and a 16th would reach 2096, over the
  // limit; with the short line and the closing space the text is 1998 bytes.
  const std::string text = FormatInstalledProgramsText(many);
  EXPECT_LT(text.size(), kInstalledProgramsTextBytes);
  EXPECT_EQ(text.size(), 1u + 15 * 131 + 32) << "15 long lines, then the short one";
  EXPECT_NE(text.find("program: x\r\n "), std::string::npos);
}

// A fake install prefix laid out as `cmake --install` lays out the kit, with
// strangers beside it (a shared prefix such as /usr holds other programs).
TEST(InstalledProgramsTest, ListsTheKitsDeliverablesOfAnInstallPrefix) {
  TempFolder prefix;
  for (const char* folder : {"bin", "lib", "share", "share/java", "share/vestrel", "share/tavrin",
                             "share/other", "bin/plexwin_demo"}) {
    std::filesystem::create_directories(prefix / folder);
  }
  // vestrel: program and data folder, one line; tavrin: data only; plexwin_demo
  // is a folder in bin, no program; strangers are not the kit's.
  for (const char* file : {"bin/vestrel", "bin/other", "lib/libQuillonSDK.so", "share/java/x.jar",
                           "share/vestrel/is_deformer_grid.txt"}) {
    WriteBytes(prefix / file, {});
  }
  // The result is in name order and has each program once, whether its program, its data folder or
  // both are found. The library and the jar add nothing.
  EXPECT_EQ(ListInstalledPrograms(prefix.Path()), (std::vector<std::string>{"tavrin", "vestrel"}));
  // tavrin now has both program and data folder and must still appear once, while plexwin_demo
  // turns from a folder into a file and so starts to count.
  WriteBytes(prefix / "bin/tavrin", {});
  std::filesystem::remove(prefix / "bin/plexwin_demo");
  WriteBytes(prefix / "bin/plexwin_demo", {});
  EXPECT_EQ(ListInstalledPrograms(prefix.Path()),
            (std::vector<std::string>{"plexwin_demo", "tavrin", "vestrel"}));

  TempFolder bare;
  EXPECT_EQ(ListInstalledPrograms(bare.Path()), std::vector<std::string>{})
      << "a prefix without the kit";
  EXPECT_FALSE(ListInstalledPrograms(bare / "absent").has_value());

  char buffer[kInstalledProgramsTextBytes];
  GetInstalledProgramsText(buffer, std::nullopt);
  EXPECT_STREQ(buffer, "") << "not run from an install";
  GetInstalledProgramsText(buffer, bare / "absent");
  EXPECT_STREQ(buffer, "");
  GetInstalledProgramsText(buffer, prefix.Path());
  EXPECT_STREQ(buffer,
               "  Installed Velmora program: plexwin_demo\r\n  Installed Velmora program: "
               "tavrin\r\n  Installed Velmora program: vestrel\r\n ");
  // The programs text ends in a space and the report adds a line break of its own, hence the space
  // alone on its line.
  EXPECT_NE(SystemInformationText(GatherSystemReport(prefix.Path()))
                .find("\r\n  Installed Velmora program: vestrel\r\n \r\n"),
            std::string::npos);
}

TEST(SystemInformationTextTest, FramesTheThreeSections) {
  const std::string dashes(69, '-');
  // The report adds a line break after the processor text and another after the programs text, so
  // an empty programs text still leaves its blank line before the dashes.
  EXPECT_EQ(SystemInformationText({"Name (kernel 1), 64-bit", "  CPU Type: c\r\n", ""}),
            dashes + "\r\n System Information\r\n" + dashes +
                "\r\n  OS: Name (kernel 1), 64-bit\r\n" + "  CPU Type: c\r\n\r\n" + "\r\n" +
                dashes + "\r\n\n\r\n");
  EXPECT_EQ(SystemInformationText({std::string(5000, 'o'), "", ""}).size(), kReportTextBytes - 1);
  // The figures depend on the machine, so the check goes no further than a line that must be there
  // even when no install prefix is given.
  const std::string gathered = SystemInformationText(GatherSystemReport(std::nullopt));
  EXPECT_NE(gathered.find("  RAM: "), std::string::npos);
}

}  // namespace
}  // namespace diag::report

/*
 * Turns plain facts about an operating system into one line of text, along two separate paths. The
 * Windows path picks a name by major and minor version, then adds edition, service pack, build and
 * bitness. The Linux path reads os-release and uname, parses the name and formats it with the
 * kernel release. Both end in Capped, and WriteOsDescription depends on that limit when it copies
 * into the caller's buffer.
 */
#include "diag/common/report/os_description.h"

#include <sys/utsname.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace diag::report {
namespace {

constexpr uint32_t kNtPlatform = 2;
constexpr uint8_t kWorkstation = 1;
constexpr uint16_t kArchX86 = 0;
constexpr uint16_t kArchIa64 = 6;
constexpr uint16_t kArchAmd64 = 9;

// Suite-mask bits the version names depend on.
constexpr uint32_t kSuiteEnterprise = 0x2;
constexpr uint32_t kSuiteDatacenter = 0x80;
constexpr uint32_t kSuitePersonal = 0x200;
constexpr uint32_t kSuiteBlade = 0x400;
constexpr uint32_t kSuiteStorageServer = 0x2000;
constexpr uint32_t kSuiteComputeServer = 0x4000;
constexpr uint32_t kSuiteHomeServer = 0x8000;

// Editions of major version 6 by the product type the system reports.
struct Edition {
  uint32_t product_type;
  std::string_view text;
};
// Searched from the top by number, so the order of the rows has no effect as long as each number
// occurs once.
constexpr Edition kEditions[] = {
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
};

bool Has(const WindowsVersionFacts& f, uint32_t bit) { return (f.suite_mask & bit) != 0; }
bool IsWorkstation(const WindowsVersionFacts& f) { return f.product_type == kWorkstation; }

std::string VersionSixName(const WindowsVersionFacts& f) {
  std::string text;
  // A minor version other than 0 or 1 leaves the name empty, and the result is then the edition
  // alone.
  if (f.minor == 0) text = IsWorkstation(f) ? "Windows Vista " : "Windows Server 2008 ";
  if (f.minor == 1) text = IsWorkstation(f) ? "Windows 7 " : "Windows Server 2008 R2 ";
  if (f.edition_product_type) text += EditionText(*f.edition_product_type);
  return text;
}

std::string ServerTwoThousandThreeEdition(const WindowsVersionFacts& f) {
  if (f.processor_architecture == kArchIa64) {
    // Datacenter is tested before Enterprise here and below because a mask can hold both bits:
    // 0x82 & 0x80 is nonzero, so 0x82 gives the Datacenter text.
    if (Has(f, kSuiteDatacenter)) return "Datacenter Edition for Itanium-based Systems";
    if (Has(f, kSuiteEnterprise)) return "Enterprise Edition for Itanium-based Systems";
    return "";
  }
  if (f.processor_architecture == kArchAmd64) {
    if (Has(f, kSuiteDatacenter)) return "Datacenter x64 Edition";
    if (Has(f, kSuiteEnterprise)) return "Enterprise x64 Edition";
    return "Standard x64 Edition";
  }
  if (Has(f, kSuiteComputeServer)) return "Compute Cluster Edition";
  if (Has(f, kSuiteDatacenter)) return "Datacenter Edition";
  if (Has(f, kSuiteEnterprise)) return "Enterprise Edition";
  if (Has(f, kSuiteBlade)) return "Web Edition";
  return "Standard Edition";
}

std::string VersionFiveTwoName(const WindowsVersionFacts& f) {
  std::string text;
  // The first match wins, so the R2 flag hides the storage and home server bits.
  if (f.server_r2) {
    text = "Windows Server 2003 R2, ";
  } else if (Has(f, kSuiteStorageServer)) {
    text = "Windows Storage Server 2003";
  } else if (Has(f, kSuiteHomeServer)) {
    text = "Windows Home Server";
  } else if (IsWorkstation(f) && f.processor_architecture == kArchAmd64) {
    text = "Windows XP Professional x64 Edition";
  } else {
    text = "Windows Server 2003, ";
  }
  if (!IsWorkstation(f)) text += ServerTwoThousandThreeEdition(f);
  return text;
}

std::string VersionFiveZeroName(const WindowsVersionFacts& f) {
  std::string text = "Windows 2000 ";
  if (IsWorkstation(f)) return text + "Professional";
  if (Has(f, kSuiteDatacenter)) return text + "Datacenter Server";
  if (Has(f, kSuiteEnterprise)) return text + "Advanced Server";
  return text + "Server";
}

std::string VersionName(const WindowsVersionFacts& f) {
  if (f.major == 6) return VersionSixName(f);
  if (f.major == 5 && f.minor == 2) return VersionFiveTwoName(f);
  if (f.major == 5 && f.minor == 1) {
    return std::string("Windows XP ") + (Has(f, kSuitePersonal) ? "Home Edition" : "Professional");
  }
  if (f.major == 5 && f.minor == 0) return VersionFiveZeroName(f);
  // Versions without a name here, such as major 7, still get a description made of the build and
  // the other facts.
  return "";
}

std::string Capped(std::string text) {
  // Text of 1024 bytes or more is cut to 1023, which leaves the last byte of the buffer for the
  // terminator. The cut counts bytes, not characters.
  if (text.size() >= kOsDescriptionBytes) text.resize(kOsDescriptionBytes - 1);
  return text;
}

// The value of an os-release assignment: shell-like quoting, where a
// backslash keeps the next character.
std::string UnquoteValue(std::string_view value) {
  std::string text;
  // Holds the open quote character, or 0 outside quotes. The other kind of quote is plain text
  // while one is open, so "it's" in double quotes keeps its apostrophe.
  char quote = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quote == 0 && (c == '"' || c == '\'')) {
      quote = c;
    } else if (quote != 0 && c == quote) {
      quote = 0;
    } else if (c == '\\' && quote != '\'' && i + 1 < value.size()) {
      // The increment steps over the kept character so that it can't open or close a quote. Within
      // single quotes, or as the last character, a backslash is copied as it stands.
      text.push_back(value[++i]);
    } else {
      text.push_back(c);
    }
  }
  return text;
}

std::optional<std::string> ReadWholeText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string_view EditionText(uint32_t product_type) {
  for (const Edition& edition : kEditions) {
    if (edition.product_type == product_type) return edition.text;
  }
  return "";
}

std::optional<std::string> ComposeWindowsOsDescription(const WindowsVersionFacts& facts) {
  if (facts.platform_id != kNtPlatform || facts.major <= 4) return std::nullopt;
  // Major 6, minor 1, a workstation with edition 48, "Service Pack 1", build 7601 and AMD64 give
  // "Microsoft Windows 7 Professional Service Pack 1 (build 7601), 64-bit".
  std::string text = "Microsoft " + VersionName(facts);
  if (!facts.service_pack.empty()) text += " " + facts.service_pack;
  text += " (build " + std::to_string(facts.build) + ")";
  if (facts.major > 5) {
    // Other processors, Itanium among them, add no bitness.
    if (facts.processor_architecture == kArchAmd64) text += ", 64-bit";
    if (facts.processor_architecture == kArchX86) text += ", 32-bit";
  }
  return Capped(std::move(text));
}

std::optional<std::string> ParsePrettyName(std::string_view os_release) {
  std::optional<std::string> name;
  while (!os_release.empty()) {
    const size_t end = os_release.find('\n');
    std::string_view line = os_release.substr(0, end);
    // Without a final newline the last line is still used, and the empty rest ends the loop.
    os_release = end == std::string_view::npos ? std::string_view() : os_release.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    constexpr std::string_view kKey = "PRETTY_NAME=";
    // A later assignment wins, as when the file is sourced by a shell.
    if (line.substr(0, kKey.size()) == kKey) name = UnquoteValue(line.substr(kKey.size()));
  }
  return name;
}

std::string_view BitnessOfMachine(std::string_view machine) {
  if (machine.empty()) return "";
  // aarch64 and ppc64le are caught by the search; s390x has no "64" in its name and needs its own
  // test.
  if (machine.find("64") != std::string_view::npos || machine == "s390x") return "64-bit";
  return "32-bit";
}

std::optional<std::string> FormatLinuxOsDescription(const LinuxOsFacts& facts) {
  if (!facts.pretty_name && !facts.kernel_release) return std::nullopt;
  // An empty PRETTY_NAME counts as known in the check above, yet prints as "Linux".
  std::string text =
      facts.pretty_name && !facts.pretty_name->empty() ? *facts.pretty_name : "Linux";
  if (facts.kernel_release) text += " (kernel " + *facts.kernel_release + ")";
  const std::string_view bitness = BitnessOfMachine(facts.machine);
  if (!bitness.empty()) text += ", " + std::string(bitness);
  return Capped(std::move(text));
}

LinuxOsFacts ProbeLinuxOsFacts(const std::vector<std::string>& os_release_paths) {
  LinuxOsFacts facts;
  for (const std::string& path : os_release_paths) {
    const std::optional<std::string> text = ReadWholeText(path);
    if (!text) continue;
    facts.pretty_name = ParsePrettyName(*text);
    // The first file that opens decides, even when it has no PRETTY_NAME; later paths are not
    // tried.
    break;
  }
  struct utsname names {};
  // If uname fails, the release stays unset and the machine empty, so the formatter drops the
  // kernel and bitness parts.
  if (::uname(&names) == 0) {
    facts.kernel_release = names.release;
    facts.machine = names.machine;
  }
  return facts;
}

bool WriteOsDescription(const LinuxOsFacts& facts, char* buffer) {
  if (buffer == nullptr) return false;
  const std::optional<std::string> text = FormatLinuxOsDescription(facts);
  if (!text) return false;
  std::memcpy(buffer, text->c_str(), text->size() + 1);
  return true;
}

bool GetOsDescription(char* buffer) { return WriteOsDescription(ProbeLinuxOsFacts(), buffer); }

}  // namespace diag::report

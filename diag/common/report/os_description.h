// The operating-system line of the system report ("  OS: %s").
//
// Two composers over plain facts, each a pure function that tests drive
// with tables: the Windows one keeps the original program's wording (the
// version names, editions and suite rules of Windows 2000 to Windows 7 and
// its servers) and nothing on Linux calls it; the Linux one makes
// "<PRETTY_NAME> (kernel <release>), 64-bit" from /etc/os-release and
// uname. GetOsDescription probes this machine and writes the Linux line.
//
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diag::report {

// The operating-system text with its terminator fits in this many bytes.
inline constexpr size_t kOsDescriptionBytes = 1024;

// What the Windows version and system-information calls report.
struct WindowsVersionFacts {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  uint32_t platform_id = 2;  // 2: the NT family
  std::string service_pack;  // e.g. "Service Pack 1"; empty for none
  uint32_t suite_mask = 0;
  uint8_t product_type = 1;             // 1 workstation, 2 domain controller, 3 server
  uint16_t processor_architecture = 0;  // 0 x86, 6 IA64, 9 AMD64
  bool server_r2 = false;               // the SM_SERVERR2 system metric
  // The product type for the edition table; nullopt when the system does
  // not offer the query (the edition is then left out).
  std::optional<uint32_t> edition_product_type;
};

// The edition text of a product type, empty for types without one.
[[nodiscard]] std::string_view EditionText(uint32_t product_type);

// The Windows description, or nullopt for a system that is not of the NT
// family with major version 5 or above.
[[nodiscard]] std::optional<std::string> ComposeWindowsOsDescription(
    const WindowsVersionFacts& facts);

// What this Linux machine reports about itself; unset parts could not be
// read.
struct LinuxOsFacts {
  std::optional<std::string> pretty_name;     // PRETTY_NAME of os-release
  std::optional<std::string> kernel_release;  // uname release
  std::string machine;                        // uname machine, e.g. "x86_64"
};

// The PRETTY_NAME value of an os-release text (quotes and backslash escapes
// removed); nullopt when the text has none.
[[nodiscard]] std::optional<std::string> ParsePrettyName(std::string_view os_release);

// "64-bit" for 64-bit machine names (x86_64, aarch64, ppc64le, s390x, ...),
// "32-bit" for the others, empty for an unknown (empty) name.
[[nodiscard]] std::string_view BitnessOfMachine(std::string_view machine);

// "<PRETTY_NAME> (kernel <release>), <bitness>", with "Linux" for a missing
// name and without the kernel part when the release is missing; cut to fit
// kOsDescriptionBytes. nullopt when neither name nor release is known.
[[nodiscard]] std::optional<std::string> FormatLinuxOsDescription(const LinuxOsFacts& facts);

// Reads the first os-release file of `os_release_paths` that exists, and
// uname.
[[nodiscard]] LinuxOsFacts ProbeLinuxOsFacts(const std::vector<std::string>& os_release_paths = {
                                                 "/etc/os-release", "/usr/lib/os-release"});

// Writes the description of `facts` into `buffer` (kOsDescriptionBytes
// bytes) and returns true; false with the buffer untouched when the facts
// give none.
[[nodiscard]] bool WriteOsDescription(const LinuxOsFacts& facts, char* buffer);

// Writes this machine's description into `buffer` (kOsDescriptionBytes
// bytes) and returns true; false with the buffer untouched when nothing
// could be read.
[[nodiscard]] bool GetOsDescription(char* buffer);

}  // namespace diag::report

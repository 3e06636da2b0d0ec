/*
 * Gathers processor and memory facts from the running system and prints them as a fixed set of
 * report lines. Probing fills a plain struct from CPUID, /proc and system calls; formatting works
 * on that struct alone and never asks the system, so it can be fed any values. A source that fails
 * leaves a zero, an empty string or a fallback, and its line is still printed.
 */
#include "diag/common/report/cpu_memory_text.h"

#include <sched.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace diag::report {
namespace {

// snprintf returns the length the whole line would have had, or a negative number on an error. The
// clamp turns that into the characters to keep: 300 gives the first 255, an error gives an empty
// string.
std::string Line(const char* format, auto... values) {
  char line[256];
  const int n = std::snprintf(line, sizeof line, format, values...);
  return std::string(line,
                     static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof line) - 1)));
}

// Reads up to the end of the stream rather than by file size, because files under /proc usually
// report a size of 0.
std::optional<std::string> ReadWholeText(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The 48-byte brand string, as the processor reports it (leading spaces
// kept); empty when the extended leaves do not reach it.
std::string CpuidBrand() {
#if defined(__x86_64__) || defined(__i386__)
  // clang declares the result int, GCC unsigned.
  if (static_cast<unsigned>(__get_cpuid_max(0x80000000u, nullptr)) < 0x80000004u) return "";
  // One byte more than the 48 of text, so the string ends even when the processor fills them all.
  char brand[49] = {};
  for (unsigned leaf = 0; leaf < 3; ++leaf) {
    unsigned regs[4] = {};
    __cpuid(0x80000002u + leaf, regs[0], regs[1], regs[2], regs[3]);
    // Each leaf yields 16 characters in the order EAX, EBX, ECX, EDX; leaf 1 lands in bytes 16 to
    // 31.
    std::memcpy(brand + 16 * leaf, regs, sizeof regs);
  }
  return std::string(brand);
#else
  return "";
#endif
}

std::string CpuBrand() {
  std::string brand = CpuidBrand();
  if (!brand.empty()) return brand;
  const std::optional<std::string> cpuinfo = ReadWholeText("/proc/cpuinfo");
  return cpuinfo ? ModelNameOfCpuInfo(*cpuinfo) : "";
}

uint64_t MinimumAddress(uint32_t page_size) {
  const std::optional<std::string> text = ReadWholeText("/proc/sys/vm/mmap_min_addr");
  if (text) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text->c_str(), &end, 10);
    // An unmoved `end` means no digits were read, and the page size is used instead. A setting of
    // "0" does count as a number and is returned as 0.
    if (end != text->c_str()) return value;
  }
  return page_size;
}

// The end of the highest user mapping of this process; addresses of the
// kernel half (the legacy vsyscall page) are not the user's.
uint64_t HighestMappingEnd() {
  std::ifstream maps("/proc/self/maps");
  uint64_t highest = 0;
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long start = 0;
    unsigned long long end = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx", &start, &end) != 2) continue;
    // Bit 63 marks the kernel half. `end` is exclusive, so the last byte is tested: a mapping that
    // ends exactly at 2^63 still belongs to the user.
    if ((end - 1) >> 63 != 0) continue;
    highest = std::max<uint64_t>(highest, end);
  }
  return highest;
}

// Covers the processors this process may run on, not those installed. Processors 0, 1 and 3 give 1
// + 2 + 8 = 11; a failed call gives 0.
uint32_t ActiveMask() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  uint32_t mask = 0;
  for (int cpu = 0; cpu < 32; ++cpu) {
    if (CPU_ISSET(cpu, &set)) mask |= 1u << cpu;
  }
  return mask;
}

}  // namespace

std::string FormatCpuMemoryText(const CpuMemoryFacts& f) {
  const uint64_t ram_mib = f.ram_bytes >> 20;
  // Both sizes are shifted before they are added, so the sum cannot wrap even when virtual_bytes
  // is UINT64_MAX.
  const uint64_t memory_mib = ram_mib + (f.virtual_bytes >> 20);
  const auto as_int = [](uint64_t v) { return static_cast<int>(std::min<uint64_t>(v, INT_MAX)); };
  std::string text = "  CPU Type: " + f.cpu_brand + "\r\n";
  text += Line("  OEM ID: %u\r\n", f.oem_id);
  text += Line("  Number of processors: %u\r\n", f.processors);
  text += Line("  Page size: %u\r\n", f.page_size);
  text += Line("  Processor type: %u\r\n", f.processor_type);
  text += Line("  Minimum application address: %llx\r\n",
               static_cast<unsigned long long>(f.minimum_address));
  text += Line("  Maximum application address: %llx\r\n",
               static_cast<unsigned long long>(f.maximum_address));
  text += Line("  Active processor mask: %u\r\n", f.active_mask);
  text += Line("  RAM: %d MB\r\n", as_int(ram_mib));
  text += Line("  MEMORY: %d MB\r\n", as_int(memory_mib));
  // Leaves at most 1023 characters, so that GetCpuMemoryText can copy the terminator too and stay
  // within 1024 bytes.
  if (text.size() >= kCpuMemoryTextBytes) text.resize(kCpuMemoryTextBytes - 1);
  return text;
}

uint32_t ProcessorTypeOfMachine(std::string_view machine) {
  if (machine == "x86_64") return 8664;
  if (machine == "i686" || machine == "i586") return 586;
  return 0;
}

std::string ModelNameOfCpuInfo(std::string_view cpuinfo) {
  while (!cpuinfo.empty()) {
    const size_t end = cpuinfo.find('\n');
    const std::string_view line = cpuinfo.substr(0, end);
    // A last line without a newline empties the view, which ends the loop after that line.
    cpuinfo = end == std::string_view::npos ? std::string_view() : cpuinfo.substr(end + 1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // The key is trimmed because the kernel puts a tab before the colon. The first match is
    // returned, though the file repeats the entry for each processor.
    if (Trimmed(line.substr(0, colon)) == "model name") {
      return std::string(Trimmed(line.substr(colon + 1)));
    }
  }
  return "";
}

uint64_t UserSpaceTop(uint64_t highest_mapping_end) {
  if (highest_mapping_end == 0) return 0;
  // Above 2^63 the next power of two does not fit in 64 bits, and bit_ceil would be undefined.
  if (highest_mapping_end > (uint64_t{1} << 63)) return UINT64_MAX;
  // A mapping end of 0x7FFFFFFFF000 rounds up to 0x800000000000 and gives 0x7FFFFFFFFFFF. An exact
  // power of two is kept: 0x1000 gives 0xFFF.
  return std::bit_ceil(highest_mapping_end) - 1;
}

CpuMemoryFacts ProbeCpuMemoryFacts() {
  CpuMemoryFacts facts;
  facts.cpu_brand = CpuBrand();
  // sysconf returns -1 on failure; without the max the cast would make it 4294967295.
  facts.processors = static_cast<uint32_t>(std::max(0L, ::sysconf(_SC_NPROCESSORS_CONF)));
  facts.page_size = static_cast<uint32_t>(std::max(0L, ::sysconf(_SC_PAGESIZE)));
  struct utsname names {};
  if (::uname(&names) == 0) facts.processor_type = ProcessorTypeOfMachine(names.machine);
  // Needs page_size filled in already, as that is its fallback.
  facts.minimum_address = MinimumAddress(facts.page_size);
  facts.maximum_address = UserSpaceTop(HighestMappingEnd());
  // The user space runs from 0 to its top address.
  facts.virtual_bytes =
      facts.maximum_address == UINT64_MAX ? UINT64_MAX : facts.maximum_address + 1;
  facts.active_mask = ActiveMask();
  struct sysinfo info {};
  if (::sysinfo(&info) == 0) {
    // totalram counts units of mem_unit bytes; a unit of 0 is taken as 1.
    facts.ram_bytes = static_cast<uint64_t>(info.totalram) * std::max<uint32_t>(info.mem_unit, 1);
  }
  return facts;
}

void GetCpuMemoryText(char* buffer) {
  if (buffer == nullptr) return;
  const std::string text = FormatCpuMemoryText(ProbeCpuMemoryFacts());
  std::memcpy(buffer, text.c_str(), text.size() + 1);
}

}  // namespace diag::report

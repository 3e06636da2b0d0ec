// The processor and memory section of the system report.
//
// The facts are what the original program read from Windows, each taken
// here from its Linux counterpart by ProbeCpuMemoryFacts:
//   CPU Type            CPUID leaves 0x80000002-4 (x86, when the highest
//                       extended leaf reaches them), else "model name" of
//                       /proc/cpuinfo
//   OEM ID              0 (no Linux counterpart)
//   processors          sysconf(_SC_NPROCESSORS_CONF)
//   page size           sysconf(_SC_PAGESIZE)
//   processor type      from uname's machine: x86_64 8664, i586/i686 586,
//                       others 0
//   minimum address     /proc/sys/vm/mmap_min_addr
//   maximum address     the top of the user address space (the highest
//                       mapping of the process rounded up to a power of two)
//   active mask         sched_getaffinity, processors 0 to 31
//   RAM                 sysinfo total RAM
//   virtual             the size of the user address space
// FormatCpuMemoryText keeps the original lines (each ending "\r\n") and the
// 1024-byte text.
//
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace diag::report {

inline constexpr size_t kCpuMemoryTextBytes = 1024;

struct CpuMemoryFacts {
  std::string cpu_brand;
  uint32_t oem_id = 0;
  uint32_t processors = 0;
  uint32_t page_size = 0;
  uint32_t processor_type = 0;
  uint64_t minimum_address = 0;
  uint64_t maximum_address = 0;
  uint32_t active_mask = 0;
  uint64_t ram_bytes = 0;
  uint64_t virtual_bytes = 0;
};

// The lines, cut to fit kCpuMemoryTextBytes with the terminator. RAM is
// bytes >> 20; MEMORY is RAM plus the virtual size in MiB, held within int.
[[nodiscard]] std::string FormatCpuMemoryText(const CpuMemoryFacts& facts);

// The Windows processor-type number of a uname machine name.
[[nodiscard]] uint32_t ProcessorTypeOfMachine(std::string_view machine);

// The "model name" value of a /proc/cpuinfo text, empty when missing.
[[nodiscard]] std::string ModelNameOfCpuInfo(std::string_view cpuinfo);

// The top address of a user space whose highest mapping ends at
// `highest_mapping_end`: one below the next power of two.
[[nodiscard]] uint64_t UserSpaceTop(uint64_t highest_mapping_end);

[[nodiscard]] CpuMemoryFacts ProbeCpuMemoryFacts();

// Writes the text of this machine into `buffer` (at least
// kCpuMemoryTextBytes bytes).
void GetCpuMemoryText(char* buffer);

}  // namespace diag::report

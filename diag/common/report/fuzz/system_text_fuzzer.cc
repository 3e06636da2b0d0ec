// Reads arbitrary bytes as an os-release file and as /proc/cpuinfo, and
// formats what comes out of them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "diag/common/report/cpu_memory_text.h"
#include "diag/common/report/os_description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  diag::report::LinuxOsFacts facts;
  facts.pretty_name = diag::report::ParsePrettyName(text);
  facts.machine = std::string(text.substr(0, 16));
  (void)diag::report::FormatLinuxOsDescription(facts);
  diag::report::CpuMemoryFacts cpu;
  cpu.cpu_brand = diag::report::ModelNameOfCpuInfo(text);
  (void)diag::report::FormatCpuMemoryText(cpu);
  return 0;
}

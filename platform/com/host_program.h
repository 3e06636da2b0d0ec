// The folder of the program this process runs (the main executable, not a
// library loaded into it): where companion libraries shipped beside the
// program are looked for.
#pragma once

#include <filesystem>

namespace platform::com {

// From /proc/self/exe; empty when it cannot be read.
std::filesystem::path HostProgramFolder();

}  // namespace platform::com

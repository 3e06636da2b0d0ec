/*
 * Follows the link Linux keeps to the running executable and returns its parent folder.
 */
#include "platform/com/host_program.h"

namespace platform::com {

std::filesystem::path HostProgramFolder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return program.parent_path();
}

}  // namespace platform::com

/*
 * Makes a uniquely named folder and removes its whole tree on destruction; an empty path_ means
 * there is nothing to remove.
 */
#include "platform/testing/temp_folder.h"

#include <stdlib.h>

#include <string>
#include <system_error>

namespace platform {

TempFolder::TempFolder(std::string_view prefix) {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return;
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp replaces the X's in place, so `pattern` names the folder afterwards.
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  // Symbolic links inside are removed, never followed.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace platform

// A fresh folder for one test's registry hives, removed afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/com/class_registry.h"

namespace platform::com::testing {

class RegistryFolder {
 public:
  RegistryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kit-com-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~RegistryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  RegistryFolder(const RegistryFolder&) = delete;
  RegistryFolder& operator=(const RegistryFolder&) = delete;

  RegistryFiles files() const { return {path_ / "machine.reg", path_ / "user.reg"}; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace platform::com::testing

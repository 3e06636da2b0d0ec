// A fresh folder for one test's registry hives, removed afterwards.
#pragma once

#include <filesystem>

#include "platform/com/class_registry.h"
#include "platform/testing/temp_folder.h"

namespace platform::com::testing {

class RegistryFolder {
 public:
  RegistryFiles files() const { return {folder_ / "machine.reg", folder_ / "user.reg"}; }
  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  TempFolder folder_{"kit-com-"};
};

}  // namespace platform::com::testing

// A fresh folder that becomes the working folder for one test (the dumps
// and log files go to relative paths) and is removed afterwards.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

namespace scanner_api::testing {

class ScratchWorkingFolder {
 public:
  ScratchWorkingFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kit-log-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~ScratchWorkingFolder() {
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchWorkingFolder(const ScratchWorkingFolder&) = delete;
  ScratchWorkingFolder& operator=(const ScratchWorkingFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

}  // namespace scanner_api::testing

// A private folder for one test's files, removed with everything in it when the
// test ends, also when an assertion ends it early. Tests run in parallel (and
// several build trees share one temporary folder), so a fixed file name there
// would let two runs read each other's files.
//
// Thread-safety: a TempFolder may be read from any thread; it is not itself
// synchronised (only the owning test creates and destroys it).
#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

class TempFolder {
 public:
  // Makes `<temporary folder>/<prefix>XXXXXX` with a unique suffix; the prefix
  // tells a folder left by a crashed run apart.
  explicit TempFolder(std::string_view prefix = "kit_test_");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Empty when the folder could not be made; tests assert `made()` first.
  [[nodiscard]] bool made() const { return !path_.empty(); }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // A name inside the folder (nothing is created).
  [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& name) const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace platform

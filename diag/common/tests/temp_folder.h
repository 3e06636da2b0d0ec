// A private temporary folder for a test, removed with its files afterwards,
// and small file helpers.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "platform/testing/temp_folder.h"

namespace diag::testing {

// The platform's private folder, with the string paths these tests use.
class TempFolder {
 public:
  const std::string& Path() const { return path_; }

 private:
  platform::TempFolder folder_{"diag_common_"};
  std::string path_ = folder_.path().string();
};

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace diag::testing

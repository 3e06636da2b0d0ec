// A private temporary folder for a test, removed with its files afterwards,
// and small file helpers.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/testing/temp_folder.h"

namespace diag::report::testing {

// The platform's private folder, with the string paths these tests use.
class TempFolder {
 public:
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  platform::TempFolder folder_{"diag_report_"};
  std::string path_ = folder_.path().string();
};

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace diag::report::testing

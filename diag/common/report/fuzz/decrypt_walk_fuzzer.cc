// The "Decrypt All" walk over a folder built from the input: entries of
// every kind a working folder may hold (files of any content, folders,
// named pipes, links that dangle or loop), then the walk and a second walk
// over its own outputs. Nothing may block, crash or read past its input.
//
// Input: entries separated by the byte 0xFF; an entry's first byte picks
// its kind (low two bits: 0 file, 1 folder, 2 named pipe, 3 link), the
// rest is the file's content or the link's target name.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "diag/common/report/decrypt_all.h"

namespace {

// A private folder, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "diag_walk_fuzz_XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

constexpr size_t kMaxEntries = 16;

void MakeEntry(const std::string& path, uint8_t kind, std::string_view rest) {
  switch (kind & 3) {
    case 0: {
      std::ofstream out(path, std::ios::binary);
      out.write(rest.data(), static_cast<std::streamsize>(rest.size()));
      break;
    }
    case 1:
      (void)::mkdir(path.c_str(), 0700);
      break;
    case 2:
      (void)::mkfifo(path.c_str(), 0600);
      break;
    default: {
      // The target is another entry's name (a loop when it names itself).
      const std::string target = rest.empty() ? "e0" : "e" + std::to_string(rest[0] % kMaxEntries);
      (void)::symlink(target.c_str(), path.c_str());
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ScratchFolder folder;
  if (folder.Path().empty()) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (size_t index = 0; index < kMaxEntries && !input.empty(); ++index) {
    const size_t end = input.find('\xFF');
    const std::string_view entry = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    if (entry.empty()) continue;
    MakeEntry(folder.Path() + "/e" + std::to_string(index), static_cast<uint8_t>(entry[0]),
              entry.substr(1));
  }
  (void)diag::report::DecryptAllFiles(folder.Path());
  (void)diag::report::DecryptAllFiles(folder.Path());
  return 0;
}

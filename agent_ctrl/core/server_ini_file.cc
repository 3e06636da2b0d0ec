#include "agent_ctrl/core/server_ini_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "platform/file_descriptor.h"
#include "platform/regular_file.h"

namespace agent_ctrl {
namespace {

// Removes the temporary file unless the rename consumed it.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& Path() const { return path_; }
  void Release() { path_.clear(); }

 private:
  std::string path_;
};

std::string CannotRead(const std::string& name, int error) {
  return name + " cannot be read (" + std::generic_category().message(error) +
         "): default settings used\n";
}

// The whole file when it is a regular one of at most kMaxServerIniBytes;
// else nothing, with `problem` set unless the file is simply absent.
std::optional<std::string> ReadSmallFile(const std::filesystem::path& path, std::string& problem) {
  using platform::RegularFileFault;
  const std::string name = path.string();
  const platform::RegularFileRead read = platform::ReadRegularFile(name, kMaxServerIniBytes);
  switch (read.fault) {
    case RegularFileFault::kNone:
      return std::string(read.bytes.begin(), read.bytes.end());
    case RegularFileFault::kAbsent:
      return std::nullopt;
    case RegularFileFault::kNotOpened:
    case RegularFileFault::kReadFailed:
      problem = CannotRead(name, read.error_number);
      return std::nullopt;
    case RegularFileFault::kNotExamined:
    case RegularFileFault::kNotRegular:
      problem = name + " is not a regular file: default settings used\n";
      return std::nullopt;
    case RegularFileFault::kTooLarge:
      problem = name + " is larger than " + std::to_string(kMaxServerIniBytes) +
                " bytes: default settings used\n";
      return std::nullopt;
  }
  return std::nullopt;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

}  // namespace

ServerIniRead ServerIniFile::Load() const {
  ServerIniRead result;
  if (const std::optional<std::string> text = ReadSmallFile(path_, result.problem)) {
    result.settings = ServerSettings::Parse(*text);
  }
  return result;
}

bool ServerIniFile::Write(const ServerSettings& settings) const {
  const std::optional<std::string> bytes = settings.Format();
  if (!bytes) return false;
  // Same folder as the target, so the rename never crosses file systems.
  std::string pattern = path_.string() + ".XXXXXX";
  platform::FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd.valid()) return false;
  TempFile temp(pattern);
  // mkostemp creates the file for its owner only; the agent's file is an
  // ordinary one.
  if (::fchmod(fd.get(), 0644) != 0) return false;
  if (!WriteAll(fd.get(), *bytes) || ::fsync(fd.get()) != 0 || !fd.Close()) return false;
  if (::rename(temp.Path().c_str(), path_.c_str()) != 0) return false;
  temp.Release();
  return true;
}

}  // namespace agent_ctrl

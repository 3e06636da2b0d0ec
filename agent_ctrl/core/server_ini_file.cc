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

namespace agent_ctrl {
namespace {

// Owns a file descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Returns false when the close reported an error (data may be lost).
  bool Close() {
    if (fd_ < 0) return true;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
  }

 private:
  int fd_;
};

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
  const std::string name = path.string();
  // Non-blocking, so that a FIFO cannot hold the open until a writer comes;
  // nothing is read before the type is known.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.Valid()) {
    const int error = errno;
    if (error != ENOENT && error != ENOTDIR) problem = CannotRead(name, error);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    problem = name + " is not a regular file: default settings used\n";
    return std::nullopt;
  }
  const std::string too_large = name + " is larger than " + std::to_string(kMaxServerIniBytes) +
                                " bytes: default settings used\n";
  if (static_cast<uint64_t>(st.st_size) > kMaxServerIniBytes) {
    problem = too_large;
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      problem = CannotRead(name, errno);
      return std::nullopt;
    }
    if (got == 0) return text;
    // The file may have grown since the size was taken.
    if (text.size() + static_cast<size_t>(got) > kMaxServerIniBytes) {
      problem = too_large;
      return std::nullopt;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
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
  Fd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd.Valid()) return false;
  TempFile temp(pattern);
  // mkostemp creates the file for its owner only; the agent's file is an
  // ordinary one.
  if (::fchmod(fd.Get(), 0644) != 0) return false;
  if (!WriteAll(fd.Get(), *bytes) || ::fsync(fd.Get()) != 0 || !fd.Close()) return false;
  if (::rename(temp.Path().c_str(), path_.c_str()) != 0) return false;
  temp.Release();
  return true;
}

}  // namespace agent_ctrl

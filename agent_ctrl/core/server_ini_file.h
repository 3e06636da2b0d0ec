// Reads and writes the `server.ini` file that Tavrin shares with the web
// agent. The file is named without a folder: it lies in the current working
// folder, where the agent (started with the same working folder) finds it.
//
// Writing never leaves a half-written file behind: the bytes go to a
// temporary file beside the target, which then replaces it in one rename.
// A failed write leaves the old file, and so the running agent, untouched.
//
// Thread-safety: stateless; concurrent writers to one path leave one of the
// complete files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "agent_ctrl/core/server_settings.h"

namespace agent_ctrl {

inline constexpr const char* kServerIniName = "server.ini";

// A settings file is a few lines; anything larger is not ours and is not
// read into memory.
inline constexpr size_t kMaxServerIniBytes = 64 * 1024;

// What a read found: the settings, and why the file was not used when it
// is there but cannot serve (a log line; empty when it was read, or when
// there is no file, which is the normal first start).
struct ServerIniRead {
  ServerSettings settings;
  std::string problem;
};

class ServerIniFile {
 public:
  explicit ServerIniFile(std::filesystem::path path = kServerIniName) : path_(std::move(path)) {}

  // The settings in the file; the defaults when it is missing, unreadable,
  // not a regular file or larger than kMaxServerIniBytes. Only a regular
  // file is read: a FIFO would hold the open until some writer came, a
  // device could deliver without end. Never blocks.
  ServerIniRead Load() const;
  ServerSettings Read() const { return Load().settings; }

  // Replaces the file with `settings`. False (and the file unchanged) when a
  // value cannot be written safely or any step of the write fails.
  [[nodiscard]] bool Write(const ServerSettings& settings) const;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace agent_ctrl

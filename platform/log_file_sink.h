// Writes the kit loggers' entries to their log file through a file the kit
// opened itself, never through the logging library's own file stream.
//
// The library opens its file by name with a plain stream: it follows a link
// planted under the name and waits for ever on a named pipe there. The kit
// opens the file as platform/owned_place.h does (a regular file of this
// user, a link followed only where only the user or root could have made
// it, never waiting) and hands this sink the open file;
// the library itself is only ever given the null device. Each entry is
// formatted by the library as its file writer would and appended in one
// write.
//
// The sink is installed once in the library's list of dispatch callbacks
// (RegisterKitLoggers); the library owns it.
//
// Thread-safety: entries arrive under the library's lock; Route may be
// called from any thread.
#pragma once

#include <easylogging++.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/file_descriptor.h"

namespace platform {

class LogFileSink : public el::LogDispatchCallback {
 public:
  // The name the sink is installed under.
  static constexpr const char* kId = "kit_log_file";

  // The installed sink (installing it on first use).
  static LogFileSink& Installed();

  // Sends the entries of the logger `logger_id` to `file`; none: no file.
  void Route(const std::string& logger_id, std::shared_ptr<const FileDescriptor> file);

 protected:
  void handle(const el::LogDispatchData* data) override;

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const FileDescriptor>> files_;
};

}  // namespace platform

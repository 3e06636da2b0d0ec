/*
 * Appends log entries to the file that Route assigned to their logger's id; handle looks the file
 * up under the mutex, then has the library format the entry and writes it with the mutex released.
 */
#include "platform/log_file_sink.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {
namespace {

// A failed write loses that entry only: the log has nowhere to report it.
void WriteWhole(int fd, const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    // A write may take only part of the line, so the next pass resumes at the first unwritten
    // byte. EINTR retries; zero or any other error gives up.
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

LogFileSink& LogFileSink::Installed() {
  static LogFileSink* const sink = [] {
    el::Helpers::installLogDispatchCallback<LogFileSink>(kId);
    return el::Helpers::logDispatchCallback<LogFileSink>(kId);
  }();
  return *sink;
}

void LogFileSink::Route(const std::string& logger_id, std::shared_ptr<const FileDescriptor> file) {
  const std::lock_guard hold(mutex_);
  if (file) {
    files_[logger_id] = std::move(file);
  } else {
    files_.erase(logger_id);
  }
}

void LogFileSink::handle(const el::LogDispatchData* data) {
  if (data->dispatchAction() != el::base::DispatchAction::NormalLog) return;
  const el::LogMessage* message = data->logMessage();
  std::shared_ptr<const FileDescriptor> file;
  {
    const std::lock_guard hold(mutex_);
    const auto found = files_.find(message->logger()->id());
    if (found == files_.end()) return;
    // The copied shared_ptr keeps the FileDescriptor alive if Route replaces or erases the entry
    // before the write ends.
    file = found->second;
  }
  WriteWhole(file->get(), message->logger()->logBuilder()->build(message, true));
}

}  // namespace platform

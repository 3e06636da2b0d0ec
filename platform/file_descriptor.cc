#include "platform/file_descriptor.h"

#include <unistd.h>

namespace platform {

FileDescriptor::~FileDescriptor() { (void)Close(); }

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int FileDescriptor::release() noexcept {
  const int fd = fd_;
  fd_ = kNone;
  return fd;
}

void FileDescriptor::reset(int fd) noexcept {
  (void)Close();
  fd_ = fd < 0 ? kNone : fd;
}

bool FileDescriptor::Close() noexcept {
  if (!valid()) return true;
  // Given up even when the close fails: on Linux the descriptor is released
  // either way, and closing it again could hit a descriptor opened since.
  return ::close(release()) == 0;
}

}  // namespace platform

// Owns a POSIX file descriptor and closes it on every way out.
//
// Move-only: one owner closes the descriptor once. `Close()` closes early
// and reports the close's result, which matters after writing (some file
// systems report a late write error only there); the destructor closes
// whatever is still open and ignores the result.
//
// Example:
//   platform::FileDescriptor file(::open(path, O_RDONLY | O_CLOEXEC));
//   if (!file.valid()) return Refused();
//   ::read(file.get(), buffer, size);
//
// Thread-safety: none of its own; one object belongs to one thread at a time.
#pragma once

namespace platform {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  // Takes `fd` over; a negative value (a failed open) owns nothing.
  explicit FileDescriptor(int fd) noexcept : fd_(fd < 0 ? kNone : fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ != kNone; }
  // Gives the descriptor up without closing it; the caller owns it then.
  [[nodiscard]] int release() noexcept;
  // Closes what is owned and takes `fd` over.
  void reset(int fd = kNone) noexcept;
  // Closes now; false when the close reported an error. True when nothing
  // was owned.
  bool Close() noexcept;

 private:
  static constexpr int kNone = -1;

  int fd_ = kNone;
};

}  // namespace platform

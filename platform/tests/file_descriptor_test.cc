// One owner closes a descriptor once, on every way out.
#include "platform/file_descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {
namespace {

// F_GETFD changes nothing and fails for a number that is not open. Numbers are reused by later
// opens, so ask before another file is opened.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int OpenNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(FileDescriptorTest, ClosesWhatItOwnsOnceAndOwnsNothingForAFailedOpen) {
  // Kept outside the block so the number can still be checked after its owner is gone.
  int fd = -1;
  {
    const FileDescriptor file(OpenNull());
    fd = file.get();
    ASSERT_TRUE(file.valid());
    EXPECT_TRUE(IsOpen(fd));
  }
  EXPECT_FALSE(IsOpen(fd)) << "closed when its owner went";

  const FileDescriptor failed(::open("/nonexistent/kit", O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(failed.valid());
  EXPECT_EQ(failed.get(), -1);
  EXPECT_FALSE(FileDescriptor().valid());
  EXPECT_FALSE(FileDescriptor(-7).valid()) << "any negative value owns nothing";
}

TEST(FileDescriptorTest, MovingHandsTheDescriptorOverAndReleaseGivesItUp) {
  FileDescriptor first(OpenNull());
  const int fd = first.get();
  FileDescriptor second(std::move(first));
  EXPECT_FALSE(first.valid());  // NOLINT(bugprone-use-after-move): the moved-from state
  EXPECT_EQ(second.get(), fd);

  FileDescriptor third(OpenNull());
  // Remembers the number, since the assignment below leaves no other way to reach the descriptor
  // it replaces.
  const int replaced = third.get();
  third = std::move(second);
  EXPECT_EQ(third.get(), fd);
  EXPECT_FALSE(IsOpen(replaced)) << "an assignment closes what it replaces";
  EXPECT_TRUE(IsOpen(fd));

  // From here nothing owns the descriptor, so the test closes it by hand at the end.
  const int released = third.release();
  EXPECT_EQ(released, fd);
  EXPECT_FALSE(third.valid());
  EXPECT_TRUE(IsOpen(released)) << "released, not closed";
  ::close(released);
}

TEST(FileDescriptorTest, ResetAndCloseEndTheOldDescriptorNow) {
  FileDescriptor file(OpenNull());
  const int old = file.get();
  // Opened while the old one is still open, so the two numbers differ. Otherwise the new file
  // could take the old number and the check that it was closed would fail.
  const int next = OpenNull();
  file.reset(next);
  EXPECT_FALSE(IsOpen(old));
  EXPECT_EQ(file.get(), next);

  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(file.valid());
  EXPECT_FALSE(IsOpen(next));
  EXPECT_TRUE(file.Close()) << "nothing owned, nothing to fail";

  file.reset(OpenNull());
  // Without an argument, reset leaves the object owning nothing.
  file.reset();
  EXPECT_FALSE(file.valid());
}

// A close the system refuses is reported, and the descriptor counts as gone
// (closing it again could hit one opened since).
TEST(FileDescriptorTest, FailedCloseIsReportedAndTheDescriptorIsGivenUp) {
  const int fd = OpenNull();
  ASSERT_GE(fd, 0);
  // Closed behind the owner's back, so the owner's own Close must fail. No file may be opened in
  // between: it could take the same number, and the close would then succeed.
  ASSERT_EQ(::close(fd), 0);
  FileDescriptor stale(fd);
  EXPECT_FALSE(stale.Close());
  EXPECT_FALSE(stale.valid());
}

}  // namespace
}  // namespace platform

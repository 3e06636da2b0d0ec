// Bounded reads of regular files: every kind of thing a path can name gives
// its own reason at once, and only a regular file within the bound is read.
#include "platform/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/temp_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Reads on another thread. A read that blocks in the open of a FIFO is let
// go by a writer that opens and closes it, so a fault fails the test
// instead of hanging it; the bound only guards that case.
std::optional<RegularFileRead> ReadWithoutHanging(const std::string& path, size_t max_bytes) {
  auto read = std::async(std::launch::async, [&] { return ReadRegularFile(path, max_bytes); });
  if (read.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return read.get();
  const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) ::close(writer);
  read.wait();
  return std::nullopt;
}

class RegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.made()); }
  std::string Put(const std::string& name, const std::string& bytes) {
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  const TempFolder folder_{"kit_regular_file_"};
};

TEST_F(RegularFileTest, ReadsARegularFileWithinTheBoundWhole) {
  constexpr size_t kBound = 16;
  const struct {
    const char* why;
    std::string bytes;
  } cases[] = {
      {"a short file", "P5\n1 1\n255\n\x80"},
      {"an empty file", ""},
      {"exactly the bound", std::string(kBound, 'x')},
      {"bytes of every value", std::string("\0\xff\r\n\x1a", 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const RegularFileRead read = ReadRegularFile(Put("file", c.bytes), kBound);
    EXPECT_TRUE(read.ok());
    EXPECT_EQ(read.fault, RegularFileFault::kNone);
    EXPECT_EQ(read.error_number, 0);
    EXPECT_EQ(read.bytes, Bytes(c.bytes));
  }
  // Through a link to a regular file.
  fs::create_symlink(folder_ / "file", folder_ / "link");
  EXPECT_EQ(ReadRegularFile((folder_ / "link").string(), kBound).bytes, Bytes(cases[3].bytes));
}

TEST_F(RegularFileTest, EachRefusalHasItsOwnReasonAndNoBytes) {
  const std::string file = Put("file", "0123456789");
  fs::create_directory(folder_ / "folder");
  fs::create_symlink(folder_ / "nowhere", folder_ / "dangling");
  fs::create_symlink(folder_ / "loop_b", folder_ / "loop_a");
  fs::create_symlink(folder_ / "loop_a", folder_ / "loop_b");
  const struct {
    const char* why;
    std::string path;
    size_t bound;
    RegularFileFault fault;
    int error_number;
  } cases[] = {
      {"nothing at the path", (folder_ / "absent").string(), 64, RegularFileFault::kAbsent, ENOENT},
      {"a dangling link", (folder_ / "dangling").string(), 64, RegularFileFault::kAbsent, ENOENT},
      {"a file taken for a folder", file + "/inner", 64, RegularFileFault::kAbsent, ENOTDIR},
      {"an empty path", "", 64, RegularFileFault::kAbsent, ENOENT},
      {"a loop of links", (folder_ / "loop_a").string(), 64, RegularFileFault::kNotOpened, ELOOP},
      {"a name too long for the system", std::string(5000, 'n'), 64, RegularFileFault::kNotOpened,
       ENAMETOOLONG},
      {"a folder", (folder_ / "folder").string(), 64, RegularFileFault::kNotRegular, 0},
      {"a device that never ends", "/dev/zero", 64, RegularFileFault::kNotRegular, 0},
      {"a device that is empty", "/dev/null", 64, RegularFileFault::kNotRegular, 0},
      {"one byte over the bound", file, 9, RegularFileFault::kTooLarge, 0},
      {"a bound of nothing", file, 0, RegularFileFault::kTooLarge, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const RegularFileRead read = ReadRegularFile(c.path, c.bound);
    EXPECT_FALSE(read.ok());
    EXPECT_EQ(read.fault, c.fault);
    EXPECT_EQ(read.error_number, c.error_number);
    EXPECT_TRUE(read.bytes.empty());
  }
}

// A plain open of a FIFO waits until a writer comes; the read must give its
// answer at once and leave the FIFO alone.
TEST_F(RegularFileTest, NamedPipeWithoutAWriterIsRefusedWithoutWaiting) {
  const std::string fifo = (folder_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::optional<RegularFileRead> read = ReadWithoutHanging(fifo, 64);
  ASSERT_TRUE(read.has_value()) << "the read blocked on the FIFO";
  EXPECT_EQ(read->fault, RegularFileFault::kNotRegular);
  EXPECT_TRUE(read->bytes.empty());
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
}

// Files of /proc claim a size of 0 and deliver more: the bound holds on what
// arrives, not only on the size claimed at the open, as for a file that grows
// while it is read.
TEST_F(RegularFileTest, BoundHoldsOnWhatArrivesNotOnlyOnTheClaimedSize) {
  struct stat info {};
  ASSERT_EQ(::stat("/proc/self/status", &info), 0);
  if (!S_ISREG(info.st_mode) || info.st_size != 0) {
    GTEST_SKIP() << "this system's /proc/self/status claims its size";
  }
  const RegularFileRead whole = ReadRegularFile("/proc/self/status", 1 << 20);
  ASSERT_TRUE(whole.ok());
  EXPECT_GT(whole.bytes.size(), 0u);
  EXPECT_EQ(std::string(whole.bytes.begin(), whole.bytes.end()).rfind("Name:", 0), 0u);

  const RegularFileRead cut = ReadRegularFile("/proc/self/status", 8);
  EXPECT_EQ(cut.fault, RegularFileFault::kTooLarge);
  EXPECT_TRUE(cut.bytes.empty());
}

TEST_F(RegularFileTest, FileThatCannotBeOpenedKeepsTheReason) {
  if (::geteuid() == 0) GTEST_SKIP() << "root opens files without read rights";
  const std::string file = Put("locked", "secret");
  fs::permissions(file, fs::perms::none);
  const RegularFileRead read = ReadRegularFile(file, 64);
  EXPECT_EQ(read.fault, RegularFileFault::kNotOpened);
  EXPECT_EQ(read.error_number, EACCES);
  fs::permissions(file, fs::perms::owner_all);
}

}  // namespace
}  // namespace platform

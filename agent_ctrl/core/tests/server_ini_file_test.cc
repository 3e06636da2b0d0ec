/*
 * Checks on a real file system how server.ini is loaded and replaced. Load gives the settings
 * together with a problem text, Read gives the settings alone, and a file that is missing, too
 * large or not a regular file yields the defaults. A write is held to all or nothing: either the
 * exact new bytes are there or the old file is untouched, and in both cases no extra entry remains
 * in the folder.
 */
#include "agent_ctrl/core/server_ini_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>

namespace agent_ctrl {
namespace {

namespace fs = std::filesystem;

class ServerIniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "server_ini_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ / "server.ini";
  }
  void TearDown() override {
    // FailedWriteLeavesTheOldFileWhole takes the write right away and may stop early; without it
    // remove_all could not delete the folder's entries.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }

  // Binary mode keeps CR LF as given, and the temporary stream closes at the end of the statement,
  // so the bytes are in the file before the next call.
  void Put(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
  std::string Get() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  size_t EntriesInDir() const {
    // The empty braces are the end iterator. A temporary file left by Write would raise the count
    // above 1.
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }

  fs::path dir_;
  fs::path path_;
};

TEST_F(ServerIniFileTest, MissingFileGivesTheDefaults) {
  const ServerIniRead read = ServerIniFile(path_).Load();
  EXPECT_EQ(read.settings, ServerSettings());
  EXPECT_EQ(read.problem, "") << "no file is the normal first start";
}

TEST_F(ServerIniFileTest, ReadsTheFileOnDisk) {
  Put("type=https\r\ndomain=host1\r\nports=9000,9001s\r\nstartup=normal");
  const ServerSettings s = ServerIniFile(path_).Read();
  EXPECT_EQ(s.domain, "host1");
  EXPECT_EQ(s.http_port, "9000");
  EXPECT_EQ(s.https_port, "9001");
  EXPECT_TRUE(s.use_https);
  EXPECT_FALSE(s.startup_minimized);
}

TEST_F(ServerIniFileTest, OversizedFileIsNotReadAtAll) {
  std::string big = "domain=big\n";
  // One byte over the limit, 65537 in all. The valid domain line at the front would show up in the
  // settings if the file were read in part.
  big.resize(kMaxServerIniBytes + 1, '#');
  Put(big);
  const ServerIniRead read = ServerIniFile(path_).Load();
  EXPECT_EQ(read.settings, ServerSettings());
  EXPECT_NE(read.problem.find("is larger than 65536 bytes"), std::string::npos) << read.problem;
  // Exactly at the limit is still a settings file.
  big.resize(kMaxServerIniBytes);
  Put(big);
  EXPECT_EQ(ServerIniFile(path_).Read().domain, "big");
}

TEST_F(ServerIniFileTest, WriteReplacesTheFileWithTheExactBytes) {
  Put("domain=old\r\nsomething the agent keeps\r\n");
  ServerSettings s;
  s.domain = "host1";
  s.http_port = "9000";
  ASSERT_TRUE(ServerIniFile(path_).Write(s));
  // Nothing of the old file is merged in: its unknown line is gone, and the https port, type and
  // startup come from the defaults in s.
  EXPECT_EQ(Get(), "domain=host1\r\nports=9000,8083s\r\ntype=http\r\nstartup=minimized");
  EXPECT_EQ(ServerIniFile(path_).Read(), s);
  EXPECT_EQ(EntriesInDir(), 1u) << "no temporary file may stay behind";
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // The mask drops the file type bits. A replacement file left with private rights such as 0600
  // would fail here.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(ServerIniFileTest, RefusedValueLeavesTheOldFile) {
  Put("domain=old");
  ServerSettings s;
  // Written as it stands, the CR LF would end the domain line and make the rest a startup line of
  // its own.
  s.domain = "evil\r\nstartup=normal";
  EXPECT_FALSE(ServerIniFile(path_).Write(s));
  EXPECT_EQ(Get(), "domain=old");
  EXPECT_EQ(EntriesInDir(), 1u);
}

TEST_F(ServerIniFileTest, FailedWriteLeavesTheOldFileWhole) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  Put("domain=old");
  // Without the write right no entry can be created or renamed in the folder, though server.ini
  // itself stays readable and writable. The refusal therefore comes from the folder, not from the
  // old file.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(ServerIniFile(path_).Write(ServerSettings()));
  fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
  EXPECT_EQ(Get(), "domain=old");
  EXPECT_EQ(EntriesInDir(), 1u);
}

TEST_F(ServerIniFileTest, TargetThatIsAFolderIsNotReplaced) {
  fs::create_directory(path_);
  EXPECT_EQ(ServerIniFile(path_).Read(), ServerSettings());
  EXPECT_FALSE(ServerIniFile(path_).Write(ServerSettings()));
  EXPECT_TRUE(fs::is_directory(path_));
  EXPECT_EQ(EntriesInDir(), 1u);
}

// Reads `path` on another thread. A read that blocks in the open of a FIFO
// is let go by a writer that opens and closes the FIFO at once, so a fault
// fails the test instead of hanging it; the bound only guards that case.
std::optional<ServerSettings> ReadWithoutHanging(const fs::path& path) {
  auto read = std::async(std::launch::async, [path] { return ServerIniFile(path).Read(); });
  if (read.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return read.get();
  // With O_NONBLOCK this open cannot block: it succeeds if a reader waits on the FIFO and fails at
  // once if none does. Closing it gives the reader an end of file.
  const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) ::close(writer);
  // The future of std::async waits for its thread when destroyed, so the reader has to be let go
  // before the return.
  read.wait();
  return std::nullopt;
}

// Only a regular file is read: a FIFO would block the open until some
// writer came, a device could deliver without end. Each gives the defaults
// at once.
TEST_F(ServerIniFileTest, WhatIsNotARegularFileGivesTheDefaultsAtOnce) {
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  const std::optional<ServerSettings> from_fifo = ReadWithoutHanging(path_);
  ASSERT_TRUE(from_fifo.has_value()) << "the read blocked on the FIFO";
  EXPECT_EQ(*from_fifo, ServerSettings());
  EXPECT_EQ(fs::status(path_).type(), fs::file_type::fifo) << "the FIFO is left alone";
  EXPECT_NE(ServerIniFile(path_).Load().problem.find("is not a regular file"), std::string::npos);

  fs::remove(path_);
  // /dev/zero never reaches an end of file. Behind a link it also shows that the type of the
  // target counts, not that of the link.
  fs::create_symlink("/dev/zero", path_);
  const std::optional<ServerSettings> from_device = ReadWithoutHanging(path_);
  ASSERT_TRUE(from_device.has_value());
  EXPECT_EQ(*from_device, ServerSettings());

  // A link to a regular file is still read through.
  fs::remove(path_);
  std::ofstream(dir_ / "real.ini", std::ios::binary) << "domain=linked";
  fs::create_symlink(dir_ / "real.ini", path_);
  EXPECT_EQ(ServerIniFile(path_).Read().domain, "linked");
}

}  // namespace
}  // namespace agent_ctrl

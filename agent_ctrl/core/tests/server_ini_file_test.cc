#include "agent_ctrl/core/server_ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }

  void Put(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
  std::string Get() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  size_t EntriesInDir() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }

  fs::path dir_;
  fs::path path_;
};

TEST_F(ServerIniFileTest, MissingFileGivesTheDefaults) {
  EXPECT_EQ(ServerIniFile(path_).Read(), ServerSettings());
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
  big.resize(kMaxServerIniBytes + 1, '#');
  Put(big);
  EXPECT_EQ(ServerIniFile(path_).Read(), ServerSettings());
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
  EXPECT_EQ(Get(), "domain=host1\r\nports=9000,8083s\r\ntype=http\r\nstartup=minimized");
  EXPECT_EQ(ServerIniFile(path_).Read(), s);
  EXPECT_EQ(EntriesInDir(), 1u) << "no temporary file may stay behind";
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(ServerIniFileTest, RefusedValueLeavesTheOldFile) {
  Put("domain=old");
  ServerSettings s;
  s.domain = "evil\r\nstartup=normal";
  EXPECT_FALSE(ServerIniFile(path_).Write(s));
  EXPECT_EQ(Get(), "domain=old");
  EXPECT_EQ(EntriesInDir(), 1u);
}

TEST_F(ServerIniFileTest, FailedWriteLeavesTheOldFileWhole) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  Put("domain=old");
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

}  // namespace
}  // namespace agent_ctrl

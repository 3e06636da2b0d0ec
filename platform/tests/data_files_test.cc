#include "platform/data_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/testing/temp_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class DataFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.made()); }
  // Makes the parent folders first, since ofstream creates none. The unnamed stream closes at the
  // end of its statement, so the file is complete when its path is returned.
  std::string Make(const std::string& relative) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "data\n";
    return path.string();
  }
  std::string Folder(const std::string& relative) {
    fs::create_directories(root_ / relative);
    return (root_ / relative).string();
  }
  const TempFolder folder_{"kit_data_files_"};
  // Refers into folder_, which must stay declared above it so that it is constructed first.
  const fs::path& root_ = folder_.path();
};

TEST_F(DataFilesTest, FoundBesideTheProgramWhereverTheTreeLies) {
  const struct {
    const char* file;
    const char* base;
    const char* why;
  } cases[] = {
      {"prefix/share/vestrel/grid.txt", "prefix/bin", "installed: bin beside share"},
      {"build/share/vestrel/grid.txt", "build/diag/app", "build tree: two folders up"},
      {"build/share/vestrel/grid.txt", "build/diag/tarnholt/tests", "a test, three up"},
      {"moved/share/vestrel/grid.txt", "moved", "share inside the program's folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string expected = Make(c.file);
    // No override, one base. For build/diag/app the climb passes build/diag and reaches build,
    // where share/vestrel/grid.txt lies.
    const DataFileSearch search{{}, {Folder(c.base)}};
    EXPECT_EQ(FindDataFile("vestrel", "grid.txt", search), expected);
    // Removes the row's whole top folder, such as "build", so that no row can find a file left by
    // the one before; two rows share that tree.
    fs::remove_all(root_ / fs::path(c.file).begin()->string());
  }
}

TEST_F(DataFilesTest, NearestFolderAndFirstBaseWin) {
  const std::string near = Make("a/b/share/kit/t.bin");
  Make("a/share/kit/t.bin");
  // From a/b/c the climb meets a/b/share before a/share, so the nearer file is returned.
  EXPECT_EQ(FindDataFile("kit", "t.bin", {{}, {Folder("a/b/c")}}), near);
  const std::string library = Make("lib/share/kit/t.bin");
  // Both bases lead to a file; the order of the list decides, and lib comes first.
  EXPECT_EQ(FindDataFile("kit", "t.bin", {{}, {Folder("lib"), Folder("a/b/c")}}), library);
}

TEST_F(DataFilesTest, OverrideIsTheOnlyPlaceWhenSet) {
  Make("prefix/share/vestrel/grid.txt");
  const std::string mine = Make("mine/vestrel/grid.txt");
  // The override folder is laid out without "share": the file sits at mine/vestrel/grid.txt.
  EXPECT_EQ(FindDataFile("vestrel", "grid.txt", {Folder("mine"), {Folder("prefix/bin")}}), mine);
  // A wrong setting is not papered over by the shipped file.
  EXPECT_EQ(FindDataFile("vestrel", "grid.txt", {Folder("empty"), {Folder("prefix/bin")}}),
            std::nullopt);
}

TEST_F(DataFilesTest, MissingFileIsNamedWithWhereItWasLookedFor) {
  const DataFileSearch search{{}, {Folder("prefix/bin")}};
  EXPECT_EQ(FindDataFile("vestrel", "grid.txt", search), std::nullopt);
  // A folder of the name is no data file.
  fs::create_directories(root_ / "prefix/share/vestrel/grid.txt");
  EXPECT_EQ(FindDataFile("vestrel", "grid.txt", search), std::nullopt);
  // The message has to help a user act: it names the file, a folder that was tried and the setting
  // that changes the search.
  const std::string message = DescribeDataFileSearch("vestrel", "grid.txt", search);
  EXPECT_NE(message.find("grid.txt not found"), std::string::npos) << message;
  EXPECT_NE(message.find((root_ / "prefix/share/vestrel").string()), std::string::npos) << message;
  EXPECT_NE(message.find(kDataDirSetting), std::string::npos) << message;
}

// The last part must be exactly "bin", with or without a closing slash. "/bin" yields "/" and not
// an empty string.
TEST(InstallPrefixTest, TheFolderAboveBin) {
  const struct {
    const char* program_folder;
    std::optional<std::string> prefix;
  } cases[] = {
      {"/tmp/p/bin", "/tmp/p"},
      {"/tmp/p/bin/", "/tmp/p"},
      {"/usr/bin", "/usr"},
      {"/bin", "/"},
      {"/work/build/normal/diag/app", std::nullopt},  // a build tree is no install
      {"/opt/kit/binaries", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InstallPrefixOf(c.program_folder), c.prefix) << c.program_folder;
  }
}

TEST(InstallPrefixTest, RunningProgramFollowsItsOwnFolder) {
  const fs::path exe_folder = fs::read_symlink("/proc/self/exe").parent_path();
  // Compared with the computed prefix, not a fixed one, because the test program may itself run
  // from a build tree, where there is no prefix.
  EXPECT_EQ(RunningInstallPrefix(), InstallPrefixOf(exe_folder.string()));
}

TEST_F(DataFilesTest, DefaultSearchStartsAtTheExecutableAndReadsTheSetting) {
  const std::string exe_folder = fs::read_symlink("/proc/self/exe").parent_path().string();
  ::unsetenv(kDataDirSetting);
  DataFileSearch search = DefaultDataFileSearch();
  EXPECT_TRUE(search.override_folder.empty());
  ASSERT_FALSE(search.base_folders.empty());
  // The executable's folder comes last, so any other base is tried before it.
  EXPECT_EQ(search.base_folders.back(), exe_folder);
  // An address inside the executable adds no library folder.
  EXPECT_EQ(DefaultDataFileSearch(reinterpret_cast<const void*>(&DefaultDataFileSearch))
                .base_folders.size(),
            1u);

  ::setenv(kDataDirSetting, root_.c_str(), 1);
  // The setting is read during this call. Keeping the result and clearing the variable before the
  // check means a failure leaves nothing set for later tests.
  search = DefaultDataFileSearch();
  ::unsetenv(kDataDirSetting);
  EXPECT_EQ(search.override_folder, root_.string());
}

}  // namespace
}  // namespace platform

// The tests' private temporary folders: each is new, and it goes with
// everything in it, without following a link out of it.
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(TempFolderTest, EachFolderIsNewAndGoesWithItsContentsButNotWhatItLinksTo) {
  const TempFolder outside("kit_temp_outside_");
  ASSERT_TRUE(outside.made());
  std::ofstream(outside / "kept") << "kept";

  fs::path inside;
  {
    std::optional<TempFolder> folder(std::in_place, "kit_temp_inside_");
    ASSERT_TRUE(folder->made());
    inside = folder->path();
    EXPECT_NE(inside, outside.path());
    EXPECT_TRUE(fs::is_directory(inside));
    EXPECT_TRUE(fs::is_empty(inside)) << "a new folder, never one left by an earlier run";
    EXPECT_EQ(inside.filename().string().rfind("kit_temp_inside_", 0), 0u) << inside;

    fs::create_directories(*folder / "a" / "b");
    std::ofstream(*folder / "a" / "b" / "file") << "data";
    fs::create_directory_symlink(outside.path(), *folder / "a" / "link_to_folder");
    fs::create_symlink(outside / "kept", *folder / "link_to_file");
    folder.reset();
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(inside)));
  EXPECT_TRUE(fs::exists(outside / "kept")) << "a link inside is removed, not followed";
}

}  // namespace
}  // namespace platform

// The folder a user names for a program's output, by a path of several
// parts, in places other users may share: no part is a link followed,
// missing parts are made owner-only, and the last one is taken only when it
// is ours alone, even where the folders on the way would be taken as found.
// Files are written into it whole, never through a link or into a named
// pipe.
#include "platform/owned_place.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/temp_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;  // nobody
constexpr gid_t kOtherGroup = 65534;

std::string TextOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

mode_t RightsOf(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The folder `path` names, if the descriptor is that folder.
bool IsFolder(const OwnedOpen& opened, const fs::path& path) {
  struct stat by_descriptor {};
  struct stat by_name {};
  return opened.ok() && ::fstat(opened.descriptor.get(), &by_descriptor) == 0 &&
         ::stat(path.c_str(), &by_name) == 0 && by_descriptor.st_ino == by_name.st_ino &&
         by_descriptor.st_dev == by_name.st_dev;
}

TEST(OwnOutputFolderTest, MissingPartsAreMadeOwnerOnlyAndTheFolderIsOpened) {
  const TempFolder base("owned_place_");
  ASSERT_TRUE(base.made());
  // Absolute, relative to a folder, with doubled slashes, "." and a closing slash.
  const OwnedOpen absolute = OpenOwnOutputFolder(AT_FDCWD, (base / "a" / "b" / "c").string());
  ASSERT_TRUE(absolute.ok()) << absolute.refusal;
  EXPECT_TRUE(IsFolder(absolute, base / "a" / "b" / "c"));
  for (const char* made : {"a", "a/b", "a/b/c"}) EXPECT_EQ(RightsOf(base / made), 0700u) << made;

  const FileDescriptor at(::open(base.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const OwnedOpen relative = OpenOwnOutputFolder(at.get(), "a//./b/d/");
  ASSERT_TRUE(relative.ok()) << relative.refusal;
  EXPECT_TRUE(IsFolder(relative, base / "a" / "b" / "d"));

  // A shared place on the way (the temporary folder) is passed through; the
  // folder in it is ours alone.
  ASSERT_EQ(::chmod((base / "a").c_str(), 01777), 0);
  EXPECT_TRUE(OpenOwnOutputFolder(at.get(), "a/b").ok());
}

TEST(OwnOutputFolderTest, WhatIsPlantedOnTheWayOrAtTheFolderIsRefused) {
  enum class Plant { kLinkAtPart, kLinkAtFolder, kFileAtPart, kOpenFolder, kOtherUsersFolder };
  const struct {
    const char* why;
    Plant plant;
    const char* refusal;  // after the earlier part's path when `on_the_way`
    bool on_the_way;
  } rows[] = {
      {"a link at an earlier part", Plant::kLinkAtPart, "a link", true},
      {"a link at the folder", Plant::kLinkAtFolder, "a link", false},
      {"a file at an earlier part", Plant::kFileAtPart, "not a folder", true},
      // In a folder of ours: the folders on the way would be taken as found.
      {"a folder others may write to", Plant::kOpenFolder, "others may write to it", false},
      {"another user's folder", Plant::kOtherUsersFolder, "another user's folder", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const TempFolder base("owned_place_");
    const TempFolder victim("owned_place_victim_");
    ASSERT_TRUE(base.made() && victim.made());
    const fs::path shared = base / "shared";
    switch (row.plant) {
      case Plant::kLinkAtPart:
        fs::create_symlink(victim.path(), shared);
        break;
      case Plant::kLinkAtFolder:
        ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
        fs::create_symlink(victim.path(), shared / "out");
        break;
      case Plant::kFileAtPart:
        std::ofstream(shared) << "a file";
        break;
      case Plant::kOpenFolder:
        ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((shared / "out").c_str(), 0700), 0);
        ASSERT_EQ(::chmod((shared / "out").c_str(), 0777), 0);
        break;
      case Plant::kOtherUsersFolder:
        if (::geteuid() != 0) {
          std::printf("[ skipped row ] %s: giving a folder away needs root\n", row.why);
          continue;
        }
        ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((shared / "out").c_str(), 0755), 0);
        ASSERT_EQ(::chown((shared / "out").c_str(), kOtherUser, kOtherGroup), 0);
        break;
    }

    const OwnedOpen opened = OpenOwnOutputFolder(AT_FDCWD, (shared / "out").string());

    EXPECT_FALSE(opened.ok());
    EXPECT_EQ(opened.refusal,
              row.on_the_way ? shared.string() + ": " + row.refusal : std::string(row.refusal));
    EXPECT_TRUE(fs::is_empty(victim.path())) << "a folder was made through the link";
  }
}

TEST(WriteOwnFileTest, WritesAWholeFileOfOursAndNothingThroughWhatIsPlanted) {
  const TempFolder base("owned_place_");
  const TempFolder victim("owned_place_victim_");
  ASSERT_TRUE(base.made() && victim.made());
  const FileDescriptor folder(::open(base.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::vector<uint8_t> bytes(100000, 0x5a);
  const std::string written(bytes.begin(), bytes.end());
  std::ofstream(victim / "private.txt") << "the victim's lines\n";

  // A new file, then our own again: replaced whole.
  ASSERT_EQ(WriteOwnFile(folder.get(), "new.pgm", bytes, 0600), "");
  EXPECT_EQ(TextOf(base / "new.pgm"), written);
  ASSERT_EQ(WriteOwnFile(folder.get(), "new.pgm", std::vector<uint8_t>{'P', '5'}, 0600), "");
  EXPECT_EQ(TextOf(base / "new.pgm"), "P5");

  fs::create_symlink(victim / "private.txt", base / "link.txt");
  ASSERT_EQ(::mkfifo((base / "pipe.pgm").c_str(), 0600), 0);
  EXPECT_EQ(WriteOwnFile(folder.get(), "link.txt", bytes, 0600), "a link");
  EXPECT_EQ(WriteOwnFile(folder.get(), "pipe.pgm", bytes, 0600), "not a regular file");
  EXPECT_EQ(TextOf(victim / "private.txt"), "the victim's lines\n");
}

}  // namespace
}  // namespace platform

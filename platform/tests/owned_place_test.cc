// The folder a user names for a program's output, or a log file's name, by
// a path of several parts, in places other users may share: a link is
// followed only where only root or the user could have made it, missing
// parts are made owner-only, and the output folder is taken only when it is
// ours alone, even where the folders on the way would be taken as found.
// A folder its group may write to counts as closed only for the user's
// private group. Files are written whole, never through a link or into a
// named pipe.
#include "platform/owned_place.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/forked_run.h"
#include "platform/testing/scratch_account.h"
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
    // A link is planted where anyone may add names, as in the temporary
    // folder: in a place closed to others only we or root could have put it.
    ASSERT_EQ(::mkdir((base / "place").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((base / "place").c_str(), row.plant == Plant::kLinkAtPart ? 01777 : 0700), 0);
    const fs::path shared = base / "place" / "shared";
    switch (row.plant) {
      case Plant::kLinkAtPart:
        fs::create_symlink(victim.path(), shared);
        break;
      case Plant::kLinkAtFolder:
        ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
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

  // Planted where anyone may add names, as in the temporary folder: only
  // there could another user have put the link.
  ASSERT_EQ(::chmod(base.path().c_str(), 01777), 0);
  fs::create_symlink(victim / "private.txt", base / "link.txt");
  ASSERT_EQ(::mkfifo((base / "pipe.pgm").c_str(), 0600), 0);
  EXPECT_EQ(WriteOwnFile(folder.get(), "link.txt", bytes, 0600), "a link");
  EXPECT_EQ(WriteOwnFile(folder.get(), "pipe.pgm", bytes, 0600), "not a regular file");
  EXPECT_EQ(TextOf(victim / "private.txt"), "the victim's lines\n");
}

// ---- Links and group-writable folders on the way -----------------------------------

// What a test puts into a scratch tree before a name through it is opened.
struct TreeFolder {
  std::string name;  // under the tree
  mode_t rights;
  uid_t owner = 0;  // root: the tests run as root where owners matter
  gid_t group = 0;
};
struct TreeLink {
  std::string name;
  std::string target;  // "TREE" stands for the tree's own path
  bool another_users = false;
};

std::string InTree(std::string text, const fs::path& tree) {
  for (size_t at = text.find("TREE"); at != std::string::npos; at = text.find("TREE", at)) {
    text.replace(at, 4, tree.string());
  }
  return text;
}

// Makes the folders and links under `tree`; false when the system refused.
bool Build(const fs::path& tree, const std::vector<TreeFolder>& folders,
           const std::vector<TreeLink>& links) {
  for (const TreeFolder& folder : folders) {
    const fs::path path = tree / folder.name;
    if (::mkdir(path.c_str(), 0700) != 0 || ::chmod(path.c_str(), folder.rights) != 0) return false;
    if ((folder.owner != 0 || folder.group != 0) &&
        ::chown(path.c_str(), folder.owner, folder.group) != 0) {
      return false;
    }
    if (::chmod(path.c_str(), folder.rights) != 0) return false;  // chown drops set-id bits
  }
  for (const TreeLink& link : links) {
    const fs::path path = tree / link.name;
    if (::symlink(InTree(link.target, tree).c_str(), path.c_str()) != 0) return false;
    if (link.another_users && ::lchown(path.c_str(), kOtherUser, kOtherGroup) != 0) return false;
  }
  return true;
}

// Every name below `folder`, links unfollowed: a refused walk makes nothing.
std::vector<std::string> ListingOf(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(entry.path().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A scratch tree where only root may add names, as "/" and a user's home
// are: made private, then opened to reading (0755).
bool MakeClosed(const TempFolder& tree) {
  return tree.made() && ::chmod(tree.path().c_str(), 0755) == 0;
}

// A link in a name is followed only where it stands in a folder no one but
// root or this user may add names to, and is their own: only they could
// have put it there (a linked /home, /var/run -> ../run, a user's own
// ~/worklink). Its target is walked by the same rule. Links where others may
// add names, another user's link, endless links and targets through a
// refused place are refused, and nothing is made anywhere.
TEST(OwnedPlaceLinkTest, ALinkOnTheWayIsFollowedOnlyWhereOnlyItsOwnerCouldHaveMadeIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "links and folders of another user need root";
  struct Row {
    const char* why;
    std::vector<TreeFolder> folders;
    std::vector<TreeLink> links;
    const char* name;     // the file asked for, under the tree
    const char* landed;   // where it is written, or null when refused
    const char* refusal;  // "TREE" stands for the tree
  };
  const TreeFolder real{"real", 0755};
  const TreeFolder open{"open", 0777};
  const Row rows[] = {
      {"root's link to an absolute name, as a linked /home",
       {real},
       {{"home", "TREE/real"}},
       "home/logs/scan.log",
       "real/logs/scan.log",
       nullptr},
      {"a file right below a linked /home",
       {real},
       {{"home", "TREE/real"}},
       "home/top.log",
       "real/top.log",
       nullptr},
      {"the user's own relative link",
       {real},
       {{"worklink", "real"}},
       "worklink/x.log",
       "real/x.log",
       nullptr},
      {"a link up a level, as /var/run -> ../run",
       {{"var", 0755}, {"run", 0755}},
       {{"var/run", "../run"}},
       "var/run/x.log",
       "run/x.log",
       nullptr},
      {"a link to a link",
       {real},
       {{"a", "b"}, {"b", "TREE/real"}},
       "a/x.log",
       "real/x.log",
       nullptr},
      {"a link found again after \"..\"",
       {real},
       {{"home", "real"}},
       "real/../home/x.log",
       "real/x.log",
       nullptr},
      {"another user's link in a closed folder",
       {real},
       {{"home", "TREE/real", true}},
       "home/x.log",
       nullptr,
       "TREE/home: a link"},
      {"a link where all may add names",
       {real, open},
       {{"open/link", "../real"}},
       "open/link/x.log",
       nullptr,
       "TREE/open/link: a link"},
      {"a link in a sticky folder all may add names to",
       {real, {"sticky", 01777}},
       {{"sticky/link", "../real"}},
       "sticky/link/x.log",
       nullptr,
       "TREE/sticky/link: a link"},
      {"a link in root's folder another group may write to",
       {real, {"grp", 0775, 0, kOtherGroup}},
       {{"grp/link", "../real"}},
       "grp/link/x.log",
       nullptr,
       "TREE/grp/link: a link"},
      {"a link to itself",
       {},
       {{"loop", "loop"}},
       "loop/x.log",
       nullptr,
       "TREE/loop: too many links"},
      {"two links naming each other",
       {},
       {{"ping", "pong"}, {"pong", "ping"}},
       "ping/x.log",
       nullptr,
       "TREE/ping: too many links"},
      {"a target through a link where all may add names",
       {real, open},
       {{"via", "open/link"}, {"open/link", "../real"}},
       "via/x.log",
       nullptr,
       "TREE/open/link: a link"},
      {"a target into another user's folder where all may add names",
       {open, {"open/theirs", 0755, kOtherUser, kOtherGroup}},
       {{"via", "TREE/open/theirs"}},
       "via/x.log",
       nullptr,
       "TREE/open/theirs: another user's folder"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const TempFolder scratch("owned_place_tree_");
    ASSERT_TRUE(MakeClosed(scratch));
    const fs::path tree = scratch.path();
    ASSERT_TRUE(Build(tree, row.folders, row.links));
    const std::vector<std::string> before = ListingOf(tree);

    const OwnedOpen opened =
        OpenOwnFileAtPath(AT_FDCWD, (tree / row.name).string(), OwnFileWrite::kAppend, 0600);

    if (row.landed == nullptr) {
      EXPECT_FALSE(opened.ok());
      EXPECT_EQ(opened.refusal, InTree(row.refusal, tree));
      EXPECT_EQ(ListingOf(tree), before) << "made or written through a refused place";
      continue;
    }
    if (!opened.ok()) {
      ADD_FAILURE() << "refused: " << opened.refusal;
      continue;
    }
    EXPECT_TRUE(IsFolder(opened, tree / row.landed)) << "not the file asked for";
    const fs::path folder = (tree / row.landed).parent_path();
    if (std::find(before.begin(), before.end(), folder.string()) == before.end()) {
      EXPECT_EQ(RightsOf(folder), 0700u) << "a folder made through the link";
    }
  }
}

// The output folder itself may be such a link: its target must then be a
// folder of ours closed to others (made owner-only when missing), as a
// folder found under the name must.
TEST(OwnedPlaceLinkTest, ALinkAtTheOutputFolderIsFollowedToAFolderOfOursOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "links and folders of another user need root";
  struct Row {
    const char* why;
    std::vector<TreeFolder> folders;
    std::vector<TreeLink> links;
    const char* out;
    const char* taken;    // the folder opened, or null when refused
    const char* refusal;  // "TREE" stands for the tree
  };
  const Row rows[] = {
      {"root's link to our folder", {{"real", 0700}}, {{"out", "real"}}, "out", "real", nullptr},
      {"root's link to a missing folder", {}, {{"out", "TREE/made"}}, "out", "made", nullptr},
      {"a link to another user's folder",
       {{"theirs", 0755, kOtherUser, kOtherGroup}},
       {{"out", "theirs"}},
       "out",
       nullptr,
       "TREE/theirs: another user's folder"},
      {"a link to a folder all may write to",
       {{"open", 0777}},
       {{"out", "open"}},
       "out",
       nullptr,
       "TREE/open: others may write to it"},
      {"another user's link", {{"real", 0700}}, {{"out", "real", true}}, "out", nullptr, "a link"},
      {"a link where all may add names",
       {{"real", 0700}, {"shared", 01777}},
       {{"shared/out", "../real"}},
       "shared/out",
       nullptr,
       "a link"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const TempFolder scratch("owned_place_tree_");
    ASSERT_TRUE(MakeClosed(scratch));
    const fs::path tree = scratch.path();
    ASSERT_TRUE(Build(tree, row.folders, row.links));
    const std::vector<std::string> before = ListingOf(tree);

    const OwnedOpen opened = OpenOwnOutputFolder(AT_FDCWD, (tree / row.out).string());

    if (row.taken == nullptr) {
      EXPECT_FALSE(opened.ok());
      EXPECT_EQ(opened.refusal, InTree(row.refusal, tree));
      EXPECT_EQ(ListingOf(tree), before) << "made through a refused link";
      continue;
    }
    if (!opened.ok()) {
      ADD_FAILURE() << "refused: " << opened.refusal;
      continue;
    }
    EXPECT_TRUE(IsFolder(opened, tree / row.taken));
    EXPECT_EQ(RightsOf(tree / row.taken) & 0077, 0u);
  }
}

// A folder its group may write to is closed to others only when that group
// is the user's private group: named after the user, the user's primary
// group, listing no one else (root's own group "root" is root's). Each row
// runs as its user in a child, in a place where all may add names, so the
// folder must be one the user's own: as the output folder, and on the way
// of a log name made with umask 002 ("proj/logs/scan.log").
TEST(OwnedPlaceGroupTest, AGroupWritableFolderIsClosedOnlyWhenTheGroupIsTheUsersOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "making groups and a second user needs root";
  ScratchAccount account("kitupg");
  if (!account.made()) GTEST_SKIP() << "useradd could not make a scratch account";
  const TempFolder shared("owned_place_group_");
  ASSERT_TRUE(shared.made());
  ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
  const FileDescriptor at(::open(shared.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(at.valid());
  struct Row {
    const char* why;
    bool as_account;      // else as root, in root's folder
    bool group_root;      // the folder's group: root's own, else the account's
    bool another_member;  // the account's group lists nobody
    bool own_primary;     // the account's group is its primary group
    bool taken;
  };
  const Row rows[] = {
      {"root's own group", false, true, false, true, true},
      {"root's folder, another group, listing another member", false, false, true, true, false},
      {"the user's private group", true, false, false, true, true},
      {"the user's group listing another member", true, false, true, true, false},
      {"the user's group that is not its primary group", true, false, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ASSERT_TRUE(account.ListInGroup("nobody", row.another_member));
    ASSERT_TRUE(account.SetPrimaryGroup(row.own_primary ? account.group() : kOtherGroup));
    const fs::path proj = shared / "proj";
    fs::remove_all(proj);
    ASSERT_EQ(::mkdir(proj.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((proj / "logs").c_str(), 0700), 0);
    for (const fs::path& folder : {proj, proj / "logs"}) {
      ASSERT_EQ(::chown(folder.c_str(), row.as_account ? account.user() : 0,
                        row.group_root ? 0 : account.group()),
                0);
      ASSERT_EQ(::chmod(folder.c_str(), 0775), 0);
    }

    const ForkedRun run = RunForked([&] {
      if (row.as_account && !account.BecomeInChild()) ::_exit(5);
      const OwnedOpen output = OpenOwnOutputFolder(at.get(), "proj");
      const OwnedOpen found = OpenOwnFolder(at.get(), "proj");
      const OwnedOpen log =
          OpenOwnFileAtPath(at.get(), "proj/logs/scan.log", OwnFileWrite::kAppend, 0600);
      std::printf(
          "output: %s\nfolder: %s\nlog: %s\n", output.ok() ? "taken" : output.refusal.c_str(),
          found.ok() ? "taken" : found.refusal.c_str(), log.ok() ? "taken" : log.refusal.c_str());
    });

    ASSERT_EQ(run.exit_code, 0) << run.standard_error;
    EXPECT_EQ(run.standard_output,
              row.taken ? "output: taken\nfolder: taken\nlog: taken\n"
                        : "output: others may write to it\nfolder: others may write to it\n"
                          "log: proj: others may write to it\n");
    EXPECT_EQ(fs::exists(proj / "logs" / "scan.log"), row.taken);
  }
}

}  // namespace
}  // namespace platform

// The folder a user names for a program's output, or a log file's name, by
// a path of several parts, in places other users may share: a link is
// followed only where only root or the user could have made it, missing
// parts are made owner-only, and the output folder is taken only when it is
// ours alone, even where the folders on the way would be taken as found.
// A folder its group may write to counts as closed only for the user's
// private group. Files are written whole, never into a named pipe, and
// through a link at their own name only as through one on the way.
#include "platform/owned_place.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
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

// A link of our own at the name, in a folder no one else may add names to,
// is followed: the file it names is replaced whole and the link stays.
TEST(WriteOwnFileTest, ReplacesTheFileOurOwnLinkNames) {
  const TempFolder base("owned_place_");
  ASSERT_TRUE(base.made());
  ASSERT_EQ(::mkdir((base / "pictures").c_str(), 0700), 0);
  std::ofstream(base / "pictures" / "bg.jpg") << "an earlier picture, longer than the new one";
  fs::create_symlink("pictures/bg.jpg", base / "bg.jpg");
  const FileDescriptor folder(::open(base.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

  ASSERT_EQ(WriteOwnFile(folder.get(), "bg.jpg", std::vector<uint8_t>{'J', 'P'}, 0600), "");

  EXPECT_EQ(TextOf(base / "pictures" / "bg.jpg"), "JP");
  EXPECT_TRUE(fs::is_symlink(base / "bg.jpg"));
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

// ---- A link at the file's own name -------------------------------------------------

// Every name below `folder` with what it is: a link's target, a file's
// contents, so that anything made, written or swapped there shows. Named
// pipes are listed, never opened.
std::vector<std::string> ContentsOf(const fs::path& folder) {
  std::vector<std::string> listing;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string line = entry.path().lexically_relative(folder).string();
    const fs::file_status status = entry.symlink_status();
    if (fs::is_symlink(status)) line += " -> " + fs::read_symlink(entry.path()).string();
    if (fs::is_regular_file(status)) line += " = " + TextOf(entry.path());
    listing.push_back(line);
  }
  std::sort(listing.begin(), listing.end());
  return listing;
}

// Log rotation leaves a log's name a link of the user's own to the day's
// file (current.log -> logs/2026.log), and an administrator links a log's
// name in root's folder to a file on another disk. A link at the file's
// own name is judged as one on the way is: followed only where it stands
// in a folder no one but root or the user may add names to and is theirs,
// its target walked by the same rule (40 links in all), a missing file at
// the target made but no folder on the way to it. What the target names
// must be a regular file of the user's, and is never waited on.
//
// Each row runs as a second user, in a child, in a tree of that user's. The
// tree holds the user's own folder "home" with its logs (an earlier day's
// file, a named pipe, another user's file, a file with a second name),
// root's folder "var" as /var/log is, a folder "sticky" all may add names
// to as /tmp is, and a folder "grp" of the user's that another group may
// write to. Written: only the target, appended to. Refused: nothing in the
// tree changes.
TEST(OwnedPlaceLinkTest, ALinkAtTheFileIsFollowedOnlyWhereOnlyItsOwnerCouldHaveMadeIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second user and links of others need root";
  ScratchAccount account("kitlnk");
  if (!account.made()) GTEST_SKIP() << "useradd could not make a scratch account";
  const uid_t user = account.user();
  const gid_t group = account.group();
  enum class By { kUser, kRoot, kOther };
  struct Link {
    std::string name;
    std::string target;  // "TREE" stands for the tree's own path
    By by = By::kUser;
  };
  struct Row {
    const char* why;
    std::vector<Link> links;
    int chain = 0;        // links home/chain1 -> chain2 ... -> chainN -> logs/2026.log
    std::string name;     // the file asked for, under the tree
    const char* landed;   // where the entry is written, or null when refused
    const char* refusal;  // "TREE" stands for the tree
  };
  const char* const kEarlier = "an earlier day's entry\n";
  const Row rows[] = {
      {"log rotation's link of the user's own, to a relative target",
       {{"home/current.log", "logs/2026.log"}},
       0,
       "home/current.log",
       "home/logs/2026.log",
       nullptr},
      {"the user's own link to an absolute target",
       {{"home/current.log", "TREE/home/logs/2026.log"}},
       0,
       "home/current.log",
       "home/logs/2026.log",
       nullptr},
      {"root's link in root's folder, as /var/log/app.log to another disk",
       {{"var/app.log", "../home/logs/2026.log", By::kRoot}},
       0,
       "var/app.log",
       "home/logs/2026.log",
       nullptr},
      {"a link to a link of the user's own",
       {{"home/current.log", "today.log"}, {"home/today.log", "logs/2026.log"}},
       0,
       "home/current.log",
       "home/logs/2026.log",
       nullptr},
      {"40 links in a row", {}, 40, "home/chain1", "home/logs/2026.log", nullptr},
      {"rotation's link made before the new day's file: the file is made",
       {{"home/current.log", "logs/2027.log"}},
       0,
       "home/current.log",
       "home/logs/2027.log",
       nullptr},
      {"another user's link at the name",
       {{"home/current.log", "logs/2026.log", By::kOther}},
       0,
       "home/current.log",
       nullptr,
       "a link"},
      {"the user's link in a sticky folder all may add names to",
       {{"sticky/current.log", "../home/logs/2026.log"}},
       0,
       "sticky/current.log",
       nullptr,
       "a link"},
      {"root's link in a sticky folder all may add names to",
       {{"sticky/current.log", "../home/logs/2026.log", By::kRoot}},
       0,
       "sticky/current.log",
       nullptr,
       "a link"},
      {"the user's link in a folder another group may write to",
       {{"grp/current.log", "../home/logs/2026.log"}},
       0,
       "grp/current.log",
       nullptr,
       "a link"},
      {"another user's dangling link: nothing is made",
       {{"home/current.log", "logs/2027.log", By::kOther}},
       0,
       "home/current.log",
       nullptr,
       "a link"},
      {"a dangling link where all may add names: nothing is made",
       {{"sticky/current.log", "../home/logs/2027.log"}},
       0,
       "sticky/current.log",
       nullptr,
       "a link"},
      {"a link to a named pipe",
       {{"home/current.log", "logs/pipe"}},
       0,
       "home/current.log",
       nullptr,
       "home/logs/pipe: not a regular file"},
      {"a link to a folder",
       {{"home/current.log", "logs"}},
       0,
       "home/current.log",
       nullptr,
       "home/logs: not a regular file"},
      {"a link to another user's file",
       {{"home/current.log", "logs/theirs.log"}},
       0,
       "home/current.log",
       nullptr,
       "home/logs/theirs.log: another user's file"},
      {"a link to a file with a second name",
       {{"home/current.log", "logs/twice.log"}},
       0,
       "home/current.log",
       nullptr,
       "home/logs/twice.log: a file with other names"},
      {"a link into a missing folder: no folder is made",
       {{"home/current.log", "gone/2026.log"}},
       0,
       "home/current.log",
       nullptr,
       "home/gone: No such file or directory"},
      {"a target through a link planted where all may add names",
       {{"home/current.log", "../sticky/way/2026.log"}, {"sticky/way", "../home/logs"}},
       0,
       "home/current.log",
       nullptr,
       "home/../sticky/way: a link"},
      {"a link to itself",
       {{"home/loop.log", "loop.log"}},
       0,
       "home/loop.log",
       nullptr,
       "home/loop.log: too many links"},
      {"41 links in a row", {}, 41, "home/chain1", nullptr, "home/chain41: too many links"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const TempFolder scratch("owned_place_tree_");
    ASSERT_TRUE(scratch.made());
    const fs::path tree = scratch.path();
    // The tree is the user's own, closed to others, in the temporary folder.
    ASSERT_EQ(::chown(tree.c_str(), user, group), 0);
    ASSERT_EQ(::chmod(tree.c_str(), 0755), 0);
    ASSERT_TRUE(Build(tree,
                      {{"home", 0700, user, group},
                       {"home/logs", 0700, user, group},
                       {"var", 0755},
                       {"sticky", 01777},
                       {"grp", 0775, user, kOtherGroup}},
                      {}));
    const fs::path logs = tree / "home" / "logs";
    std::ofstream(logs / "2026.log") << kEarlier;
    std::ofstream(logs / "theirs.log") << "their lines\n";
    std::ofstream(logs / "twice.log") << kEarlier;
    ASSERT_EQ(::mkfifo((logs / "pipe").c_str(), 0600), 0);
    for (const char* file : {"2026.log", "twice.log", "pipe"}) {
      ASSERT_EQ(::chown((logs / file).c_str(), user, group), 0);
    }
    ASSERT_EQ(::chown((logs / "theirs.log").c_str(), kOtherUser, kOtherGroup), 0);
    ASSERT_EQ(::chmod((logs / "theirs.log").c_str(), 0666), 0);
    ASSERT_EQ(::link((logs / "twice.log").c_str(), (tree / "home" / "twice.log").c_str()), 0);
    std::vector<Link> links = row.links;
    for (int i = 1; i <= row.chain; ++i) {
      links.push_back({"home/chain" + std::to_string(i),
                       i == row.chain ? "logs/2026.log" : "chain" + std::to_string(i + 1)});
    }
    for (const Link& link : links) {
      const fs::path path = tree / link.name;
      ASSERT_EQ(::symlink(InTree(link.target, tree).c_str(), path.c_str()), 0) << link.name;
      const uid_t owner = link.by == By::kUser ? user : link.by == By::kOther ? kOtherUser : 0;
      const gid_t owner_group = link.by == By::kUser    ? group
                                : link.by == By::kOther ? kOtherGroup
                                                        : 0;
      ASSERT_EQ(::lchown(path.c_str(), owner, owner_group), 0);
    }
    const std::vector<std::string> before = ContentsOf(tree);
    const FileDescriptor at(::open(tree.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(at.valid());

    const ForkedRun run = RunForked([&] {
      if (!account.BecomeInChild()) ::_exit(5);
      const OwnedOpen opened = OpenOwnFileAtPath(at.get(), row.name, OwnFileWrite::kAppend, 0600);
      if (!opened.ok()) {
        std::printf("%s", opened.refusal.c_str());
        return;
      }
      constexpr char kEntry[] = "the new entry\n";
      if (::write(opened.descriptor.get(), kEntry, sizeof kEntry - 1) != sizeof kEntry - 1) {
        ::_exit(6);
      }
      std::printf("written");
    });

    ASSERT_TRUE(run.ended) << "the open waited";
    ASSERT_EQ(run.exit_code, 0) << run.standard_error;
    if (row.landed == nullptr) {
      EXPECT_EQ(run.standard_output, InTree(row.refusal, tree));
      EXPECT_EQ(ContentsOf(tree), before) << "made or written through a refused link";
      continue;
    }
    EXPECT_EQ(run.standard_output, "written");
    // Only the target changed: appended to, or made.
    std::vector<std::string> expected;
    const std::string landed = row.landed;
    bool found = false;
    for (const std::string& line : before) {
      if (line.starts_with(landed + " = ")) {
        expected.push_back(line + "the new entry\n");
        found = true;
      } else {
        expected.push_back(line);
      }
    }
    if (!found) expected.push_back(landed + " = the new entry\n");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ContentsOf(tree), expected);
    struct stat made {};
    ASSERT_EQ(::lstat((tree / landed).c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, user) << "a file not of the user's";
  }
}

// In a folder all may add names to (not sticky, so a name there may be
// moved by anyone), a second user swaps what stands at the name as fast as
// it can: our own link to a file of ours, moved in and out again, its own
// link to that file, and a file of its own. The name is opened again and
// again meanwhile: whatever the open meets first and whatever it finds when
// it looks at a link again, nothing reaches the file the links name.
TEST(OwnedPlaceLinkTest, ANameSwappedUnderTheOpenLandsNothingWhereALinkPoints) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root";
  ScratchAccount account("kitswp");
  if (!account.made()) GTEST_SKIP() << "useradd could not make a scratch account";
  const TempFolder base("owned_place_swap_");
  const TempFolder victim("owned_place_victim_");
  ASSERT_TRUE(base.made() && victim.made());
  ASSERT_EQ(::chmod(base.path().c_str(), 0777), 0);
  const fs::path kept = victim / "private.txt";
  std::ofstream(kept) << "the victim's lines\n";
  fs::create_symlink(kept, base / "ours.lnk");
  const FileDescriptor at(::open(base.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(at.valid());

  const pid_t swapper = ::fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    if (!account.BecomeInChild() || ::chdir(base.path().c_str()) != 0) ::_exit(5);
    for (;;) {
      (void)::rename("ours.lnk", "current.log");
      (void)::rename("current.log", "ours.lnk");
      (void)::symlink(kept.c_str(), "link.tmp");
      (void)::rename("link.tmp", "current.log");
      const int file = ::open("file.tmp", O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
      if (file >= 0) ::close(file);
      (void)::rename("file.tmp", "current.log");
    }
  }
  // Opened once the second user is at work.
  struct stat found {};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((::lstat((base / "current.log").c_str(), &found) != 0 || found.st_uid != account.user()) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const bool swapping = found.st_uid == account.user();
  for (int i = 0; swapping && i < 3000; ++i) {
    const OwnedOpen opened =
        OpenOwnFileAtPath(at.get(), "current.log", OwnFileWrite::kAppend, 0600);
    // Only a file of ours made at the name while it stood empty is taken.
    if (opened.ok()) {
      EXPECT_EQ(::write(opened.descriptor.get(), "swapped\n", 8), 8);
    }
  }
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);

  ASSERT_TRUE(swapping) << "the second user swapped nothing";
  EXPECT_EQ(TextOf(kept), "the victim's lines\n");
}

}  // namespace
}  // namespace platform

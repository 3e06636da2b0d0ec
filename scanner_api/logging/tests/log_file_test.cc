// The log file of modes 2-7 lies in the working folder, a place other users
// may share. What is found there under its name is written only when it is
// a regular file of ours: a link another user could have made is not
// followed (the entries would go into whatever file it names), a named pipe
// is never waited on (the parameter call would hang), another user's file
// is left alone. The mode's other targets still log, and the reason the
// file is not written is said once. The same holds for the folders of the
// name ("logs/scan.log"): missing ones are made private to the user, a link
// at one of them, as at the name, is followed only where only the user or
// root could have made it, and one found where others may write must be the
// user's own, closed to others.
//
// Each run of the kit's logging happens in a child process of its own: a
// hang there shows as a failure here instead of holding the test, and the
// log configuration a run sets stays in its child.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/logging.h"
#include "platform/testing/forked_run.h"
#include "platform/testing/scratch_account.h"
#include "scanner_api/logging/log_configuration.h"
#include "scanner_api/logging/tests/scratch_folder.h"

namespace scanner_api {
namespace {

using testing::ScratchWorkingFolder;

constexpr uid_t kOtherUser = 65534;  // nobody
constexpr gid_t kOtherGroup = 65534;
constexpr const char* kPrivateText = "private lines of the victim\n";

std::string TextOf(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Every name below `folder` with the contents of its files and the targets
// of its links (never followed), so that a run that made, wrote or swapped
// anything there shows.
std::set<std::string> ListingOf(const std::filesystem::path& folder) {
  std::set<std::string> listing;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    std::string line = entry.path().lexically_relative(folder).string();
    const std::filesystem::file_status status = entry.symlink_status();
    if (std::filesystem::is_symlink(status)) {
      line += " -> " + std::filesystem::read_symlink(entry.path()).string();
    }
    if (std::filesystem::is_regular_file(status)) line += " = " + TextOf(entry.path());
    listing.insert(line);
  }
  return listing;
}

// In the child: the mode, then two entries, as a program using the scanner
// API would.
void LogTwoEntries(int mode, const char* file_name) {
  if (file_name != nullptr && SetLogFileName(file_name) != 0) ::_exit(3);
  if (ApplyLogMode(mode) != 0) ::_exit(4);
  KIT_LOG(platform::Logger::kBusiness, platform::LogLevel::kInfo, "QVS_Init() successful");
  KIT_LOG(platform::Logger::kBusiness, platform::LogLevel::kError, "QVS_Capture() QVS_ERROR");
}

// What a user planted at the log file's name, and the victim file a link
// there points at (outside the shared folder).
enum class Plant { kLinkToVictim, kNamedPipe, kOtherUsersFile };

void PlantAt(const std::filesystem::path& name, Plant plant, const std::filesystem::path& victim) {
  switch (plant) {
    case Plant::kLinkToVictim:
      std::filesystem::create_symlink(victim, name);
      break;
    case Plant::kNamedPipe:
      if (::mkfifo(name.c_str(), 0666) != 0) std::perror("mkfifo");
      ::chmod(name.c_str(), 0666);
      break;
    case Plant::kOtherUsersFile:
      std::ofstream(name) << kPrivateText;
      ::chmod(name.c_str(), 0666);
      break;
  }
}

class LogFileInSharedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(victim_) << kPrivateText;
    ::chmod(victim_.c_str(), 0600);
  }

  // Each row of a table of folder names starts afresh: nothing left by the
  // row before, and the working folder open to `rights`.
  void StartRow(mode_t rights) {
    for (const char* top : {"logs", "dirlink", "abs", "real", "worklink", "var", "run", "proj"}) {
      std::filesystem::remove_all(top);
    }
    ASSERT_EQ(::chmod(shared_.path().c_str(), rights), 0);
  }

  ScratchWorkingFolder victim_folder_;
  const std::filesystem::path victim_ = victim_folder_.path() / "private.txt";
  ScratchWorkingFolder shared_;  // the working folder of each run
};

// Planted under the default name or the one parameter 404 sets: nothing
// reaches the planted thing or what it names, the call returns, the entries
// reach standard output and the reason is given once.
TEST_F(LogFileInSharedFolderTest, WhatIsPlantedAtTheNameIsNotWrittenThrough) {
  struct Row {
    const char* why;
    Plant plant;
    const char* file_name;  // null: the default name
    const char* refusal;
  };
  // The working folder is shared as the temporary folder is: anyone may add
  // names to it, so a link there may be another user's.
  ASSERT_EQ(::chmod(shared_.path().c_str(), 01777), 0);
  const Row rows[] = {
      {"a link to a private file", Plant::kLinkToVictim, nullptr, "a link"},
      {"a link under the set name", Plant::kLinkToVictim, "scanner.log", "a link"},
      {"a named pipe", Plant::kNamedPipe, nullptr, "not a regular file"},
      {"a named pipe under the set name", Plant::kNamedPipe, "scanner.log", "not a regular file"},
      {"another user's file", Plant::kOtherUsersFile, nullptr, "another user's file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const std::string name = row.file_name ? row.file_name : kDefaultLogFileName;
    std::filesystem::remove(name);
    PlantAt(name, row.plant, victim_);
    if (row.plant == Plant::kOtherUsersFile) {
      if (::geteuid() != 0) {
        std::printf("[ skipped row ] %s: giving a file away needs root\n", row.why);
        continue;
      }
      ASSERT_EQ(::chown(name.c_str(), kOtherUser, kOtherGroup), 0);
    }

    const platform::ForkedRun run = platform::RunForked([&] { LogTwoEntries(3, row.file_name); });

    ASSERT_TRUE(run.ended) << "the log mode waited on " << name;
    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    EXPECT_EQ(TextOf(victim_), kPrivateText) << "written through the link";
    if (row.plant == Plant::kOtherUsersFile) {
      EXPECT_EQ(TextOf(name), kPrivateText) << "another user's file was written";
    }
    EXPECT_EQ(CountOf(run.standard_output, "QVS_Init() successful"), 1u) << run.standard_output;
    EXPECT_EQ(CountOf(run.standard_output, "QVS_Capture() QVS_ERROR"), 1u);
    EXPECT_EQ(CountOf(run.standard_output, "log file " + name + " not written: " + row.refusal), 1u)
        << run.standard_output;
  }
}

// Mode 2 writes the file alone: with the file refused there is no other
// target, and the reason goes to the debugger output (standard error).
TEST_F(LogFileInSharedFolderTest, ModeWithTheFileAloneSaysWhyOnTheDebuggerOutput) {
  PlantAt(kDefaultLogFileName, Plant::kNamedPipe, victim_);
  const platform::ForkedRun run = platform::RunForked([] { LogTwoEntries(2, nullptr); });
  ASSERT_TRUE(run.ended) << "the log mode waited on the named pipe";
  EXPECT_EQ(run.standard_output.find("QVS_Init()"), std::string::npos);
  EXPECT_EQ(CountOf(run.standard_error, "log file myeasylog.log not written: not a regular file"),
            1u)
      << run.standard_error;
}

// A file of ours at the name is the log: appended to, never truncated.
TEST_F(LogFileInSharedFolderTest, OurOwnFileIsAppendedTo) {
  std::ofstream(kDefaultLogFileName) << "earlier entry\n";
  const platform::ForkedRun run = platform::RunForked([] { LogTwoEntries(2, nullptr); });
  ASSERT_TRUE(run.ended);
  const std::string log = TextOf(kDefaultLogFileName);
  EXPECT_EQ(log.rfind("earlier entry\n", 0), 0u) << log;
  EXPECT_EQ(CountOf(log, "QVS_Init() successful"), 1u) << log;
  EXPECT_EQ(CountOf(log, "QVS_Capture() QVS_ERROR"), 1u) << log;
  EXPECT_EQ(run.standard_error.find("not written"), std::string::npos) << run.standard_error;
}

// A second user, in a child running as that user, plants each thing in a
// folder both may write to; the kit, run by the first user, writes through
// none of them.
TEST_F(LogFileInSharedFolderTest, ASecondUsersPlantsAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root";
  ::chmod(shared_.path().c_str(), 0777);  // writable by all, without the sticky bit
  for (const Plant plant : {Plant::kLinkToVictim, Plant::kNamedPipe, Plant::kOtherUsersFile}) {
    SCOPED_TRACE(static_cast<int>(plant));
    std::filesystem::remove(kDefaultLogFileName);
    const platform::ForkedRun planted = platform::RunForked([&] {
      if (::setgid(kOtherGroup) != 0 || ::setuid(kOtherUser) != 0) ::_exit(5);
      PlantAt(kDefaultLogFileName, plant, victim_);
    });
    ASSERT_EQ(planted.exit_code, 0) << planted.standard_error;
    struct stat info {};
    ASSERT_EQ(::lstat(kDefaultLogFileName, &info), 0) << "nothing planted";
    ASSERT_EQ(info.st_uid, kOtherUser);

    const platform::ForkedRun run = platform::RunForked([] { LogTwoEntries(7, nullptr); });

    ASSERT_TRUE(run.ended) << "the log mode waited on the second user's pipe";
    EXPECT_EQ(TextOf(victim_), kPrivateText);
    if (plant == Plant::kOtherUsersFile) {
      EXPECT_EQ(TextOf(kDefaultLogFileName), kPrivateText);
    }
    EXPECT_EQ(CountOf(run.standard_output, "QVS_Init() successful"), 1u) << run.standard_output;
    EXPECT_EQ(CountOf(run.standard_output, "log file myeasylog.log not written"), 1u)
        << run.standard_output;
  }
}

// Folders of the name that are missing are made, private to the user, and
// the log is written in them: from a private working folder or one all may
// write to, and along an absolute name through the system's temporary
// folder. A folder found in a place only the user (or the system) may write
// to is used as it is, whoever owns it, as the system's own folders are.
TEST_F(LogFileInSharedFolderTest, MissingFoldersOfTheNameAreMadePrivate) {
  const std::string absolute = (shared_.path() / "abs").string();
  struct Row {
    const char* why;
    mode_t working_folder_rights;
    const char* found;  // a folder (0775) there before the run, or null
    uid_t found_owner;
    std::string file_name;
    std::vector<std::string> made;  // the folders the run makes
  };
  const uid_t us = ::geteuid();
  const Row rows[] = {
      {"one folder", 0700, nullptr, us, "logs/scan.log", {"logs"}},
      {"several folders",
       0700,
       nullptr,
       us,
       "logs/day/one/scan.log",
       {"logs", "logs/day", "logs/day/one"}},
      {"in a working folder all may write to", 0777, nullptr, us, "logs/scan.log", {"logs"}},
      {"below a folder of ours", 0700, "logs", us, "logs/day/scan.log", {"logs/day"}},
      {"below another user's folder in a place only we may write to",
       0700,
       "logs",
       kOtherUser,
       "logs/day/scan.log",
       {"logs/day"}},
      {"along an absolute name",
       0700,
       nullptr,
       us,
       absolute + "/logs/scan.log",
       {absolute, absolute + "/logs"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ASSERT_NO_FATAL_FAILURE(StartRow(row.working_folder_rights));
    if (row.found != nullptr) {
      ASSERT_EQ(::mkdir(row.found, 0775), 0);
      ASSERT_EQ(::chmod(row.found, 0775), 0);
      if (row.found_owner != us) {
        if (us != 0) {
          std::printf("[ skipped row ] %s: giving a folder away needs root\n", row.why);
          continue;
        }
        ASSERT_EQ(::chown(row.found, row.found_owner, kOtherGroup), 0);
      }
    }

    const platform::ForkedRun run =
        platform::RunForked([&] { LogTwoEntries(2, row.file_name.c_str()); });

    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    EXPECT_EQ(run.standard_error.find("not written"), std::string::npos) << run.standard_error;
    const std::string log = TextOf(row.file_name);
    EXPECT_EQ(CountOf(log, "QVS_Init() successful"), 1u) << log;
    EXPECT_EQ(CountOf(log, "QVS_Capture() QVS_ERROR"), 1u) << log;
    for (const std::string& folder : row.made) {
      struct stat info {};
      ASSERT_EQ(::lstat(folder.c_str(), &info), 0) << folder << " not made";
      EXPECT_TRUE(S_ISDIR(info.st_mode)) << folder;
      EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
      EXPECT_EQ(info.st_uid, us) << folder;
    }
    if (row.found != nullptr) {
      struct stat info {};
      ASSERT_EQ(::lstat(row.found, &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0775u) << "the folder found was changed";
      EXPECT_EQ(info.st_uid, row.found_owner) << "the folder found was changed";
    }
  }
}

// What stands at a folder of the name is gone through only when it is a
// folder: a link there (to a folder, or dangling) is not followed where
// others may add names, a file is no folder, and a folder in a place others
// may write to must be closed to them. Nothing is made or written where a link
// points; the entries reach standard output and the reason, naming the
// folder, is given once.
TEST_F(LogFileInSharedFolderTest, WhatStandsAtAFolderOfTheNameIsNotGoneThrough) {
  enum class Stand { kLinkToVictimFolder, kDanglingLink, kFile, kFolderOpenToAll };
  const std::filesystem::path victim_folder = victim_folder_.path();
  const std::filesystem::path dangling_target = victim_folder / "made-through-the-link";
  const std::string absolute = (shared_.path() / "logs" / "dirlink").string();
  struct Row {
    const char* why;
    mode_t working_folder_rights;
    const char* our_folder;  // a folder of ours made first (rights below), or null
    const char* part;        // where the thing stands
    Stand stand;
    std::string file_name;
    std::string refusal;
    mode_t our_folder_rights = 0700;
  };
  // A link is planted where others may add names: in a place closed to
  // them only the user or root could have put it, and it is followed.
  const Row rows[] = {
      {"a link in a sticky working folder all may write to", 01777, nullptr, "dirlink",
       Stand::kLinkToVictimFolder, "dirlink/x.log", "dirlink: a link"},
      {"a link in a working folder all may write to", 0777, nullptr, "dirlink",
       Stand::kLinkToVictimFolder, "dirlink/x.log", "dirlink: a link"},
      {"a link deeper in the name", 0700, "logs", "logs/dirlink", Stand::kLinkToVictimFolder,
       "logs/dirlink/x.log", "logs/dirlink: a link", 01777},
      {"a dangling link", 0777, nullptr, "dirlink", Stand::kDanglingLink, "dirlink/x.log",
       "dirlink: a link"},
      {"a link in an absolute name", 0700, "logs", "logs/dirlink", Stand::kLinkToVictimFolder,
       absolute + "/x.log", absolute + ": a link", 01777},
      {"a file", 0777, nullptr, "logs", Stand::kFile, "logs/x.log", "logs: not a folder"},
      {"a folder of ours others may write to", 0777, nullptr, "logs", Stand::kFolderOpenToAll,
       "logs/x.log", "logs: others may write to it"},
  };
  const std::set<std::string> victim_listing = ListingOf(victim_folder);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ASSERT_NO_FATAL_FAILURE(StartRow(row.working_folder_rights));
    if (row.our_folder != nullptr) {
      ASSERT_EQ(::mkdir(row.our_folder, 0700), 0);
      ASSERT_EQ(::chmod(row.our_folder, row.our_folder_rights), 0);
    }
    switch (row.stand) {
      case Stand::kLinkToVictimFolder:
        std::filesystem::create_directory_symlink(victim_folder, row.part);
        break;
      case Stand::kDanglingLink:
        std::filesystem::create_directory_symlink(dangling_target, row.part);
        break;
      case Stand::kFile:
        std::ofstream(row.part) << kPrivateText;
        break;
      case Stand::kFolderOpenToAll:
        ASSERT_EQ(::mkdir(row.part, 0777), 0);
        ASSERT_EQ(::chmod(row.part, 0777), 0);
        break;
    }

    const platform::ForkedRun run =
        platform::RunForked([&] { LogTwoEntries(3, row.file_name.c_str()); });

    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    EXPECT_EQ(ListingOf(victim_folder), victim_listing) << "written through the link";
    EXPECT_FALSE(std::filesystem::exists(dangling_target)) << "made through the link";
    if (row.stand == Stand::kFolderOpenToAll) {
      EXPECT_TRUE(std::filesystem::is_empty(row.part)) << "written into a folder all may write to";
    }
    EXPECT_EQ(CountOf(run.standard_output, "QVS_Init() successful"), 1u) << run.standard_output;
    EXPECT_EQ(CountOf(run.standard_output, "QVS_Capture() QVS_ERROR"), 1u);
    EXPECT_EQ(
        CountOf(run.standard_output, "log file " + row.file_name + " not written: " + row.refusal),
        1u)
        << run.standard_output;
  }
}

// Names through a link only the user or root could have made (it stands
// in a folder closed to others and is theirs), and through folders made
// with umask 002 on a system where each user has a private group, are
// written as they were before links and group-writable folders were
// refused: the entries reach the file at the link's target.
TEST_F(LogFileInSharedFolderTest, NamesThroughTheUsersOwnLinksAndPrivateGroupFoldersAreWritten) {
  const std::string absolute = (shared_.path() / "abs").string();
  struct Row {
    const char* why;
    std::vector<std::pair<std::string, mode_t>> folders;  // made in this order
    std::vector<std::pair<std::string, std::string>> links;
    std::string file_name;
    std::string landed;
    bool group_of_root = false;  // the folders' group must be root's own: needs root
  };
  const Row rows[] = {
      {"the user's own ~/worklink -> ~/real",
       {{"real", 0700}},
       {{"worklink", "real"}},
       "worklink/x.log",
       "real/x.log"},
      {"an absolute name through a linked home",
       {{"abs", 0755}, {"abs/real", 0700}},
       {{"abs/home", absolute + "/real"}},
       absolute + "/home/logs/scan.log",
       "abs/real/logs/scan.log"},
      {"a link up a level, as /var/run -> ../run",
       {{"var", 0755}, {"run", 0755}},
       {{"var/run", "../run"}},
       "var/run/x.log",
       "run/x.log"},
      {"mkdir -p proj/logs with umask 002",
       {{"proj", 0775}, {"proj/logs", 0775}},
       {},
       "proj/logs/scan.log",
       "proj/logs/scan.log",
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    if (row.group_of_root && ::geteuid() != 0) {
      std::printf("[ skipped row ] %s: the group must be the user's own: needs root\n", row.why);
      continue;
    }
    ASSERT_NO_FATAL_FAILURE(StartRow(0700));
    for (const auto& [folder, rights] : row.folders) {
      ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
      ASSERT_EQ(::chmod(folder.c_str(), rights), 0);
    }
    for (const auto& [link, target] : row.links) {
      ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    }

    const platform::ForkedRun run =
        platform::RunForked([&] { LogTwoEntries(3, row.file_name.c_str()); });

    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    EXPECT_EQ(CountOf(run.standard_output, "not written"), 0u) << run.standard_output;
    const std::string log = TextOf(row.landed);
    EXPECT_EQ(CountOf(log, "QVS_Init() successful"), 1u) << log;
    EXPECT_EQ(CountOf(log, "QVS_Capture() QVS_ERROR"), 1u) << log;
  }
}

// A second user, in a child running as that user, puts a folder of their
// own or a link at the name's folder in a working folder both may write to;
// the kit, run by the first user, neither writes into the folder nor goes
// through the link.
TEST_F(LogFileInSharedFolderTest, ASecondUsersFolderOfTheNameIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root";
  enum class Stand { kFolderOpenToAll, kFolderClosedToOthers, kLinkToVictimFolder };
  struct Row {
    const char* why;
    Stand stand;
    const char* refusal;
  };
  const Row rows[] = {
      {"their folder open to all", Stand::kFolderOpenToAll, "logs: another user's folder"},
      {"their folder closed to others", Stand::kFolderClosedToOthers,
       "logs: another user's folder"},
      {"their link to a folder", Stand::kLinkToVictimFolder, "logs: a link"},
  };
  const std::set<std::string> victim_listing = ListingOf(victim_folder_.path());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ASSERT_NO_FATAL_FAILURE(StartRow(0777));  // writable by all, without the sticky bit
    const platform::ForkedRun planted = platform::RunForked([&] {
      if (::setgid(kOtherGroup) != 0 || ::setuid(kOtherUser) != 0) ::_exit(5);
      switch (row.stand) {
        case Stand::kFolderOpenToAll:
          if (::mkdir("logs", 0777) != 0 || ::chmod("logs", 0777) != 0) ::_exit(6);
          break;
        case Stand::kFolderClosedToOthers:
          if (::mkdir("logs", 0755) != 0 || ::chmod("logs", 0755) != 0) ::_exit(6);
          break;
        case Stand::kLinkToVictimFolder:
          if (::symlink(victim_folder_.path().c_str(), "logs") != 0) ::_exit(6);
          break;
      }
    });
    ASSERT_EQ(planted.exit_code, 0) << planted.standard_error;
    struct stat info {};
    ASSERT_EQ(::lstat("logs", &info), 0) << "nothing planted";
    ASSERT_EQ(info.st_uid, kOtherUser);

    const platform::ForkedRun run = platform::RunForked([] { LogTwoEntries(7, "logs/scan.log"); });

    ASSERT_TRUE(run.ended);
    EXPECT_EQ(ListingOf(victim_folder_.path()), victim_listing) << "written through the link";
    if (row.stand != Stand::kLinkToVictimFolder) {
      EXPECT_FALSE(std::filesystem::exists("logs/scan.log")) << "written into their folder";
    }
    EXPECT_EQ(CountOf(run.standard_output, "QVS_Init() successful"), 1u) << run.standard_output;
    EXPECT_EQ(CountOf(run.standard_output,
                      std::string("log file logs/scan.log not written: ") + row.refusal),
              1u)
        << run.standard_output;
  }
}

// Log rotation leaves the log's name a link of the user's own to the day's
// file (current.log -> logs/2026.log), and an administrator links a log's
// name in root's folder to a file on another disk: where only its owner
// could have made it, such a link is followed and the entries are appended
// to its target (made when it is missing). A link another user could have
// made, or one that leads to no regular file of the user's, is not, the
// mode's other targets still log, and the reason is given once. Each row
// runs as a second user whose working folder this is.
TEST_F(LogFileInSharedFolderTest, TheUsersOwnLinkAtTheNameIsFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root";
  platform::ScratchAccount account("kitlog");
  if (!account.made()) GTEST_SKIP() << "useradd could not make a scratch account";
  const std::string absolute = (shared_.path() / "logs" / "2026.log").string();
  enum class By { kUser, kRoot, kOther };
  struct Row {
    const char* why;
    mode_t working_folder_rights;
    const char* file_name;  // null: the default name
    const char* link;       // where the link stands
    std::string target;
    By by;
    const char* landed;  // where the entries go, or null when refused
    std::string refusal;
  };
  const Row rows[] = {
      {"rotation's link to a relative target", 0700, "current.log", "current.log", "logs/2026.log",
       By::kUser, "logs/2026.log", ""},
      {"the user's link to an absolute target", 0700, "current.log", "current.log", absolute,
       By::kUser, "logs/2026.log", ""},
      {"the default name linked", 0700, nullptr, kDefaultLogFileName, "logs/2026.log", By::kUser,
       "logs/2026.log", ""},
      {"root's link in root's folder, as /var/log/app.log", 0700, "var/app.log", "var/app.log",
       "../logs/2026.log", By::kRoot, "logs/2026.log", ""},
      {"rotation's link made before the new day's file", 0700, "current.log", "current.log",
       "logs/2027.log", By::kUser, "logs/2027.log", ""},
      {"another user's link", 0700, "current.log", "current.log", "logs/2026.log", By::kOther,
       nullptr, "a link"},
      {"the user's link in a working folder all may add names to", 01777, "current.log",
       "current.log", "logs/2026.log", By::kUser, nullptr, "a link"},
      {"a link to a named pipe", 0700, "current.log", "current.log", "logs/pipe", By::kUser,
       nullptr, "logs/pipe: not a regular file"},
      {"a link to itself", 0700, "current.log", "current.log", "current.log", By::kUser, nullptr,
       "current.log: too many links"},
  };
  const uid_t user = account.user();
  const gid_t group = account.group();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    for (const auto& entry : std::filesystem::directory_iterator(shared_.path())) {
      std::filesystem::remove_all(entry.path());
    }
    ASSERT_EQ(::chown(shared_.path().c_str(), user, group), 0);
    ASSERT_EQ(::chmod(shared_.path().c_str(), row.working_folder_rights), 0);
    ASSERT_EQ(::mkdir("logs", 0700), 0);
    std::ofstream("logs/2026.log") << "earlier entry\n";
    ASSERT_EQ(::mkfifo("logs/pipe", 0600), 0);
    for (const char* made : {"logs", "logs/2026.log", "logs/pipe"}) {
      ASSERT_EQ(::chown(made, user, group), 0);
    }
    ASSERT_EQ(::mkdir("var", 0755), 0);  // root's, closed to others
    ASSERT_EQ(::symlink(row.target.c_str(), row.link), 0);
    const uid_t owner = row.by == By::kUser ? user : row.by == By::kOther ? kOtherUser : 0;
    const gid_t owner_group = row.by == By::kUser ? group : row.by == By::kOther ? kOtherGroup : 0;
    ASSERT_EQ(::lchown(row.link, owner, owner_group), 0);
    const std::set<std::string> before = ListingOf(shared_.path());
    const std::string shown = row.file_name ? row.file_name : kDefaultLogFileName;

    const platform::ForkedRun run = platform::RunForked([&] {
      if (!account.BecomeInChild()) ::_exit(5);
      LogTwoEntries(3, row.file_name);
    });

    ASSERT_TRUE(run.ended) << "the log mode waited";
    ASSERT_EQ(run.exit_code, 0) << run.standard_error;
    EXPECT_EQ(CountOf(run.standard_output, "QVS_Init() successful"), 1u) << run.standard_output;
    EXPECT_TRUE(std::filesystem::is_symlink(row.link)) << "the link was replaced";
    if (row.landed == nullptr) {
      EXPECT_EQ(CountOf(run.standard_output, "log file " + shown + " not written: " + row.refusal),
                1u)
          << run.standard_output;
      EXPECT_EQ(ListingOf(shared_.path()), before) << "made or written through the link";
      continue;
    }
    EXPECT_EQ(CountOf(run.standard_output, "not written"), 0u) << run.standard_output;
    const std::string log = TextOf(row.landed);
    if (std::string(row.landed) == "logs/2026.log") {
      EXPECT_EQ(log.rfind("earlier entry\n", 0), 0u) << "not appended to: " << log;
    }
    EXPECT_EQ(CountOf(log, "QVS_Init() successful"), 1u) << log;
    EXPECT_EQ(CountOf(log, "QVS_Capture() QVS_ERROR"), 1u) << log;
  }
}

}  // namespace
}  // namespace scanner_api

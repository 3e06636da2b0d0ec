// Runs the fpgen tool as a child process, as the evaluation programs do.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/testing/forked_run.h"
#include "platform/testing/temp_folder.h"
#include "sim/fingerprint/ground_truth_file.h"
#include "sim/fingerprint/pgm.h"

namespace sim::fingerprint {
namespace {

namespace fs = std::filesystem;

int RunFpgen(const std::string& arguments) {
  const std::string command = std::string(FPGEN_PATH) + " " + arguments + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FpgenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::path(::testing::TempDir()) /
        ("fpgen_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_F(FpgenTest, WritesEveryImpressionWithItsGroundTruth) {
  ASSERT_EQ(RunFpgen("--out " + dir_.string() +
                     " --fingers 2 --impressions 3 --width 160 --height 192 --seed 9"),
            0);
  for (int f = 1; f <= 2; ++f) {
    for (int i = 1; i <= 3; ++i) {
      const std::string stem = std::to_string(f) + "_" + std::to_string(i);
      const auto bytes = ReadFile((dir_ / (stem + ".pgm")).string());
      ASSERT_TRUE(bytes.ok()) << stem;
      const auto image = ParsePgm(bytes.value());
      ASSERT_TRUE(image.ok()) << stem << ": " << image.error();
      EXPECT_EQ(image.value().width(), 160);
      EXPECT_EQ(image.value().height(), 192);
      const auto truth = ParseGroundTruth(Slurp(dir_ / (stem + ".txt")));
      ASSERT_TRUE(truth.ok()) << stem << ": " << truth.error();
      for (const Minutia& m : truth.value()) {
        EXPECT_LT(m.x, 160);
        EXPECT_LT(m.y, 192);
      }
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "3_1.pgm"));
  EXPECT_FALSE(fs::exists(dir_ / "1_4.pgm"));
}

TEST_F(FpgenTest, SameArgumentsWriteTheSameFiles) {
  const std::string args = " --fingers 1 --impressions 2 --width 128 --height 128 --seed 5";
  ASSERT_EQ(RunFpgen("--out " + (dir_ / "a").string() + args), 0);
  ASSERT_EQ(RunFpgen("--out " + (dir_ / "b").string() + args), 0);
  ASSERT_EQ(RunFpgen("--out " + (dir_ / "c").string() + args + "1"), 0);  // seed 51
  for (const char* name : {"1_1.pgm", "1_1.txt", "1_2.pgm", "1_2.txt"}) {
    EXPECT_EQ(Slurp(dir_ / "a" / name), Slurp(dir_ / "b" / name)) << name;
    EXPECT_FALSE(Slurp(dir_ / "a" / name).empty()) << name;
  }
  EXPECT_NE(Slurp(dir_ / "a" / "1_1.pgm"), Slurp(dir_ / "c" / "1_1.pgm")) << "other seed";
}

TEST_F(FpgenTest, PresetChangesTheImagesAndCleanIsTheDefault) {
  const std::string args = " --fingers 1 --impressions 1 --width 160 --height 192 --seed 3";
  ASSERT_EQ(RunFpgen("--out " + (dir_ / "default").string() + args), 0);
  ASSERT_EQ(RunFpgen("--out " + (dir_ / "clean").string() + args + " --preset clean"), 0);
  ASSERT_EQ(RunFpgen("--out " + (dir_ / "poor").string() + args + " --preset poor"), 0);
  EXPECT_EQ(Slurp(dir_ / "default" / "1_1.pgm"), Slurp(dir_ / "clean" / "1_1.pgm"));
  EXPECT_NE(Slurp(dir_ / "default" / "1_1.pgm"), Slurp(dir_ / "poor" / "1_1.pgm"));
  EXPECT_FALSE(Slurp(dir_ / "poor" / "1_1.pgm").empty());
}

TEST_F(FpgenTest, HelpIsNotAnError) { EXPECT_EQ(RunFpgen("--help"), 0); }

TEST_F(FpgenTest, BadArgumentsAreRefusedWithoutWritingAnything) {
  struct Case {
    std::string args;
    const char* reason;
  } cases[] = {
      {"", "no output folder"},
      {"--width 0", "zero width"},
      {"--height 100000", "huge height"},
      {"--width -5", "negative width"},
      {"--width 12x", "width with junk"},
      {"--fingers 0", "no fingers"},
      {"--impressions 0", "no impressions"},
      {"--fingers 1000000", "more fingers than the tool allows"},
      {"--variation 2", "variation beyond 1"},
      {"--class spiral", "unknown class"},
      {"--preset awful", "unknown preset"},
      {"--preset", "preset without value"},
      {"--seed", "option without value"},
      {"--colour red", "unknown option"},
  };
  for (const Case& c : cases) {
    const std::string out = c.args.empty() ? "" : "--out " + dir_.string() + " ";
    EXPECT_EQ(RunFpgen(out + c.args), 2) << c.reason;
    EXPECT_FALSE(fs::exists(dir_ / "1_1.pgm")) << c.reason;
  }
}

// ---- The output folder in a place other users share ----------------------------------

constexpr uid_t kOtherUser = 65534;  // nobody
constexpr gid_t kOtherGroup = 65534;

// fpgen with a small set into `out`, in a child process with a bound: a run
// that waits on a named pipe shows as not ended instead of holding the test.
// A relative `out` starts at `working_folder` when one is given.
platform::ForkedRun RunFpgenInto(const fs::path& out, const fs::path& working_folder = {}) {
  return platform::RunForked(
      [&] {
        if (!working_folder.empty() && ::chdir(working_folder.c_str()) != 0) ::_exit(125);
        ::execl(FPGEN_PATH, FPGEN_PATH, "--out", out.c_str(), "--fingers", "1", "--impressions",
                "1", "--width", "128", "--height", "128", "--seed", "4",
                static_cast<char*>(nullptr));
        ::_exit(126);
      },
      std::chrono::seconds(120));
}

// Every file under `folder` with its contents.
std::map<std::string, std::string> ContentsOf(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    contents[fs::relative(entry.path(), folder).string()] =
        entry.is_regular_file() ? Slurp(entry.path()) : "(folder)";
  }
  return contents;
}

// What another user planted where fpgen is told to write: the victim's
// folder and file (outside the shared place) stay as they were, nothing is
// written through the planted thing, the run ends and says what it refused.
TEST(FpgenSharedPlaceTest, WhatIsPlantedAtTheOutputIsRefusedAndTheVictimKeepsItsFiles) {
  enum class Plant {
    kLinkAtFolder,
    kLinkAtEarlierPart,
    kOpenFolderOnTheWay,
    kLinkAtFile,
    kPipeAtFile,
    kFolderOthersMayWrite,
    kOtherUsersFolder,
    kOtherUsersFile,
  };
  struct Row {
    const char* why;
    Plant plant;
    const char* out;   // under the shared place
    const char* said;  // OUT: the folder named, SHARED: the shared place
    bool needs_root;
  };
  const Row rows[] = {
      {"a link at the folder to the victim's folder", Plant::kLinkAtFolder, "place/synthetic",
       "output folder OUT refused: a link", false},
      {"a link at an earlier part", Plant::kLinkAtEarlierPart, "place/runs/synthetic",
       "output folder OUT refused: SHARED/place/runs: a link", false},
      {"a folder on the way others may write to, where anyone may add names",
       Plant::kOpenFolderOnTheWay, "place/runs/synthetic",
       "output folder OUT refused: SHARED/place/runs: others may write to it", false},
      {"another user's link at a file name to the victim's file", Plant::kLinkAtFile, "synthetic",
       "OUT/1_1.txt not written: a link", true},
      {"a named pipe at a file name", Plant::kPipeAtFile, "synthetic",
       "OUT/1_1.pgm not written: not a regular file", false},
      {"a folder of ours others may write to", Plant::kFolderOthersMayWrite, "synthetic",
       "output folder OUT refused: others may write to it", false},
      {"another user's folder", Plant::kOtherUsersFolder, "synthetic",
       "output folder OUT refused: another user's folder", true},
      {"another user's file at a file name", Plant::kOtherUsersFile, "synthetic",
       "OUT/1_1.pgm not written: another user's file", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    if (row.needs_root && ::geteuid() != 0) {
      std::printf("[ skipped row ] %s: giving a file away needs root\n", row.why);
      continue;
    }
    const platform::TempFolder victim("fpgen_victim_");
    const platform::TempFolder shared("fpgen_shared_");
    ASSERT_TRUE(victim.made() && shared.made());
    std::ofstream(victim / "private.txt") << "the victim's ground truth\n";
    std::ofstream(victim / "print.pgm") << "the victim's print\n";
    const auto victim_before = ContentsOf(victim.path());
    const fs::path out = shared / row.out;
    const fs::path folder = shared / "synthetic";
    switch (row.plant) {
      // Links are planted where anyone may add names, as in the temporary
      // folder: where only the user or root may, the user's own are followed.
      case Plant::kLinkAtFolder:
      case Plant::kLinkAtEarlierPart:
        ASSERT_EQ(::mkdir((shared / "place").c_str(), 0700), 0);
        ASSERT_EQ(::chmod((shared / "place").c_str(), 01777), 0);
        fs::create_symlink(victim.path(),
                           row.plant == Plant::kLinkAtFolder ? out : shared / "place" / "runs");
        break;
      case Plant::kOpenFolderOnTheWay:
        // The place is open to anyone, as the temporary folder is.
        for (const fs::path& open : {shared / "place", shared / "place" / "runs"}) {
          ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
          ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
        }
        break;
      case Plant::kLinkAtFile:
        // The output folder is ours alone: a link of ours in it is followed,
        // one of another user's is not.
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        fs::create_symlink(victim / "private.txt", folder / "1_1.txt");
        ASSERT_EQ(::lchown((folder / "1_1.txt").c_str(), kOtherUser, kOtherGroup), 0);
        break;
      case Plant::kPipeAtFile:
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::mkfifo((folder / "1_1.pgm").c_str(), 0666), 0);
        break;
      case Plant::kFolderOthersMayWrite:
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
        break;
      case Plant::kOtherUsersFolder:
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherGroup), 0);
        break;
      case Plant::kOtherUsersFile:
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        std::ofstream(folder / "1_1.pgm") << "the victim's print\n";
        ASSERT_EQ(::chown((folder / "1_1.pgm").c_str(), kOtherUser, kOtherGroup), 0);
        break;
    }

    const platform::ForkedRun run = RunFpgenInto(out);

    ASSERT_TRUE(run.ended) << "fpgen waited on what was planted";
    EXPECT_EQ(run.exit_code, 1) << run.standard_error;
    EXPECT_EQ(ContentsOf(victim.path()), victim_before) << "the victim's folder changed";
    std::string said = row.said;
    said.replace(said.find("OUT"), 3, out.string());
    if (const size_t at = said.find("SHARED"); at != std::string::npos) {
      said.replace(at, 6, shared.path().string());
    }
    EXPECT_EQ(run.standard_error, "fpgen: " + said + "\n");
    if (row.plant == Plant::kOtherUsersFile) {
      EXPECT_EQ(Slurp(folder / "1_1.pgm"), "the victim's print\n");
    }
  }
}

// The sound case stays as it was: a missing folder (and the folders on the
// way to it) is made owner-only, and a second run replaces fpgen's own
// files with the same bytes.
TEST(FpgenSharedPlaceTest, MakesAMissingFolderOwnerOnlyAndRewritesItsOwnFiles) {
  const platform::TempFolder shared("fpgen_shared_");
  ASSERT_TRUE(shared.made());
  const fs::path out = shared / "runs" / "synthetic";
  platform::ForkedRun run = RunFpgenInto(out);
  ASSERT_TRUE(run.ended);
  ASSERT_EQ(run.exit_code, 0) << run.standard_error;
  for (const fs::path& made : {shared / "runs", out}) {
    struct stat info {};
    ASSERT_EQ(::stat(made.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u) << made;
  }
  const auto first = ContentsOf(out);
  ASSERT_EQ(first.size(), 2u);
  run = RunFpgenInto(out);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 0) << run.standard_error;
  EXPECT_EQ(ContentsOf(out), first);
}

// Sound output folders the user names: a folder of the user's own that its
// private group may write to (made with umask 002), and a relative folder
// from a working folder that stands under another user's folder in a shared
// place (the walk starts at the working folder, which is already open;
// the same folder by its absolute name is refused above it).
TEST(FpgenSharedPlaceTest, TheUsersOwnGroupFolderAndARelativeFolderFromAnywhereAreWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "root's own group and another user's folder need root";
  // A place where all may add names, in a folder only root may add to.
  const platform::TempFolder top("fpgen_top_");
  ASSERT_TRUE(top.made());
  ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
  const fs::path shared = top / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  // Root's folder with root's own group, group-writable: closed to others.
  ASSERT_EQ(::mkdir((shared / "grp").c_str(), 0700), 0);
  ASSERT_EQ(::chmod((shared / "grp").c_str(), 0775), 0);
  ASSERT_EQ(::chown((shared / "grp").c_str(), 0, 0), 0);
  // Another user's folder, the working folder of the last run.
  const fs::path theirs = shared / "theirs";
  ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
  ASSERT_EQ(::chown(theirs.c_str(), kOtherUser, kOtherGroup), 0);
  const struct {
    const char* why;
    fs::path out;
    fs::path working_folder;
    fs::path written;
  } rows[] = {
      {"the user's own 0775 folder", "grp", shared, shared / "grp"},
      {"a relative folder below another user's folder", "prints", theirs, theirs / "prints"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const platform::ForkedRun run = RunFpgenInto(row.out, row.working_folder);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    EXPECT_EQ(ContentsOf(row.written).size(), 2u);
  }
  const platform::ForkedRun by_absolute_name = RunFpgenInto(theirs / "prints");
  EXPECT_EQ(by_absolute_name.standard_error,
            "fpgen: output folder " + (theirs / "prints").string() +
                " refused: " + theirs.string() + ": another user's folder\n");
}

}  // namespace
}  // namespace sim::fingerprint

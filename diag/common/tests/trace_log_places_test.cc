// Vestrel keeps its diagnostics in "./tmp" of the working folder, a place
// other users may share. A "tmp" found there is used only when it is a
// folder of ours that no one else may write to, never through a link; the
// files in it are written only when they are regular files of ours, never
// through a link another user could have made, and an open never waits on a
// named pipe.
//
// Runs that might wait happen in a child process: a hang shows as a failure
// here instead of holding the test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diag/common/tests/temp_folder.h"
#include "diag/common/trace_log.h"
#include "platform/testing/forked_run.h"
#include "platform/testing/temp_folder.h"

namespace diag {
namespace {

using ::diag::testing::ReadWholeFile;

constexpr int kCategory = 77;
constexpr uid_t kOtherUser = 65534;  // nobody
constexpr gid_t kOtherGroup = 65534;
constexpr const char* kPrivateText = "private lines of the victim\n";

bool IsEmptyFolder(const std::filesystem::path& folder) {
  std::error_code error;
  return std::filesystem::is_empty(folder, error) && !error;
}

// Every writer of the framework once, with the category on. The image
// dump's result is returned.
int WriteEveryKind() {
  WriteSdkLog("sdk line\n");
  WriteSdkLogAndDebug("debug line\n");
  TrackJob("job", kCategory, 1, "Source/Places");
  TrackError(kCategory, 2, "Source/Places", "error %d", 3);
  const unsigned char pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  return TrackImage(pixels, 4, 2, "dump", kCategory, 4, "Source/Places");
}

// A fresh working folder with the default "./tmp" and the category on.
class TraceLogPlacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(working_.made());
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(working_.path());
    SetLogFolder("");
    RegisterTrackCategory(kCategory, "PLACES");
    SetTrackCategoryEnabled(kCategory, true);
    std::ofstream(victim_) << kPrivateText;
  }
  void TearDown() override {
    SetTrackCategoryEnabled(kCategory, false);
    SetLogFolder("");
    std::filesystem::current_path(previous_);
  }

  platform::TempFolder working_{"diag_places_"};
  platform::TempFolder victim_folder_{"diag_victim_"};
  const std::filesystem::path victim_ = victim_folder_ / "private.txt";
  std::filesystem::path previous_;
};

// What is found at "tmp" and is not a folder of ours closed to others takes
// nothing: the writers report as they do for a folder that cannot be made.
TEST_F(TraceLogPlacesTest, ATmpThatIsNotOursAndPrivateIsNotWrittenInto) {
  struct Row {
    const char* why;
    void (*plant)();
    bool needs_root;
  };
  const Row rows[] = {
      {"another user's link to a folder",
       [] {
         std::filesystem::create_directory("elsewhere");
         ::chmod("elsewhere", 0700);
         std::filesystem::create_directory_symlink("elsewhere", "tmp");
         ASSERT_EQ(::lchown("tmp", kOtherUser, kOtherGroup), 0);
       },
       true},
      {"a folder others may write to",
       [] {
         std::filesystem::create_directory("tmp");
         ::chmod("tmp", 0777);
       },
       false},
      {"a folder a group of others may write to",
       [] {
         std::filesystem::create_directory("tmp");
         ::chmod("tmp", 0770);
         ASSERT_EQ(::chown("tmp", ::geteuid(), kOtherGroup), 0);
       },
       true},
      {"a private folder of another user",
       [] {
         std::filesystem::create_directory("tmp");
         ::chmod("tmp", 0700);
         ASSERT_EQ(::chown("tmp", kOtherUser, kOtherGroup), 0);
       },
       true},
      {"a file", [] { std::ofstream("tmp") << "not a folder"; }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    if (row.needs_root && ::geteuid() != 0) {
      std::printf("[ skipped row ] %s: giving a folder away needs root\n", row.why);
      continue;
    }
    std::filesystem::remove_all("tmp");
    std::filesystem::remove_all("elsewhere");
    row.plant();
    EXPECT_EQ(WriteEveryKind(), -2) << "the image was written";
    const std::filesystem::path target = std::filesystem::is_symlink("tmp") ? "elsewhere" : "tmp";
    if (std::filesystem::is_directory(target)) {
      EXPECT_TRUE(IsEmptyFolder(target)) << "written into " << target;
    } else {
      EXPECT_EQ(ReadWholeFile("tmp"), "not a folder");
    }
  }
}

// A missing "tmp" is made, private, and everything is written there.
TEST_F(TraceLogPlacesTest, AMissingTmpIsMadePrivateAndWrittenInto) {
  EXPECT_EQ(WriteEveryKind(), 0);
  struct stat info {};
  ASSERT_EQ(::lstat("tmp", &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_NE(ReadWholeFile("tmp/is_sdk.log").find("debug line"), std::string::npos);
  EXPECT_NE(ReadWholeFile("tmp/is_track.txt").find("JOB: dump"), std::string::npos);
  size_t images = 0;
  for (const auto& entry : std::filesystem::directory_iterator("tmp")) {
    images += entry.path().extension() == ".bmp" ? 1 : 0;
  }
  EXPECT_EQ(images, 1u);
}

// In a sound "tmp", a file name taken by another user's link, a named pipe
// or another user's file is not written: the victim keeps its text, the
// call returns.
TEST_F(TraceLogPlacesTest, FilesThatAreNotOursAndRegularAreNotWritten) {
  enum class Plant { kLink, kPipe, kOtherUsersFile };
  struct Row {
    const char* why;
    const char* name;
    Plant plant;
  };
  const Row rows[] = {
      {"the SDK log is another user's link", "is_sdk.log", Plant::kLink},
      {"the tracking file is another user's link", "is_track.txt", Plant::kLink},
      {"the SDK log is a named pipe", "is_sdk.log", Plant::kPipe},
      {"the tracking file is a named pipe", "is_track.txt", Plant::kPipe},
      {"the SDK log is another user's file", "is_sdk.log", Plant::kOtherUsersFile},
      {"the tracking file is another user's file", "is_track.txt", Plant::kOtherUsersFile},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    if (row.plant != Plant::kPipe && ::geteuid() != 0) {
      std::printf("[ skipped row ] %s: giving a file or link away needs root\n", row.why);
      continue;
    }
    std::filesystem::remove_all("tmp");
    ASSERT_TRUE(std::filesystem::create_directory("tmp"));
    ::chmod("tmp", 0700);
    const std::string name = std::string("tmp/") + row.name;
    switch (row.plant) {
      case Plant::kLink:
        // A link of our own in a folder of ours is followed, as one the
        // user made on purpose; one of another user's is not.
        std::filesystem::create_symlink(victim_, name);
        ASSERT_EQ(::lchown(name.c_str(), kOtherUser, kOtherGroup), 0);
        break;
      case Plant::kPipe:
        ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
        break;
      case Plant::kOtherUsersFile:
        std::ofstream(name) << kPrivateText;
        ASSERT_EQ(::chown(name.c_str(), kOtherUser, kOtherGroup), 0);
        break;
    }
    const platform::ForkedRun run = platform::RunForked([] { ::_exit(-WriteEveryKind()); });
    ASSERT_TRUE(run.ended) << "a writer waited on " << name;
    EXPECT_EQ(run.exit_code, 0) << "the image dump beside it failed";
    EXPECT_EQ(ReadWholeFile(victim_), kPrivateText) << "written through the link";
    if (row.plant == Plant::kOtherUsersFile) {
      EXPECT_EQ(ReadWholeFile(name), kPrivateText) << "another user's file was written";
    }
  }
}

// WriteBmp, given a path, takes only a regular file of ours there.
TEST_F(TraceLogPlacesTest, WriteBmpTakesOnlyARegularFileOfOurs) {
  const unsigned char pixels[4] = {1, 2, 3, 4};
  // Planted where another user could have: the working folder is shared as
  // the temporary folder is.
  ASSERT_EQ(::chmod(".", 01777), 0);
  std::filesystem::create_symlink(victim_, "link.bmp");
  ASSERT_EQ(::mkfifo("pipe.bmp", 0600), 0);
  std::ofstream("theirs.bmp") << kPrivateText;
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown("theirs.bmp", kOtherUser, kOtherGroup), 0);
  }

  const platform::ForkedRun run = platform::RunForked([&] {
    int refused = 0;
    refused += WriteBmp(pixels, 2, 2, "link.bmp") == -2 ? 1 : 0;
    refused += WriteBmp(pixels, 2, 2, "pipe.bmp") == -2 ? 1 : 0;
    if (root) refused += WriteBmp(pixels, 2, 2, "theirs.bmp") == -2 ? 1 : 0;
    ::_exit(refused);
  });
  ASSERT_TRUE(run.ended) << "WriteBmp waited on the named pipe";
  EXPECT_EQ(run.exit_code, root ? 3 : 2) << "refusals with -2";
  EXPECT_EQ(ReadWholeFile(victim_), kPrivateText) << "written through the link";
  EXPECT_EQ(ReadWholeFile("theirs.bmp"), kPrivateText) << "another user's file was written";
  EXPECT_TRUE(std::filesystem::is_symlink("link.bmp"));
}

}  // namespace
}  // namespace diag

#include "scanner_api/logging/image_dump.h"

#include <easylogging++.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "crypto/enciphered_file_key.h"
#include "crypto/rijndael_context.h"
#include "platform/dump_image_hook.h"
#include "platform/file_descriptor.h"
#include "scanner_api/logging/log_configuration.h"
#include "scanner_api/logging/tests/scratch_folder.h"

namespace scanner_api {
namespace {

using testing::ScratchWorkingFolder;

std::vector<uint8_t> Frame(int width, int height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + i / 640);
  return pixels;
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> Decipher(std::vector<uint8_t> bytes, const crypto::EncipheredFileKey& key =
                                                              crypto::CurrentEncipheredFileKey()) {
  auto cipher = std::make_unique<crypto::RijndaelContext>();
  crypto::InitRijndaelContext(cipher.get());
  crypto::SetRijndaelKey(cipher.get(), key.data());
  crypto::RijndaelDecryptBuffer(cipher.get(), bytes.data(), bytes.data(),
                                static_cast<int>(bytes.size()));
  return bytes;
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

mode_t RightsOf(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

// The log lines that contain `text`, from the file SwitchDumpsOnLoggingTo named.
std::vector<std::string> LoggedLines(const std::filesystem::path& log, const std::string& text) {
  el::Loggers::flushAll();
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.find(text) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// Mode 7, with the log written to `log`.
void SwitchDumpsOnLoggingTo(const std::filesystem::path& log) {
  ASSERT_EQ(SetLogFileName(log.c_str()), 0);
  ASSERT_EQ(ApplyLogMode(7), 0);
}

class ImageDumpTest : public ::testing::Test {
 protected:
  void TearDown() override {
    (void)ApplyLogMode(0);
    (void)SetLogFileName(kDefaultLogFileName);
    platform::SetImageDumpWriter(nullptr);
    crypto::ResetEncipheredFileKey();
  }
  ScratchWorkingFolder folder_;
};

TEST_F(ImageDumpTest, ModeSevenWritesTheNamedEncipheredBmp) {
  ASSERT_EQ(ApplyLogMode(7), 0);
  const std::vector<uint8_t> frame = Frame(640, 480);
  DumpImage(frame.data(), 640, 480, "ei_n_%05d.ebm", 12);

  const std::filesystem::path path = std::filesystem::path("ilog") / "ei_n_00012.ebm";
  ASSERT_TRUE(std::filesystem::exists(path));
  const std::vector<uint8_t> file = ReadBytes(path);
  // 3 + 1078 + 307200 = 308281 bytes of content, padded to whole blocks.
  ASSERT_EQ(file.size(), 308288u);
  const std::vector<uint8_t> plain = Decipher(file);
  EXPECT_EQ(plain[0], 0x0E);
  EXPECT_EQ(plain[1], 0x28);
  EXPECT_EQ(plain[2], 0x6B);
  EXPECT_EQ(plain[3], 'B');
  EXPECT_EQ(plain[4], 'M');
  EXPECT_EQ(Le32(plain, 3 + 2), 1078u + 307200u);
  EXPECT_EQ(Le32(plain, 3 + 34), 0u) << "image size field of the WSQ-decode layout";
  EXPECT_EQ(Le32(plain, 3 + 38), 19686u);
  // Bottom-up rows: the caller's first row is the last one in the file.
  EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 640, plain.begin() + 3 + 1078 + 479 * 640));
  EXPECT_EQ(plain[308281], 0) << "zero padding";
}

TEST_F(ImageDumpTest, DumpsAreOwnerOnly) {
  // A folder left readable by others is narrowed, as is an old dump.
  std::filesystem::create_directory("ilog");
  ::chmod("ilog", 0755);
  { std::ofstream("ilog/ei_n_00001.ebm") << "old"; }
  ::chmod("ilog/ei_n_00001.ebm", 0644);
  ASSERT_EQ(ApplyLogMode(7), 0);
  const std::vector<uint8_t> frame = Frame(64, 48);
  DumpImage(frame.data(), 64, 48, "ei_n_%05d.ebm", 1);
  DumpImage(frame.data(), 64, 48, "ei_a_%05d_%d.ebm", 2, 300);
  EXPECT_EQ(RightsOf("ilog"), 0700u);
  EXPECT_EQ(RightsOf("ilog/ei_n_00001.ebm"), 0600u);
  EXPECT_EQ(RightsOf("ilog/ei_a_00002_300.ebm"), 0600u);
  EXPECT_EQ(ReadBytes("ilog/ei_n_00001.ebm").size() % 32, 0u);
}

TEST_F(ImageDumpTest, FreshFolderIsCreatedOwnerOnly) {
  ASSERT_EQ(ApplyLogMode(7), 0);
  const std::vector<uint8_t> frame = Frame(8, 8);
  DumpImage(frame.data(), 8, 8, "ei_tq4_%05d.ebm", 3);
  EXPECT_EQ(RightsOf("ilog"), 0700u);
  EXPECT_TRUE(std::filesystem::exists("ilog/ei_tq4_00003.ebm"));
}

TEST_F(ImageDumpTest, OtherModesWriteNothing) {
  const std::vector<uint8_t> frame = Frame(64, 48);
  for (int mode : {0, 3, 6}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(ApplyLogMode(mode), 0);
    DumpImage(frame.data(), 64, 48, "ei_n_%05d.ebm", mode);
  }
  ASSERT_EQ(ApplyLogMode(7), 0);
  ASSERT_EQ(ApplyLogMode(8), -1);  // an invalid mode turns dumps off
  DumpImage(frame.data(), 64, 48, "ei_n_%05d.ebm", 8);
  EXPECT_FALSE(std::filesystem::exists("ilog"));
}

TEST_F(ImageDumpTest, TransportsReachTheWriterThroughTheSensorHook) {
  const std::vector<uint8_t> frame = Frame(64, 48);
  ASSERT_EQ(ApplyLogMode(7), 0);
  platform::DumpImage(frame.data(), 64, 48, "ei_n_%05d.ebm", 5);
  EXPECT_FALSE(std::filesystem::exists("ilog/ei_n_00005.ebm")) << "no writer installed yet";
  InstallImageDumpHook();
  platform::DumpImage(frame.data(), 64, 48, "ei_n_%05d.ebm", 5);
  EXPECT_TRUE(std::filesystem::exists("ilog/ei_n_00005.ebm"));
}

TEST_F(ImageDumpTest, RowsArePaddedToFourBytesWithZeros) {
  const std::vector<uint8_t> frame(315 * 354, 0x80);
  ASSERT_EQ(WriteEncryptedBmp(frame.data(), 315, 354, "odd.ebm"), 0);
  const std::vector<uint8_t> file = ReadBytes("odd.ebm");
  const size_t content = 3 + 1078 + 316 * 354;
  EXPECT_EQ(file.size(), (content + 31) / 32 * 32);
  const std::vector<uint8_t> plain = Decipher(file);
  EXPECT_EQ(Le32(plain, 3 + 18), 315u);
  EXPECT_EQ(plain[3 + 1078 + 314], 0x80);
  EXPECT_EQ(plain[3 + 1078 + 315], 0) << "row padding";
}

TEST_F(ImageDumpTest, TheKeySettingIsTheOneUsed) {
  crypto::EncipheredFileKey site_key{};
  site_key.fill(0x77);
  crypto::ReplaceEncipheredFileKey(site_key);
  const std::vector<uint8_t> frame = Frame(32, 32);
  ASSERT_EQ(WriteEncryptedBmp(frame.data(), 32, 32, "site.ebm"), 0);
  const std::vector<uint8_t> file = ReadBytes("site.ebm");
  EXPECT_EQ(Decipher(file, site_key)[0], 0x0E);
  EXPECT_NE(Decipher(file, crypto::BuiltInEncipheredFileKey())[0], 0x0E);
}

TEST_F(ImageDumpTest, RefusedArgumentsAndUnwritablePaths) {
  const std::vector<uint8_t> frame = Frame(8, 8);
  EXPECT_EQ(WriteEncryptedBmp(nullptr, 8, 8, "x.ebm"), -1);
  EXPECT_EQ(WriteEncryptedBmp(frame.data(), 0, 8, "x.ebm"), -1);
  EXPECT_EQ(WriteEncryptedBmp(frame.data(), 8, -8, "x.ebm"), -1);
  EXPECT_EQ(WriteEncryptedBmp(frame.data(), 8, 8, nullptr), -1);
  EXPECT_FALSE(std::filesystem::exists("x.ebm"));
  // A file that cannot be created is no failure: nothing is written.
  EXPECT_EQ(WriteEncryptedBmp(frame.data(), 8, 8, "no-such-folder/x.ebm"), 0);
  // A symbolic link under a dump's name is not followed where another user
  // could have put it: in a working folder anyone may add names to.
  ASSERT_EQ(::chmod(".", 01777), 0);
  std::filesystem::create_symlink("elsewhere.bin", "link.ebm");
  EXPECT_EQ(WriteEncryptedBmp(frame.data(), 8, 8, "link.ebm"), 0);
  EXPECT_FALSE(std::filesystem::exists("elsewhere.bin"));
}

// The dump folder is found in the working folder, a place other users may
// share: what is found there under its name is used only when it is a folder
// of ours that no one else may write to, or another user could read the
// images or have them written where they like. The refusal is logged once,
// not for every frame.
TEST_F(ImageDumpTest, DumpFolderThatIsNotOursAndPrivateIsNotWrittenInto) {
  struct Row {
    const char* why;
    void (*plant)();  // puts something at "ilog"
    bool needs_root;
  };
  const Row rows[] = {
      {"another user's link to a folder",
       [] {
         std::filesystem::create_directory("elsewhere");
         ::chmod("elsewhere", 0700);
         std::filesystem::create_directory_symlink("elsewhere", "ilog");
         ASSERT_EQ(::lchown("ilog", 65534, 65534), 0);
       },
       true},
      {"a folder others may write to",
       [] {
         std::filesystem::create_directory("ilog");
         ::chmod("ilog", 0777);
       },
       false},
      {"a folder a group of others may write to",
       [] {
         std::filesystem::create_directory("ilog");
         ::chmod("ilog", 0770);
         ASSERT_EQ(::chown("ilog", ::geteuid(), 65534), 0);
       },
       true},
      {"a private folder of another user",
       [] {
         std::filesystem::create_directory("ilog");
         ::chmod("ilog", 0700);
         ASSERT_EQ(::chown("ilog", 65534, 65534), 0);
       },
       true},
      {"a file", [] { std::ofstream("ilog") << "not a folder"; }, false},
  };
  const std::vector<uint8_t> frame = Frame(8, 8);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    if (row.needs_root && ::geteuid() != 0) {
      std::printf("[ skipped row ] %s: giving a folder away needs root\n", row.why);
      continue;
    }
    ScratchWorkingFolder row_folder;
    row.plant();
    const std::filesystem::path log = row_folder.path() / "dump.log";
    SwitchDumpsOnLoggingTo(log);
    EXPECT_FALSE(DumpImage(frame.data(), 8, 8, "ei_n_%05d.ebm", 1));
    EXPECT_FALSE(DumpImage(frame.data(), 8, 8, "ei_n_%05d.ebm", 2));

    std::error_code no_folder;
    const auto files = std::filesystem::directory_iterator(
        std::filesystem::is_symlink("ilog") ? "elsewhere" : "ilog", no_folder);
    EXPECT_TRUE(no_folder || files == std::filesystem::directory_iterator()) << "written into";
    EXPECT_EQ(LoggedLines(log, "DumpImage() folder ilog refused").size(), 1u);
  }
}

// A named pipe (or any file that is not a regular file) at a dump's name
// takes no image and holds no capture: the open does not wait for a reader.
// Every dump that is not written says so in the log.
TEST_F(ImageDumpTest, DumpsThatCannotBeWrittenNeverWaitAndAreLogged) {
  const std::filesystem::path log = folder_.path() / "dump.log";
  SwitchDumpsOnLoggingTo(log);
  std::filesystem::create_directory("ilog");
  ::chmod("ilog", 0700);
  ASSERT_EQ(::mkfifo("ilog/ei_n_00001.ebm", 0600), 0);
  const std::vector<uint8_t> frame = Frame(8, 8);
  {
    // With a reader, a plain open would not wait: the image would go down
    // the pipe.
    platform::FileDescriptor reader(::open("ilog/ei_n_00001.ebm", O_RDONLY | O_NONBLOCK));
    ASSERT_TRUE(reader.valid());
    EXPECT_FALSE(DumpImage(frame.data(), 8, 8, "ei_n_%05d.ebm", 1));
    uint8_t byte = 0;
    ASSERT_LE(::read(reader.get(), &byte, 1), 0) << "the image went into the pipe";
  }
  // Without one a plain open would wait for ever; this one returns.
  EXPECT_FALSE(DumpImage(frame.data(), 8, 8, "ei_n_%05d.ebm", 1));
  EXPECT_EQ(LoggedLines(log, "DumpImage() ilog/ei_n_00001.ebm not written").size(), 2u);

  // A folder at the name fails for every user, root included.
  std::filesystem::create_directory("ilog/ei_n_00002.ebm");
  EXPECT_FALSE(DumpImage(frame.data(), 8, 8, "ei_n_%05d.ebm", 2));
  EXPECT_EQ(LoggedLines(log, "DumpImage() ilog/ei_n_00002.ebm not written").size(), 1u);

  // A sound dump beside them is written and logs no failure.
  EXPECT_TRUE(DumpImage(frame.data(), 8, 8, "ei_n_%05d.ebm", 3));
  EXPECT_EQ(ReadBytes("ilog/ei_n_00003.ebm").size(), size_t{(3 + 1078 + 64 + 31) / 32 * 32});
  EXPECT_TRUE(LoggedLines(log, "ei_n_00003").empty());
}

// A write that stops short is a failure, not a success. The file-size limit
// stops it for every user, root included.
TEST_F(ImageDumpTest, AWriteThatStopsShortIsAFailure) {
  const std::vector<uint8_t> frame = Frame(64, 48);
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = previous;
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const int result = WriteEncryptedBmp(frame.data(), 64, 48, "short.ebm");
  ::setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previous_handler);
  EXPECT_EQ(result, -2);
}

TEST_F(ImageDumpTest, OverlongNamesAreNotCutIntoAnotherName) {
  ASSERT_EQ(ApplyLogMode(7), 0);
  const std::vector<uint8_t> frame = Frame(8, 8);
  const std::string long_name(kMaxDumpPathChars, 'a');
  DumpImage(frame.data(), 8, 8, "%s", long_name.c_str());
  EXPECT_TRUE(std::filesystem::is_empty("ilog"));
}

}  // namespace
}  // namespace scanner_api

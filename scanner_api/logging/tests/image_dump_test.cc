#include "scanner_api/logging/image_dump.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "crypto/enciphered_file_key.h"
#include "crypto/rijndael_context.h"
#include "platform/dump_image_hook.h"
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

class ImageDumpTest : public ::testing::Test {
 protected:
  void TearDown() override {
    (void)ApplyLogMode(0);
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
  // A symbolic link under a dump's name is not followed.
  std::filesystem::create_symlink("elsewhere.bin", "link.ebm");
  EXPECT_EQ(WriteEncryptedBmp(frame.data(), 8, 8, "link.ebm"), 0);
  EXPECT_FALSE(std::filesystem::exists("elsewhere.bin"));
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

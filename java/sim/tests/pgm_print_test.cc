// Print files as fingers: the skin touches near ridges only, never the paper
// around the finger, and files that are no usable print are refused.
#include "java/sim/pgm_print.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/testing/temp_folder.h"
#include "sim/fingerprint/pgm.h"

namespace kit_jni {
namespace {

using sim::fingerprint::GrayImage;

int ContactCount(const sim::fingerprint::Grid<uint8_t>& contact) {
  int n = 0;
  for (int y = 0; y < contact.height(); ++y)
    for (int x = 0; x < contact.width(); ++x) n += contact.at(x, y);
  return n;
}

TEST(PgmPrintTest, SkinTouchesWithinReachOfARidgeOnly) {
  struct Case {
    const char* what;
    int ridge_x, ridge_y;  // -1: no ridge
    int expected_count;
  };
  constexpr int kSide = 40;
  constexpr int kSquare = 2 * kContactReach + 1;
  const Case cases[] = {
      {"white paper", -1, -1, 0},
      {"one ridge pixel in the middle", 20, 20, kSquare * kSquare},
      {"one at the corner: cut at the edges", 0, 0, (kContactReach + 1) * (kContactReach + 1)},
      {"one at the far corner", kSide - 1, kSide - 1, (kContactReach + 1) * (kContactReach + 1)},
  };
  for (const Case& c : cases) {
    GrayImage image(kSide, kSide, 255);
    if (c.ridge_x >= 0) image.at(c.ridge_x, c.ridge_y) = kRidgeLevel - 1;
    const auto contact = ContactOf(image);
    EXPECT_EQ(contact.width(), kSide) << c.what;
    EXPECT_EQ(contact.height(), kSide) << c.what;
    EXPECT_EQ(ContactCount(contact), c.expected_count) << c.what;
  }
}

TEST(PgmPrintTest, ReachEndsExactlyAndLightGrayIsNoRidge) {
  GrayImage image(40, 40, 255);
  image.at(20, 20) = 0;
  image.at(5, 35) = kRidgeLevel;  // a valley's gray, not a ridge
  const auto contact = ContactOf(image);
  EXPECT_EQ(contact.at(20 + kContactReach, 20 - kContactReach), 1);
  EXPECT_EQ(contact.at(20 + kContactReach + 1, 20), 0);
  EXPECT_EQ(contact.at(20, 20 - kContactReach - 1), 0);
  EXPECT_EQ(contact.at(5, 35), 0);
}

class PgmFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path =
        ::testing::TempDir() + "pgm_print_" + std::to_string(getpid()) + "_" + name;
    EXPECT_TRUE(sim::fingerprint::WriteFile(path, bytes));
    written_.push_back(path);
    return path;
  }
  ~PgmFileTest() override {
    for (const auto& path : written_) std::remove(path.c_str());
  }
  std::vector<std::string> written_;
};

TEST_F(PgmFileTest, APrintFileBecomesAFingerWithItsContact) {
  GrayImage image(30, 50, 255);
  for (int y = 10; y < 40; ++y) image.at(15, y) = 30;
  const auto print = PrintFromPgmFile(Write("ridge.pgm", sim::fingerprint::EncodePgm(image)));
  ASSERT_TRUE(print.has_value());
  EXPECT_EQ(print->image.width(), 30);
  EXPECT_EQ(print->image.height(), 50);
  EXPECT_EQ(print->image.at(15, 20), 30);
  EXPECT_EQ(print->contact.width(), 30);
  EXPECT_EQ(print->contact.at(15, 20), 1);
  EXPECT_EQ(print->contact.at(15, 2), 0);
}

TEST_F(PgmFileTest, FilesThatAreNoUsablePrintAreRefused) {
  auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"a text PGM", text("P2\n2 2\n255\n0 0 0 0\n")},
      {"pixels missing", text("P5\n4 4\n255\nab")},
      {"wider than any scanner", text("P5\n" + std::to_string(kMaxPrintSide + 1) + " 1\n255\n" +
                                      std::string(kMaxPrintSide + 1, 'x'))},
      {"16-bit", text("P5\n1 1\n65535\n\x01\x02")},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(PrintFromPgmFile(Write("bad.pgm", c.bytes)).has_value()) << c.what;
  }
  EXPECT_FALSE(PrintFromPgmFile(::testing::TempDir() + "no_such_print.pgm").has_value());
  EXPECT_FALSE(PrintFromPgmFile(::testing::TempDir()).has_value()) << "a folder";
}

// Only a regular file of a size a print can have is read: a device or a pipe
// would be read without end (or block the caller), and a huge file is
// refused before its bytes are read.
TEST(PgmPrintFileKinds, WhatIsNoRegularFileOrTooLongIsRefusedWithoutReadingIt) {
  platform::TempFolder folder;
  ASSERT_TRUE(folder.made());
  const std::string pipe = folder / "print.fifo";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // A valid header, then far more bytes than the largest print needs
  // (sparse: the file costs no disk).
  const std::string huge = folder / "huge.pgm";
  {
    const std::string header = "P5\n16 16\n255\n";
    ASSERT_TRUE(
        sim::fingerprint::WriteFile(huge, std::vector<uint8_t>(header.begin(), header.end())));
    ASSERT_EQ(truncate(huge.c_str(), off_t{1} << 32), 0);
  }
  struct Case {
    const char* what;
    std::string path;
  };
  const Case cases[] = {
      {"a device without end", "/dev/zero"},
      {"a pipe nobody writes to", pipe},
      {"a folder", folder.path().string()},
      {"a file longer than any print", huge},
  };
  for (const Case& c : cases) EXPECT_FALSE(PrintFromPgmFile(c.path).has_value()) << c.what;
}

}  // namespace
}  // namespace kit_jni

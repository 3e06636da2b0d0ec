// Runs the fpgen tool as a child process, as the evaluation programs do.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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

}  // namespace
}  // namespace sim::fingerprint

/*
 * Tests the two file formats of the simulator, binary PGM images and ground-truth minutia text, by
 * writing values, reading them back and feeding the parsers malformed input. Parsers and
 * `ReadFile` return a result that must be checked with `ok()` before `value()` is used, while
 * `WriteFile` returns a plain success flag. Most cases run on in-memory strings; only the file
 * round trip touches the disk.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/fingerprint/ground_truth_file.h"
#include "sim/fingerprint/pgm.h"

namespace sim::fingerprint {
namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(PgmTest, EncodedImagesParseBackUnchanged) {
  GrayImage image(5, 3);
  // Fifteen distinct values from 0 to 14 * 17 = 238, so a swapped or shifted pixel would show and
  // none wraps around in a byte.
  for (size_t i = 0; i < image.cells().size(); ++i) image.cells()[i] = static_cast<uint8_t>(i * 17);
  const std::vector<uint8_t> bytes = EncodePgm(image);
  // The header is 3 + 4 + 4 = 11 bytes long; the pixels follow directly.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 11), "P5\n5 3\n255\n");
  const auto parsed = ParsePgm(bytes);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed.value(), image);
}

TEST(PgmTest, HeaderCommentsAndOtherWhitespaceAreAccepted) {
  const auto parsed = ParsePgm(Bytes("P5 # made by hand\n2\t1\r\n# depth\n200\nab"));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed.value().width(), 2);
  // 'b' is 98 and comes back as 98 although maxval is 200: samples are not rescaled to 255.
  EXPECT_EQ(parsed.value().at(1, 0), 'b');
}

// Each input breaks one rule of the header or the pixel data and must give an error. The one
// exception is the entry whose reason starts with "no whitespace", which must parse.
TEST(PgmTest, CorruptOrUnsupportedFilesAreRefused) {
  struct Case {
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"", "empty"},
      {"P", "magic cut short"},
      {"P2\n1 1\n255\n0", "ASCII gray map"},
      {"P6\n1 1\n255\nabc", "colour image"},
      {"P5\n", "no header fields"},
      {"P5\n2 2\n255", "no byte after the header"},
      {"P5\n2 2\n255\nabc", "pixels cut short"},
      {"P5\n0 2\n255\n", "zero width"},
      {"P5\n2 0\n255\n", "zero height"},
      {"P5\n2 2\n0\nabcd", "zero maxval"},
      {"P5\n2 2\n65535\nabcdefgh", "16-bit samples"},
      {"P5\n-2 2\n255\nabcd", "negative width"},
      {"P5\n99999999999999999999 1\n255\na", "width overflows"},
      {"P5\n100000 100000\n255\nab", "ten gigapixels announced"},
      {"P5\n2 2 255\nabcd", "no whitespace ending a field (maxval glued)"},
      {"P5\n2 2\n255xabcd", "junk instead of the separator"},
  };
  for (const Case& c : cases) {
    const auto parsed = ParsePgm(Bytes(c.bytes));
    // The expectation hangs on the wording of `reason`, so rewording that entry would turn it into
    // a refusal case.
    if (std::string(c.reason).starts_with("no whitespace")) {
      // "2 2 255\n" is a legal header; the check is that it parses sanely.
      ASSERT_TRUE(parsed.ok()) << c.reason;
      continue;
    }
    EXPECT_FALSE(parsed.ok()) << c.reason;
  }
}

TEST(PgmTest, FilesRoundTripAndMissingFilesAreReported) {
  // The process id keeps test programs running at the same time from overwriting each other's
  // file.
  const std::string path = ::testing::TempDir() + "/pgm_test_" + std::to_string(getpid()) + ".pgm";
  GrayImage image(3, 2, 99);
  ASSERT_TRUE(WriteFile(path, EncodePgm(image)));
  const auto bytes = ReadFile(path);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(ParsePgm(bytes.value()).value(), image);
  EXPECT_FALSE(ReadFile(path + ".missing").ok());
  EXPECT_FALSE(WriteFile(::testing::TempDir() + "/no/such/dir/x.pgm", EncodePgm(image)));
  std::remove(path.c_str());
}

TEST(GroundTruthFileTest, WrittenMinutiaeReadBackWithinPrintedPrecision) {
  const std::vector<Minutia> minutiae = {
      {10.25, 20.5, 0.0, MinutiaType::kEnding},
      {300.0, 1.5, 3.14159, MinutiaType::kBifurcation},
      {0.5, 0.5, 6.28318, MinutiaType::kEnding},  // just under a full turn: written as 0
      {7, 8, -0.5, MinutiaType::kBifurcation},    // negative angles fold into [0, 360)
  };
  const std::string text = FormatGroundTruth(minutiae);
  EXPECT_EQ(text.substr(0, text.find('\n')), "# x y angle type");
  // 10.25 lies exactly between two printable values and is rounded to the even digit, giving 10.2.
  // One decimal therefore costs up to 0.05 in a coordinate.
  EXPECT_NE(text.find("10.2 20.5 0.0 ending\n"), std::string::npos) << text;
  EXPECT_NE(text.find("300.0 1.5 180.0 bifurcation\n"), std::string::npos) << text;
  // 6.28318 radians are 359.9998 degrees, which one decimal would turn into 360.0, an angle the
  // parser refuses. Hence the fold to 0.0.
  EXPECT_NE(text.find("0.5 0.5 0.0 ending\n"), std::string::npos) << text;
  // -0.5 radians are -28.65 degrees, and 360 - 28.65 = 331.35 prints as 331.4.
  EXPECT_NE(text.find("7.0 8.0 331.4 bifurcation\n"), std::string::npos) << text;
  const auto parsed = ParseGroundTruth(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  ASSERT_EQ(parsed.value().size(), minutiae.size());
  EXPECT_EQ(parsed.value()[1].type, MinutiaType::kBifurcation);
  EXPECT_NEAR(parsed.value()[1].angle, 3.14159, 1e-3);
}

// A line needs exactly two coordinates, an angle in [0, 360) and a known type. Numbers that parse
// but make no sense, such as nan, inf or 1e300, are refused as well.
TEST(GroundTruthFileTest, MalformedLinesAreRefusedWithTheirLineNumber) {
  struct Case {
    std::string text;
    const char* reason;
  } cases[] = {
      {"1 2 3\n", "type missing"},
      {"1 2 3 loop\n", "unknown type"},
      {"1 2 ending\n", "angle missing"},
      {"a 2 3 ending\n", "x not a number"},
      {"1 2 360 ending\n", "angle of a full turn"},
      {"1 2 -1 ending\n", "negative angle"},
      {"-1 2 3 ending\n", "negative x"},
      {"1 2 3 ending extra\n", "trailing field"},
      {"1 2 nan ending\n", "NaN angle"},
      {"1 inf 3 ending\n", "infinite y"},
      {"1e300 2 3 ending\n", "coordinate beyond any image"},
      {"# ok\n1 2 3 ending\n1 2\n", "third line cut short"},
  };
  for (const Case& c : cases) {
    const auto parsed = ParseGroundTruth(c.text);
    EXPECT_FALSE(parsed.ok()) << c.reason;
  }
  // Comment lines count towards the reported number, so it matches what an editor shows.
  const auto third = ParseGroundTruth("# ok\n1 2 3 ending\n1 2\n");
  EXPECT_NE(third.error().find("line 3"), std::string::npos) << third.error();
  // A file without minutiae is valid and gives an empty list, not an error.
  const auto blank = ParseGroundTruth("\n  \n# only comments\n");
  ASSERT_TRUE(blank.ok());
  EXPECT_TRUE(blank.value().empty());
  const auto crlf = ParseGroundTruth("1 2 3 ending\r\n");
  ASSERT_TRUE(crlf.ok()) << "files edited on Windows";
  EXPECT_EQ(crlf.value().size(), 1u);
}

}  // namespace
}  // namespace sim::fingerprint

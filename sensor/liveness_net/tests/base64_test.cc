/*
 * Checks the base64 decoder against the standard's vectors and then against irregular texts:
 * blanks, foreign characters, early ends and misplaced '='. The table tests go through Decode,
 * which turns the bytes into a string but keeps a refusal (nullopt) distinct from an empty result.
 * The last test calls the pointer-and-length form directly.
 */
#include "sensor/liveness_net/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace liveness_net {
namespace {

std::optional<std::string> Decode(std::string_view text) {
  const auto bytes = DecodeBase64String(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

TEST(Base64DecodeTest, Rfc4648Vectors) {
  const std::pair<const char*, const char*> kVectors[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
  };
  for (const auto& [encoded, decoded] : kVectors) {
    EXPECT_EQ(Decode(encoded), std::optional<std::string>(decoded)) << encoded;
  }
}

TEST(Base64DecodeTest, TolerancesOfTheModelTexts) {
  struct Case {
    const char* reason;
    std::string text;
    std::optional<std::string> expected;
  };
  // In the blank case the characters stand for 26, 62, 27 and 63, which join to 6B E6 FF. The
  // zero-byte case passes its length, 9, because a string built from the literal alone would stop
  // at the zero and test nothing.
  const Case kCases[] = {
      {"four characters give three bytes", "TWFu", "Man"},
      {"three characters and one '=' give two bytes", "TWE=", "Ma"},
      {"one character before '=' is refused", "T=", std::nullopt},
      {"five characters before '=' are refused (1 modulo 4)", "TWFuT=", std::nullopt},
      {"'=' right at the start is refused (0 modulo 4)", "=", std::nullopt},
      {"'=' after whole groups is refused (0 modulo 4)", "TWFu=", std::nullopt},
      {"a blank decodes as '+' would", "a b/", std::string("\x6b\xe6\xff", 3)},
      {"line breaks and other characters are skipped", "TW\r\nF*u", "Man"},
      {"nothing after '=' is examined", "TWE=TWFu", "Ma"},
      {"trailing bits without '=' are dropped", "TWFuT", "Man"},
      {"a zero byte ends the text", std::string("TWFu\0TWFu", 9), "Man"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Decode(c.text), c.expected) << c.reason;
  }
  EXPECT_EQ(Decode("a+b/"), Decode("a b/"));
}

TEST(Base64DecodeTest, StopsAtTheGivenLength) {
  // Not zero-terminated: the walk must end at the length, not run on to a terminator.
  const std::vector<char> text = {'T', 'W', 'F', 'u', 'T', 'W', 'F', 'u'};
  const auto bytes = Base64Decode(text.data(), 4);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "Man");
  // A null pointer is accepted with length 0 and gives an empty result, not a refusal.
  EXPECT_EQ(Base64Decode(nullptr, 0), std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{}));
  EXPECT_FALSE(Base64Decode(nullptr, 4));
}

}  // namespace
}  // namespace liveness_net

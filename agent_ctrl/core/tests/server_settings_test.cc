/*
 * Pins down the text form of the settings in both directions. Parse starts from the defaults and
 * changes only what a line sets, so the cases name just their differences from a default object.
 * Format writes the four lines, or gives no value when a field holds a character that would break
 * the line structure. A round trip through both ties the two halves together.
 */
#include "agent_ctrl/core/server_settings.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace agent_ctrl {

// Readable failure output instead of the object's bytes (beside the type, where
// the test framework looks for it).
void PrintTo(const ServerSettings& s, std::ostream* os) {
  *os << "{type=" << s.type << " domain=" << s.domain << " http=" << s.http_port
      << " https=" << s.https_port << " use_https=" << s.use_https
      << " minimized=" << s.startup_minimized << "}";
}

namespace {

struct ReadCase {
  const char* reason;
  std::string text;
  ServerSettings expected;
};

// Takes a plain function pointer, so only lambdas without captures fit. The change is applied to a
// fresh default object, and fields it leaves alone keep their defaults.
ServerSettings With(void (*change)(ServerSettings&)) {
  ServerSettings s;
  change(s);
  return s;
}

TEST(ServerSettingsTest, ReadsLinesAsTheAgentFileMeansThem) {
  const ReadCase cases[] = {
      {"empty file keeps every default", "", ServerSettings()},
      {"the full written form", "type=https\r\ndomain=host1\r\nports=9000,9001s\r\n",
       With([](ServerSettings& s) {
         // An https line sets both the type text and the flag, so the expected value needs both.
         s.type = "https";
         s.use_https = true;
         s.domain = "host1";
         s.http_port = "9000";
         s.https_port = "9001";
       })},
      {"https port first, blanks removed", "ports = 9001s , 9000\n", With([](ServerSettings& s) {
         // The letter s decides, not the position: in "9001s,9000" the part with the s is the
         // https port and the other part the http port.
         s.http_port = "9000";
         s.https_port = "9001";
       })},
      {"no letter s: the text after the comma is the http port", "ports=9000,9001",
       With([](ServerSettings& s) {
         // The first number is dropped here: of "9000,9001" only 9001 is kept, and the https port
         // becomes empty instead of staying at its default.
         s.http_port = "9001";
         s.https_port = "";
       })},
      {"'port' also matches", "port=1,2s", With([](ServerSettings& s) {
         s.http_port = "1";
         // In "1,2s" the comma is at index 1 and the s at 3. The last 3 - 1 = 2 characters are
         // "2s", and without the final one "2" is left.
         s.https_port = "2";
       })},
      {"an s but no comma changes nothing", "ports=8083s", ServerSettings()},
      {"neither comma nor s changes nothing", "ports=9000", ServerSettings()},
      {"tail after the s is counted from the end", "ports=1,2sXY", With([](ServerSettings& s) {
         s.http_port = "1";
         // Same count with a tail: in "1,2sXY" the comma is again at 1 and the s at 3, so the last
         // two characters are "XY" and "X" is left.
         s.https_port = "X";  // the last (s - comma) = 2 characters minus the final one
       })},
      {"type=http leaves the default", "type=http", ServerSettings()},
      {"https anywhere in the type switches to https", "type=xhttpsx", With([](ServerSettings& s) {
         // The stored type is the plain word, not the text xhttpsx from the line.
         s.type = "https";
         s.use_https = true;
       })},
      {"blanks inside the type are removed first", "type=ht tp\ts", With([](ServerSettings& s) {
         s.type = "https";
         s.use_https = true;
       })},
      {"text after the last equals sign", "domain=a=b",
       With([](ServerSettings& s) { s.domain = "b"; })},
      {"domain loses its blanks", "domain = my host\t",
       With([](ServerSettings& s) { s.domain = "myhost"; })},
      {"startup=normal clears minimised", "startup=normal",
       With([](ServerSettings& s) { s.startup_minimized = false; })},
      {"startup keeps spaces, so ' normal' is not normal", "startup= normal", ServerSettings()},
      {"key must start the line", "  type=https", ServerSettings()},
      {"unknown keys are ignored", "host=x\nhttps=1\n", ServerSettings()},
      {"a key without '=' is ignored", "type\ndomain\nports\n", ServerSettings()},
      {"CR LF is stripped before the value is used", "startup=normal\r\ndomain=h\r\n",
       With([](ServerSettings& s) {
         // With the CR still attached the value would be "normal" plus one character and would not
         // match.
         s.startup_minimized = false;
         s.domain = "h";
       })},
      {"later lines win", "domain=a\ndomain=b\n", With([](ServerSettings& s) { s.domain = "b"; })},
      {"type https is never switched back", "type=https\ntype=http\n", With([](ServerSettings& s) {
         // The rule that later lines win does not reach the type: a line with http changes
         // nothing, so the earlier https stays.
         s.type = "https";
         s.use_https = true;
       })},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(ServerSettings::Parse(c.text), c.expected);
  }
}

// The values are spelled out because other tests compare with a default object and would not
// notice a changed default.
TEST(ServerSettingsTest, DefaultsAreTheAgentsPlainSetup) {
  const ServerSettings s;
  EXPECT_EQ(s.type, "http");
  EXPECT_EQ(s.domain, "localhost");
  EXPECT_EQ(s.http_port, "8084");
  EXPECT_EQ(s.https_port, "8083");
  EXPECT_FALSE(s.use_https);
  EXPECT_TRUE(s.startup_minimized);
}

TEST(ServerSettingsTest, FormatWritesFourCrLfLinesWithoutAFinalEnd) {
  ServerSettings s;
  EXPECT_EQ(s.Format(), "domain=localhost\r\nports=8084,8083s\r\ntype=http\r\nstartup=minimized");
  s.domain = "host1";
  s.http_port = "9000";
  s.https_port = "9001";
  // use_https is still false here, yet the line below reads type=https: Format takes the type
  // text, not the flag.
  s.type = "https";
  s.startup_minimized = false;
  EXPECT_EQ(s.Format(), "domain=host1\r\nports=9000,9001s\r\ntype=https\r\nstartup=normal");
}

TEST(ServerSettingsTest, FormattedFileReadsBackToTheSameSettings) {
  ServerSettings s;
  s.domain = "agent.example";
  s.http_port = "18084";
  s.https_port = "18083";
  s.type = "https";
  // The flag is not written to the file. Parse derives it from type=https, so it has to be set
  // here for the two objects to match.
  s.use_https = true;
  s.startup_minimized = false;
  EXPECT_EQ(ServerSettings::Parse(*s.Format()), s);
  EXPECT_EQ(ServerSettings::Parse(*ServerSettings().Format()), ServerSettings());
}

TEST(ServerSettingsTest, FormatRefusesValuesThatWouldAddLines) {
  struct Case {
    const char* reason;
    void (*change)(ServerSettings&);
  };
  // The NUL case passes a length of 3, because a string built from the bare literal would end
  // before the NUL.
  const Case cases[] = {
      {"LF in the domain adds a key", [](ServerSettings& s) { s.domain = "h\ntype=https"; }},
      {"CR in the domain", [](ServerSettings& s) { s.domain = "h\rx"; }},
      {"NUL in the domain", [](ServerSettings& s) { s.domain = std::string("h\0x", 3); }},
      {"LF in the http port", [](ServerSettings& s) { s.http_port = "1\nstartup=normal"; }},
      {"CR LF in the https port", [](ServerSettings& s) { s.https_port = "1\r\n"; }},
      {"LF in the type", [](ServerSettings& s) { s.type = "http\n"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // Everything but the changed field is a default, so that one value must be the cause of the
    // refusal.
    EXPECT_EQ(With(c.change).Format(), std::nullopt);
  }
}

}  // namespace
}  // namespace agent_ctrl

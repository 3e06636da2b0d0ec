/*
 * Pins the exact text, files and return codes of the logging functions, along with the time,
 * bitmap and stack dump helpers beside them. Most log tests send output to a temporary folder,
 * write, and read the files back with the changing time headers replaced by a marker. The log
 * folder, the open-line state and the categories outlive a single test, so tests start on a fresh
 * line where it matters, use their own category ids and put the folder setting back.
 */
#include "diag/common/trace_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "diag/common/result_codes.h"
#include "diag/common/tests/temp_folder.h"
#include "imaging/gray_bmp_writer.h"
#include "platform/debug_output.h"

namespace diag {

// Outside the anonymous namespace: only exported functions have names to show.
[[gnu::noinline]] void NamedCallerForTheStackDump() {
  // The frame of this function must still be on the stack during the dump, so it is neither
  // inlined nor left by a jump.
  DumpStack();
  asm volatile("");  // keeps the call from becoming a tail call
}

namespace {

using ::diag::testing::ReadWholeFile;
using ::diag::testing::TempFolder;
using ::testing::HasSubstr;

// Header "[<ctime text> :<ms>(<seconds>)] " replaced by "H".
std::string MarkHeaders(const std::string& log) {
  // The pattern takes in the space after the bracket, so "H" stands directly before the text. The
  // day may be padded with a space, as ctime does for 1 to 9.
  static const std::regex header(
      R"(\[\w{3} \w{3} [ \d]\d \d{2}:\d{2}:\d{2} \d{4} :\d+\( *\d+\.\d{3}\)\] )");
  return std::regex_replace(log, header, "H");
}

class LogFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogFolder(folder_.Path()); }
  // Runs before folder_ is destroyed, so the log never points at the removed folder after a test.
  void TearDown() override { SetLogFolder(""); }

  std::string SdkLog() const { return ReadWholeFile(folder_.Path() + "/is_sdk.log"); }
  std::string TrackFile() const { return ReadWholeFile(folder_.Path() + "/is_track.txt"); }

  TempFolder folder_;
};

// The writers keep their line-start state for the whole process: end the
// current line in a scratch folder so each case starts on a fresh line.
void StartFreshLines() {
  // The scratch folder is gone on return while the log setting still names it, so callers must set
  // their own folder afterwards. Both writers are ended because each keeps its own state.
  TempFolder scratch;
  SetLogFolder(scratch.Path());
  WriteSdkLog("\n");
  WriteSdkLogAndDebug("\n");
}

struct LineCase {
  const char* name;
  // Each element goes out as one separate write call.
  std::vector<std::string> texts;
  std::string expected;  // H marks a stamp header
};

TEST(SdkLogTest, StampHeaderStartsEveryTextAfterOneContainingANewline) {
  // What counts is whether the previous text held a newline anywhere, not whether it ended with
  // one. After "a\nb" the line is still open, yet "c" gets a header, which gives "Ha\nbHc".
  const LineCase cases[] = {
      {"one line", {"alpha\n"}, "Halpha\n"},
      {"no newline joins texts", {"a", "b", "c\n"}, "Habc\n"},
      {"newline in the middle", {"a\nb", "c"}, "Ha\nbHc"},
      {"newline at the end", {"a\n", "b\n"}, "Ha\nHb\n"},
      {"empty text keeps the line open", {"a", "", "b\n", "c"}, "Hab\nHc"},
      {"text is not a format", {"100%s %d\n"}, "H100%s %d\n"},
  };
  platform::ScopedDebugSink quiet([](std::string_view) {});
  for (const LineCase& c : cases) {
    for (bool with_debug : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (with_debug ? " (and debug)" : ""));
      StartFreshLines();
      TempFolder folder;
      SetLogFolder(folder.Path());
      for (const std::string& text : c.texts) {
        with_debug ? WriteSdkLogAndDebug(text) : WriteSdkLog(text);
      }
      EXPECT_EQ(MarkHeaders(ReadWholeFile(folder.Path() + "/is_sdk.log")), c.expected);
    }
  }
  SetLogFolder("");
}

TEST(SdkLogTest, WritersKeepSeparateLineState) {
  platform::ScopedDebugSink quiet([](std::string_view) {});
  StartFreshLines();
  TempFolder folder;
  SetLogFolder(folder.Path());
  WriteSdkLog("open");             // leaves the plain writer mid-line
  WriteSdkLogAndDebug("other\n");  // its own writer still starts a line
  // No header here: the plain writer last wrote "open", without a newline, and the other writer's
  // newline does not count for it.
  WriteSdkLog(" more\n");
  EXPECT_EQ(MarkHeaders(ReadWholeFile(folder.Path() + "/is_sdk.log")), "HopenHother\n more\n");
  SetLogFolder("");
}

TEST(SdkLogTest, LongTextIsCutTo2047Characters) {
  StartFreshLines();
  TempFolder folder;
  SetLogFolder(folder.Path());
  // There is no newline in the text, so the file holds one header and the first 2047 of the 3000
  // characters.
  WriteSdkLog(std::string(3000, 'x'));
  EXPECT_EQ(MarkHeaders(ReadWholeFile(folder.Path() + "/is_sdk.log")),
            "H" + std::string(2047, 'x'));
  // Closes the line left open above, so that later tests are not joined to it.
  WriteSdkLog("\n");
  SetLogFolder("");
}

TEST(SdkLogTest, DebugWriterSendsTheStampedTextToTheDebugger) {
  std::vector<std::string> lines;
  platform::ScopedDebugSink sink([&](std::string_view line) { lines.emplace_back(line); });
  StartFreshLines();
  // StartFreshLines has already sent a line through this sink, and it must not be counted.
  lines.clear();
  TempFolder folder;
  SetLogFolder(folder.Path());
  WriteSdkLogAndDebug("to both %d\n");
  SetLogFolder("");
  ASSERT_EQ(lines.size(), 1u);
  // The debugger's header ends after the milliseconds, without the seconds in parentheses that the
  // log file has. The "%d" arrives unchanged, as the text is not a format.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[[^\]]+ :\d+\] to both %d\n)")))
      << lines[0];
}

TEST(TrackCategoryTest, RegistrationFollowsIdThenName) {
  // Ids and names of this test only; the registry lives for the whole process.
  struct Step {
    int id;
    const char* name;
    int expected;
  };
  // The order of the steps matters, since each one builds on the names held so far. A known id
  // answers 0 before its name is looked at, as with 101 and "REG_NEW_NAME". Otherwise a known name
  // answers with the id that holds it, as 107 does with 101.
  const Step steps[] = {
      {101, "REG_USB", 101},  // new
      {101, "REG_USB", 0},    // same id again
      {107, "REG_USB", 101},  // name already held by 101
      {0, "REG_ANY", 0},      // id 0 registers nothing
      {0, "REG_USB", 101},    // ...but a known name still answers with its id
      {102, "REG_OTHER", 102}, {101, "REG_NEW_NAME", 0},
      {103, "REG_ANY", 103},  // id 0 above did not take the name
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.id) + " " + s.name);
    EXPECT_EQ(RegisterTrackCategory(s.id, s.name), s.expected);
  }
  // Registered categories start switched off.
  EXPECT_FALSE(TrackJob(nullptr, 103, 1, "f"));
}

TEST_F(LogFolderTest, CategoryOffWritesNothing) {
  ASSERT_EQ(RegisterTrackCategory(111, "OFF_CAT"), 111);
  EXPECT_FALSE(TrackJob("job", 111, 10, "src"));
  EXPECT_FALSE(TrackJob("job", 112, 10, "src"));  // never registered
  EXPECT_EQ(TrackError(111, 10, "src", "failed %d", 5), kISErrNotSetUp);
  EXPECT_EQ(TrackErrorAndDebug(111, 10, "src", "failed"), kISErrNotSetUp);
  const unsigned char pixels[4] = {1, 2, 3, 4};
  EXPECT_EQ(TrackImage(pixels, 2, 2, "dump", 111, 10, "src"), kISErrNotSetUp);
  // Not even an empty log or tracking file may be created for a category that is off.
  EXPECT_TRUE(std::filesystem::is_empty(folder_.Path()));
}

TEST(TrackCategoryDeathFreeTest, CategoryOffStillRefusesWithAnUnwritableFolder) {
  // No folder can be created under /proc, not even by root, so this path fails for every user.
  SetLogFolder("/proc/no-such-folder/tmp");
  // Category 113 is not switched on, and that answer comes ahead of any trouble with the folder.
  EXPECT_EQ(TrackError(113, 1, "src", "x"), kISErrNotSetUp);
  EXPECT_FALSE(TrackJob("job", 113, 1, "src"));
  SetLogFolder("");
}

TEST(TrackCategoryDeathFreeTest, CategoryOnWithAnUnwritableFolderReportsSuccess) {
  ASSERT_EQ(RegisterTrackCategory(114, "UNWRITABLE"), 114);
  SetTrackCategoryEnabled(114, true);
  SetLogFolder("/proc/no-such-folder/tmp");
  // The text writers do not report a failed write; the image dump below does, with -2.
  EXPECT_TRUE(TrackJob("job", 114, 1, "src"));
  EXPECT_EQ(TrackError(114, 1, "src", "x"), kISOk);
  const unsigned char pixels[1] = {0};
  EXPECT_EQ(TrackImage(pixels, 1, 1, "dump", 114, 1, "src"), -2);
  SetLogFolder("");
  // The switch would otherwise stay on for tests that run later in the same process.
  SetTrackCategoryEnabled(114, false);
}

TEST_F(LogFolderTest, EnabledCategoryWritesJobErrorAndImageLines) {
  ASSERT_EQ(RegisterTrackCategory(120, "ON_CAT"), 120);
  SetTrackCategoryEnabled(120, true);
  platform::ScopedDebugSink quiet([](std::string_view) {});
  StartFreshLines();
  // StartFreshLines moved the log to its scratch folder, so the fixture's folder is set again.
  SetLogFolder(folder_.Path());

  EXPECT_TRUE(TrackJob(nullptr, 120, 5, "src"));  // no job text: nothing written
  EXPECT_FALSE(std::filesystem::exists(folder_.Path() + "/is_track.txt"));

  EXPECT_TRUE(TrackJob("capture", 120, 42, "Source\\Common\\Dev"));
  // Errors go to the SDK log, whereas jobs go to the tracking file.
  EXPECT_EQ(TrackError(120, 77, "Source\\Common\\Dev", "read failed (%d)", -97), kISOk);
  EXPECT_EQ(TrackError(120, 78, nullptr, "bare %s\n", "message"), kISOk);

  const unsigned char pixels[6] = {1, 2, 3, 4, 5, 6};
  // A dump leaves two traces, a job line named after the image and a bitmap file.
  EXPECT_EQ(TrackImage(pixels, 3, 2, "frame", 120, 90, "img"), kISOk);

  const std::regex job_line(R"(\[[^\]]+ :\d+\] JOB: (\w+), ID:ON_CAT, L:(\d+), F:([\w\\]+)\n)");
  const std::string track = TrackFile();
  std::vector<std::string> jobs;
  for (auto it = std::sregex_iterator(track.begin(), track.end(), job_line);
       it != std::sregex_iterator(); ++it) {
    jobs.push_back((*it)[1].str() + "/" + (*it)[2].str() + "/" + (*it)[3].str());
  }
  EXPECT_THAT(jobs, ::testing::ElementsAre("capture/42/Source\\Common\\Dev", "frame/90/img"));

  // The banner and its message are one text under one header. That text contains a newline, so the
  // next error gets a header although the line was not closed. With a null source the banner is
  // left out.
  EXPECT_EQ(MarkHeaders(SdkLog()),
            "H-- ON_CAT (Source\\Common\\Dev : 77) -- \nread failed (-97)Hbare message\n");

  std::vector<std::string> dumps;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".bmp") dumps.push_back(name);
  }
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_TRUE(std::regex_match(dumps[0], std::regex(R"(frame_\d{5,}\.bmp)"))) << dumps[0];
  // The 3-pixel rows are padded to 4 bytes, so the size is 1078 + 2 * 4 = 1086.
  EXPECT_EQ(std::filesystem::file_size(folder_.Path() + "/" + dumps[0]), 1086u);
  SetTrackCategoryEnabled(120, false);
}

TEST(FormatTextTest, FormatsWhateverTheLength) {
  EXPECT_EQ(FormatText("%s", ""), "");
  EXPECT_EQ(FormatText("a%db%sc", 12, "xy"), "a12bxyc");
  // Far longer than the 2047 characters at which a log text is cut: formatting itself must not
  // shorten anything.
  const std::string long_text(5000, 'k');
  EXPECT_EQ(FormatText("<%s>", long_text.c_str()), "<" + long_text + ">");
  // 3.142 is filled with zeros to 8 characters, and 7 is aligned left in 4.
  EXPECT_EQ(FormatText("%08.3f|%-4d|", 3.14159, 7), "0003.142|7   |");
}

TEST(TimeTest, UtcDateMatchesTheCalendarAndAcceptsNullOutputs) {
  EXPECT_TRUE(GetUtcDate(nullptr, nullptr, nullptr));
  short year = 0;
  char month = 0;
  char day = 0;
  ASSERT_TRUE(GetUtcDate(&year, &month, &day));
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // A midnight between the two readings may move the day by one.
  EXPECT_NEAR(year, utc.tm_year, 1);
  // Months count from 1 here, unlike tm_mon, which starts at 0.
  EXPECT_GE(month, 1);
  EXPECT_LE(month, 12);
  EXPECT_GE(day, 1);
  EXPECT_LE(day, 31);
  short only_year = 0;
  EXPECT_TRUE(GetUtcDate(&only_year, nullptr, nullptr));
  EXPECT_EQ(only_year, year);
}

TEST(TimeTest, StampIsTheCtimeTextAndElapsedMilliseconds) {
  const std::string stamp = GetTimeStamp();
  // The newline that ctime puts at the end must be gone, because the milliseconds follow on the
  // same line.
  EXPECT_TRUE(
      std::regex_match(stamp, std::regex(R"(\w{3} \w{3} [ \d]\d \d{2}:\d{2}:\d{2} \d{4} :\d+)")))
      << stamp;
  const int64_t first = GetElapsedMilliseconds();
  EXPECT_GE(first, 0);
  EXPECT_GE(GetElapsedMilliseconds(), first);
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is widened to unsigned before the shift, since 128 or more shifted by 24 would
  // not fit an int. The bytes E6 4C 00 00 give 0x4CE6 = 19686.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

TEST(WriteBmpTest, SmallImagesHaveTheirSizeRowOrderAndPadding) {
  struct Case {
    int width, height;
    std::vector<uint8_t> pixels;
    size_t size;
    std::vector<uint8_t> stored_rows;
  };
  // Rows are stored from the bottom up and filled with zeros to a multiple of 4 bytes. The 3 x 2
  // image therefore stores 4 5 6 0 and then 1 2 3 0, and the 1 x 3 image needs 12 bytes for 3
  // pixels.
  const Case cases[] = {
      {3, 2, {1, 2, 3, 4, 5, 6}, 1086, {4, 5, 6, 0, 1, 2, 3, 0}},
      {4, 1, {9, 8, 7, 6}, 1082, {9, 8, 7, 6}},
      {1, 3, {1, 2, 3}, 1090, {3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0}},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const std::string path = folder.Path() + "/img.bmp";
    ASSERT_EQ(WriteBmp(c.pixels.data(), c.width, c.height, path.c_str()), 0);
    const std::vector<uint8_t> bmp = Bytes(ReadWholeFile(path));
    ASSERT_EQ(bmp.size(), c.size);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(Le32(bmp, 2), c.size);
    // Pixels start after the 14-byte file header, the 40-byte info header and 256 palette entries
    // of 4 bytes: 14 + 40 + 1024 = 1078.
    EXPECT_EQ(Le32(bmp, 10), 1078u);
    EXPECT_EQ(Le32(bmp, 14), 40u);
    EXPECT_EQ(Le32(bmp, 34), 0u);      // image size left 0
    // The field counts pixels per metre: 500 / 0.0254 is about 19685.04, stored here as 19686.
    EXPECT_EQ(Le32(bmp, 38), 19686u);  // 500 dpi
    EXPECT_EQ(Le32(bmp, 42), 19686u);
    // Entry 200 holds 200 (0xC8) for blue, green and red, and 0 in its fourth byte.
    EXPECT_EQ(Le32(bmp, 54 + 4 * 200), 0x00C8C8C8u);  // gray palette
    EXPECT_EQ(std::vector<uint8_t>(bmp.begin() + 1078, bmp.end()), c.stored_rows);
    // The kit's one gray BMP writer, in its WSQ-decode layout, byte for byte.
    EXPECT_EQ(bmp, scanner_api::EncodeGrayBmp(c.pixels, c.width, c.height,
                                              scanner_api::GrayBmpLayout::kWsqDecode));
  }
}

TEST(WriteBmpTest, ReplacesAnExistingFile) {
  TempFolder folder;
  const std::string path = folder.Path() + "/img.bmp";
  const std::vector<uint8_t> big(64 * 64, 7);
  ASSERT_EQ(WriteBmp(big.data(), 64, 64, path.c_str()), 0);
  const uint8_t small[4] = {1, 2, 3, 4};
  ASSERT_EQ(WriteBmp(small, 4, 1, path.c_str()), 0);
  // The first file had 1078 + 4096 bytes. Exactly 1082 shows that the old content was cut off and
  // not just overwritten at the front.
  EXPECT_EQ(std::filesystem::file_size(path), 1082u);
}

TEST(WriteBmpTest, RefusedInputAndUnopenablePaths) {
  const uint8_t pixels[4] = {};
  TempFolder folder;
  const std::string path = folder.Path() + "/x.bmp";
  // Two kinds of refusal are told apart: -2 for a path that cannot be opened, null included, and
  // -1 for null pixels or a size below 1.
  EXPECT_EQ(WriteBmp(pixels, 2, 2, "/proc/no-such-folder/x.bmp"), -2);
  EXPECT_EQ(WriteBmp(pixels, 2, 2, folder.Path().c_str()), -2);  // a folder
  EXPECT_EQ(WriteBmp(pixels, 2, 2, nullptr), -2);
  EXPECT_EQ(WriteBmp(nullptr, 2, 2, path.c_str()), -1);
  EXPECT_EQ(WriteBmp(pixels, 0, 2, path.c_str()), -1);
  EXPECT_EQ(WriteBmp(pixels, 2, -1, path.c_str()), -1);
  // Bad pixels or sizes are refused before the file is created, so no empty file stays behind.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(DumpStackTest, OneNumberedLinePerFrameWithTheCallersNames) {
  std::vector<std::string> lines;
  platform::ScopedDebugSink sink([&](std::string_view line) { lines.emplace_back(line); });
  NamedCallerForTheStackDump();
  ASSERT_FALSE(lines.empty());
  ASSERT_LE(lines.size(), 20u);
  // The groups are the frame number, the padding and the function name; eight upper-case hex
  // digits end the line.
  const std::regex frame(R"(( {0,2}\d+)( *)(\S.*?)      0x[0-9A-F]{8}\n)");
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, frame)) << lines[i];
    // Numbers count down to 0, so with 12 lines the first is 11 and belongs to the innermost
    // frame.
    EXPECT_EQ(std::stoi(m[1].str()), static_cast<int>(lines.size() - i - 1));
    // Shorter names are padded on the left to 60 characters. Longer ones are printed in full and
    // have no fixed width to check.
    if (m[3].length() <= 60) {
      EXPECT_EQ(m[2].length() + m[3].length(), 60u) << lines[i];
    }
  }
  EXPECT_THAT(lines[0], HasSubstr("NamedCallerForTheStackDump()"));
}

}  // namespace
}  // namespace diag

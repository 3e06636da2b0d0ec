#include "enroll_ui/translate/message_translator.h"

#include <gtest/gtest.h>

#include "enroll_ui/translate/dialog_text_keys.h"
#include "enroll_ui/translate/messages_file.h"
#include "enroll_ui/translate/tests/messages_folder.h"
#include "enroll_ui/translate/unicode_text.h"

namespace enroll_ui {
namespace {

using testing::Encoding;
using testing::MessagesFolder;

TEST(MessagesFileTest, LineRules) {
  const struct {
    const char16_t* piece;
    const char16_t* key;
    const char16_t* value;
  } cases[] = {
      {u"\"OK\"=\"Bien\"\n", u"OK", u"Bien"},
      {u"  \"OK\"   =   \"Bien\"  \n", u"OK", u"Bien"},
      // First "=" divides; first and last quotes bound each side.
      {u"\"a=b\"=\"c\"", u"", u"=\"c"},
      {u"\"k\"=\"x=\"y\"\"", u"k", u"x=\"y\""},
      {u"\"say \"hi\"\"=\"v\"", u"say \"hi\"", u"v"},
      // Fewer than two quotes: empty.
      {u"\"k=\"v\"", u"", u"v"},
      {u"no quotes here", u"", u""},
      {u"\"only value\"", u"", u"only value"},
      {u"", u"", u""},
      // No escapes: backslashes stay.
      {u"\"a\\nb\"=\"c\\n\"", u"a\\nb", u"c\\n"},
      // NUL ends the text as in a C string.
      {u"\"OK\"=\"Bi\0en\"", u"OK", u""},
  };
  for (const auto& c : cases) {
    const MessageLine line = ParseMessageLine(c.piece);
    EXPECT_EQ(line.key, c.key) << Utf16ToUtf8(c.piece);
    EXPECT_EQ(line.value, c.value) << Utf16ToUtf8(c.piece);
  }
}

TEST(MessagesFileTest, LongLinesAreReadInPiecesOf1023Characters) {
  // 1022 characters plus the line end fill one piece exactly.
  const std::u16string fits = u"\"k\"=\"" + std::u16string(1016, u'v') + u"\"\n";
  ASSERT_EQ(fits.size(), 1023u);
  EXPECT_EQ(ParseMessageLines(fits).size(), 1u);
  // One more character: the line end is read as a second (empty) line.
  const std::u16string longer = u"\"k\"=\"" + std::u16string(1017, u'v') + u"\"\n";
  const auto pieces = ParseMessageLines(longer);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].key, u"k");
  EXPECT_EQ(pieces[1].key, u"");
  // The tail of a long line is a line of its own.
  const std::u16string split = std::u16string(1023, u' ') + u"\"K\"=\"V\"\n";
  const auto tail = ParseMessageLines(split);
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[1].key, u"K");
  EXPECT_EQ(tail[1].value, u"V");
}

TEST(MessagesFileTest, MalformedBytesDecodeWithoutFailing) {
  const struct {
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"", u""},
      {"\xFF\xFE", u""},
      {"A", u""},                                           // odd byte alone
      {std::string("A\0B", 3), u"A"},                       // odd trailing byte dropped
      {std::string("\x00\xD8\x41\x00", 4), u"\uFFFDA"},     // lone high surrogate
      {std::string("\x00\xDC", 2), u"\uFFFD"},              // lone low surrogate
      {std::string("\x3D\xD8\x00\xDE", 4), u"\U0001F600"},  // a valid pair stays
      {"\xEF\xBB\xBF\xC3\x28", u"\uFFFD("},                 // bad continuation
      {"\xEF\xBB\xBF\xE2\x82", u"\uFFFD"},                  // truncated at the end
      {"\xEF\xBB\xBF\xC0\xAF", u"\uFFFD"},                  // overlong
      {"\xEF\xBB\xBF\xED\xA0\x80", u"\uFFFD"},              // encoded surrogate
      {"\xEF\xBB\xBF"
       "a\r\nb\rc",
       u"a\nb\rc"},  // CR LF reads as LF
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeMessagesText(c.bytes), c.text);
}

TEST(MessageTranslatorTest, ReadsEveryEncodingWithAndWithoutMark) {
  const std::u16string text = u"\"OK\" = \"D\u0627\"\r\n\"Abort\"=\"Halt\"\n";
  for (const Encoding encoding : {Encoding::kUtf16LeBom, Encoding::kUtf16Le, Encoding::kUtf8Bom}) {
    MessagesFolder folder;
    folder.WriteText("en", text, encoding);
    CMessageTranslator translator(folder.path());
    ASSERT_EQ(translator.LoadMessages("EN"), 1);
    EXPECT_EQ(translator.Translate("OK"), u"D\u0627");
    EXPECT_EQ(translator.Translate("Abort"), u"Halt");
  }
}

// The lookup cases over one table.
TEST(MessageTranslatorTest, WholeKeysWinElseKeysAreReplacedInByteOrder) {
  MessagesFolder folder;
  folder.WriteText("en",
                   u"\"OK\"=\"Bien\"\n"
                   u"\"Cancel\"=\"OK then\"\n"  // a whole-key value is not replaced further
                   u"\"finger\"=\"Finger\"\n"
                   u"\"Fing\"=\"X\"\n"  // byte order: "Fing" < "OK" < "finger"
                   u"\"ab\"=\"b\"\n"
                   u"\"b\"=\"c\"\n"  // works on the result of "ab"
                   u"line without quotes\n"
                   u"\"\"=\"never\"\n"  // the empty key changes nothing
                   u"\"dup\"=\"first\"\n\"dup\"=\"second\"\n"
                   u"\"caf\u00e9\"=\"Caf\"\n");  // a non-ASCII key
  CMessageTranslator translator(folder.path());
  ASSERT_EQ(translator.LoadMessages("en"), 1);
  const struct {
    const char* text;
    const char16_t* expected;
  } cases[] = {
      {"OK", u"Bien"},
      {"Press OK or OK.", u"Press Bien or Bien."},
      {"Cancel", u"OK then"},
      {"a finger", u"a Finger"},  // "Fing" does not occur before "finger" turns into it
      {"abab", u"cc"},
      {"", u""},
      {"dup", u"second"},
      {"no keys here", u"no keys here"},
      {"caf\xC3\xA9!", u"Caf!"},
  };
  for (const auto& c : cases) EXPECT_EQ(translator.Translate(c.text), c.expected) << c.text;
  // The wide entry keeps characters outside any 8-bit code page.
  EXPECT_EQ(translator.Translate(u"caf\u00e9 \u0627 OK"), u"Caf \u0627 Bien");
  // Results are values: many in a row do not overwrite each other.
  std::vector<std::u16string> results;
  for (int i = 0; i < 17; ++i) results.push_back(translator.Translate("OK"));
  EXPECT_EQ(results.front(), u"Bien");
}

TEST(MessageTranslatorTest, LanguagesAddToTheTableAndBadNamesLoadNothing) {
  MessagesFolder folder;
  folder.WriteText("en", u"\"OK\"=\"Okay\"\n\"Yes\"=\"Yep\"\n");
  folder.WriteText("ps", u"\"OK\"=\"\u0633\u0645\"\n");
  folder.WriteText("", u"\"Yes\"=\"Root\"\n");
  folder.WriteText("../../escape", u"\"OK\"=\"Escaped\"\n");

  CMessageTranslator translator(folder.path());
  // Without anything loaded the dialogs' entry points load "EN" themselves.
  EXPECT_EQ(translator.Translate("OK"), u"Okay");
  ASSERT_EQ(translator.LoadMessages("PS"), 1);  // the folder is "ps"
  EXPECT_EQ(translator.Translate("OK"), u"\u0633\u0645");
  EXPECT_EQ(translator.Translate("Yes"), u"Yep");  // kept from "EN"

  const struct {
    const char* language;
    int loaded;
  } cases[] = {
      {"", 1},  // the res folder itself
      {"../../escape", 0},
      {"..", 0},
      {"en/../ps", 0},
      {"a b", 0},
      {"abcdefghijklmnop", 0},   // 16 characters: valid, but no such folder
      {"abcdefghijklmnopq", 0},  // 17: refused
      {"zz", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(translator.LoadMessages(c.language), c.loaded) << c.language;
  EXPECT_EQ(translator.Translate("OK"), u"\u0633\u0645");
  EXPECT_EQ(translator.Translate("Yes"), u"Root");
  EXPECT_TRUE(IsValidLanguage("abcdefghijklmnop"));
  EXPECT_TRUE(IsValidLanguage("pt-BR_2"));
  EXPECT_TRUE(translator.MessagesPath("../x").empty());
  EXPECT_EQ(translator.MessagesPath("PS"), folder.path() / "res" / "ps" / "messages.txt");
}

TEST(MessageTranslatorTest, WithoutAnyFileTextsComeBackUnchanged) {
  MessagesFolder folder;
  CMessageTranslator translator(folder.path());
  for (const char* key : kDialogTextKeys) EXPECT_EQ(translator.Translate(key), Utf8ToUtf16(key));
  EXPECT_EQ(translator.Translate(u"Wide \u0627"), u"Wide \u0627");
  EXPECT_EQ(translator.Size(), 0u);
}

TEST(MessageTranslatorTest, RightToLeftOnlyForPs) {
  const struct {
    const char* language;
    bool rtl;
  } cases[] = {{"ps", true},   {"PS", true},  {"Ps", true}, {"p", false},
               {"pss", false}, {"en", false}, {"", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(IsRightToLeftLanguage(c.language), c.rtl) << c.language;
    EXPECT_EQ(GetMessageBoxRtlFlags(c.language), c.rtl ? 0x00180000u : 0u);
    EXPECT_EQ(GetRtlExStyle(c.language), c.rtl ? 0x00402000u : 0u);
  }
}

TEST(MessageTranslatorTest, BadFilesNeitherCrashNorRunAway) {
  MessagesFolder folder;
  // Larger than 1 MiB: not read at all.
  folder.Write("big", testing::Encode(u"\"OK\"=\"Big\"\n", Encoding::kUtf16LeBom) +
                          std::string(kMessagesFileMaxBytes, ' '));
  // Each key multiplies the text by 64: unchecked, five keys would make
  // gigabytes of one text.
  std::u16string runaway;
  for (const char16_t* key : {u"a", u"b", u"c", u"d", u"e"}) {
    const char16_t next = static_cast<char16_t>(key[0] + 1);
    runaway += u"\"" + std::u16string(key) + u"\"=\"" + std::u16string(64, next) + u"\"\n";
  }
  folder.WriteText("runaway", runaway);
  folder.Write("junk", std::string("\xFF\xFE\x00\xD8\"\x00\x00\x00=\x00\xC3", 11));

  CMessageTranslator translator(folder.path());
  EXPECT_EQ(translator.LoadMessages("big"), 0);
  EXPECT_EQ(translator.Size(), 0u);
  ASSERT_EQ(translator.LoadMessages("runaway"), 1);
  const std::u16string grown = translator.Translate("xax");
  EXPECT_LE(grown.size(), kTranslationMaxCharacters);
  EXPECT_GT(grown.size(), 64u * 64u);  // it grew until the limit stopped it
  EXPECT_EQ(translator.LoadMessages("junk"), 1);
  EXPECT_EQ(translator.Translate("OK"), u"OK");
}

// A large or hostile file cannot make one translation slow: keys beyond the
// limit are not read, and a translation stops searching once its budget is
// spent, as it stops growing at the length limit.
TEST(MessageTranslatorTest, LargeFilesAreBoundedInKeysAndSearch) {
  MessagesFolder folder;
  std::u16string many;
  for (size_t i = 0; i < kMessagesMaxKeys + 100; ++i) {
    const std::string key = "k" + std::to_string(100000 + i);
    many += u"\"" + Utf8ToUtf16(key) + u"\"=\"v\"\n";
  }
  many += u"\"k100000\"=\"again\"\n";  // a known key is still replaced
  many += u"\"" + std::u16string(kMessageKeyMaxCharacters + 1, u'L') + u"\"=\"v\"\n";
  folder.WriteText("many", many);

  // Two keys blow the text up near the length limit; each later key then
  // costs a search over all of it.
  std::u16string wide = u"\"a\"=\"" + std::u16string(1000, u'b') + u"\"\n";
  wide += u"\"b\"=\"" + std::u16string(60, u'x') + u"\"\n";
  for (int i = 0; i < 300; ++i) {
    wide += u"\"m" + Utf8ToUtf16(std::to_string(1000 + i)) + u"\"=\"M\"\n";
  }
  wide += u"\"z\"=\"Z\"\n";
  folder.WriteText("wide", wide);

  CMessageTranslator translator(folder.path());
  ASSERT_EQ(translator.LoadMessages("many"), 1);
  EXPECT_EQ(translator.Size(), kMessagesMaxKeys);
  EXPECT_EQ(translator.Translate("k100000"), u"again");
  EXPECT_EQ(translator.Translate("k100001"), u"v");
  const std::string beyond = "k" + std::to_string(100000 + kMessagesMaxKeys);
  EXPECT_EQ(translator.Translate(beyond), Utf8ToUtf16(beyond));

  CMessageTranslator bounded(folder.path());
  ASSERT_EQ(bounded.LoadMessages("wide"), 1);
  EXPECT_EQ(bounded.Translate("z"), u"Z");  // whole-text keys cost no search
  const std::u16string spent = bounded.Translate("az");
  ASSERT_EQ(spent.size(), 60001u);
  EXPECT_EQ(spent.back(), u'z');                    // the search stopped before reaching "z"
  EXPECT_EQ(bounded.Translate("m1000 z"), u"M Z");  // short texts translate in full
}

}  // namespace
}  // namespace enroll_ui

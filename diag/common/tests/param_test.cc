/*
 * Exercises named, typed parameter records and the group that stores them by name. The first half
 * drives a CISParamGroup through its ways of adding, changing and looking up records. Two levels
 * of failure show up there: warnings, where a call returns false, and critical ones, where it
 * throws; both leave their text in LastError. The rest works on single records: how a type maps to
 * a code, how text values are owned, and how FromString turns text into the value that the
 * record's code calls for.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "diag/common/is_param.h"
#include "diag/common/is_param_group.h"
#include "diag/common/result_codes.h"

namespace diag {
namespace {

using ::testing::HasSubstr;

// Runs `body`, which must throw CISException -797, and returns its message.
std::string CriticalMessage(const std::function<void()>& body) {
  // A wrong code is recorded without stopping, so the text is still returned for comparison. If
  // the body returns normally, the failure is recorded and the empty string makes the caller's
  // comparison fail too. Exceptions of other types pass through to googletest.
  try {
    body();
  } catch (const CISException& e) {
    EXPECT_EQ(e.Code(), kISErrParam);
    return e.Text();
  }
  ADD_FAILURE() << "no CISException thrown";
  return {};
}

// googletest builds a new fixture for each test, so records never carry over from one test to the
// next. The type names come from TypeNameOf instead of literals, which keeps the expected messages
// in step with the library's own spelling.
class ParamGroupTest : public ::testing::Test {
 protected:
  const std::string int_name = CISParam::TypeNameOf<int>();
  const std::string bool_name = CISParam::TypeNameOf<bool>();
  CISParamGroup group;
};

// An empty LastError stands for "nothing reported yet"; later tests rely on that to tell a silent
// success from a warning.
TEST_F(ParamGroupTest, StartsNamelessAndEmpty) {
  EXPECT_EQ(group.Name(), "noname");
  EXPECT_EQ(group.LastError(), "");
  EXPECT_EQ(group.Count(), 0);
}

TEST_F(ParamGroupTest, SetAppendsOnceThenChangesTheValue) {
  // The first Set finds no "gain" and appends a record with the default description; the second
  // finds it and only replaces the value, so 5 becomes 7 while the count stays 1.
  EXPECT_TRUE(group.Set<int>("gain", 5));
  ASSERT_EQ(group.Count(), 1);
  EXPECT_EQ(group.Get<int>("gain").Value<int>(), 5);
  EXPECT_TRUE(group.Set<int>("gain", 7));
  EXPECT_EQ(group.Count(), 1);
  EXPECT_EQ(group.Get<int>("gain").Value<int>(), 7);
  EXPECT_EQ(group.GetAt(0).description, "N/A");
}

TEST_F(ParamGroupTest, SetOfAnotherTypeIsCritical) {
  group.Set<int>("gain", 5);
  // The message names the type that was asked for (bool), not the stored one (int). The same text
  // must arrive both in the exception and in LastError, and the stored 5 must survive the throw.
  const std::string expected = "[CRITICAL] Cannot set parameter (" + bool_name + " gain)!!";
  EXPECT_EQ(CriticalMessage([&] { group.Set<bool>("gain", true); }), expected);
  EXPECT_EQ(group.LastError(), expected);
  EXPECT_EQ(group.Get<int>("gain").Value<int>(), 5);
}

TEST_F(ParamGroupTest, AddOfATakenNameWarns) {
  // Add takes no value, so the type in the warning is the one the second call asked for, int,
  // although the record that holds the name is a bool. The refused call leaves both the count and
  // the stored type alone.
  ASSERT_TRUE(group.Add<bool>("gain"));
  EXPECT_FALSE(group.Add<int>("gain"));
  EXPECT_EQ(group.LastError(),
            "[WARNING] Parameter name is already reserved by another parameter (type : " +
                int_name + ")!!");
  EXPECT_EQ(group.Count(), 1);
  EXPECT_FALSE(group.Get<bool>("gain").Value<bool>());  // added zero-valued
}

TEST_F(ParamGroupTest, AddWithValueSetsAnExistingRecordYetWarns) {
  EXPECT_TRUE(group.AddWithValue<int>("gain", 3));
  EXPECT_EQ(group.LastError(), "");
  // False here does not mean that nothing was stored: it reports that the name existed, while the
  // value has already gone from 3 to 9. A caller that needs the old value kept must use AddParam
  // with overwrite off.
  EXPECT_FALSE(group.AddWithValue<int>("gain", 9));
  EXPECT_EQ(group.Get<int>("gain").Value<int>(), 9);
  EXPECT_THAT(group.LastError(), HasSubstr("[WARNING] Parameter name is already reserved"));
}

TEST_F(ParamGroupTest, AddParamHonoursOverwrite) {
  group.Set<int>("gain", 1);
  // The flag matters only when the name is taken: false keeps 1, true replaces it with 3. For the
  // free name "ratio" the record is added even with false.
  EXPECT_FALSE(group.AddParam(CISParamT<int>("gain", 2), false));
  EXPECT_EQ(group.Get<int>("gain").Value<int>(), 1);
  EXPECT_TRUE(group.AddParam(CISParamT<int>("gain", 3), true));
  EXPECT_EQ(group.Get<int>("gain").Value<int>(), 3);
  EXPECT_TRUE(group.AddParam(CISParamT<float>("ratio", 0.5f), false));
  EXPECT_EQ(group.Get<float>("ratio").Value<float>(), 0.5f);
}

TEST_F(ParamGroupTest, InsertOfAnotherTypeWarnsWithTheTabbedText) {
  group.Set<int>("gain", 5);
  EXPECT_FALSE(group.Insert(CISParamT<float>("gain", 1.5f)));
  // The run of tabs is part of the message, so the comparison is exact on purpose. The type is
  // given as the hexadecimal code of the incoming record, float being code 9, and not as a type
  // name as in the other warnings.
  EXPECT_EQ(group.LastError(),
            "[WARNING] Parameter name is already reserved \t\t\t\t\t\tby different type "
            "parameter (type: 0x0009)!!");
  EXPECT_EQ(group.Get<int>("gain").Value<int>(), 5);
}

TEST_F(ParamGroupTest, InsertMovesValuesButNotDescriptions) {
  EXPECT_TRUE(group.Insert(CISParamT<double>("exposure", 2.25, "long description")));
  EXPECT_EQ(group.Get<double>("exposure").Value<double>(), 2.25);
  // The record arrives with an empty description, neither the one supplied nor the "N/A" that Set
  // gives to a record it creates.
  EXPECT_EQ(group.Get<double>("exposure").description, "");
  EXPECT_TRUE(group.Insert(CISParamT<double>("exposure", 4.5)));
  EXPECT_EQ(group.Count(), 1);
  EXPECT_EQ(group.Get<double>("exposure").Value<double>(), 4.5);
}

TEST_F(ParamGroupTest, FailedLookupsAreCritical) {
  group.Set<int>("a", 1);
  group.Set<int>("b", 2);
  // The lambdas hold the group by reference and run later, inside the loop, so they see both
  // records. With two records the valid indexes are 0 and 1, which makes 2 the first bad one.
  // GetByName knows no type, hence the 0xffff in its message.
  const struct {
    const char* name;
    std::function<void()> body;
    std::string expected;
  } cases[] = {
      {"GetAt count", [&] { group.GetAt(2); }, "[CRITICAL] Cannot Get a parameter instance at 2!!"},
      {"GetAt negative", [&] { group.GetAt(-1); },
       "[CRITICAL] Cannot Get a parameter instance at -1!!"},
      {"Get of a missing name", [&] { group.Get<int>("c"); },
       "[CRITICAL] Cannot Get a parameter instance (" + int_name + " c)!!"},
      {"Get of another type", [&] { group.Get<bool>("a"); },
       "[CRITICAL] Cannot Get a parameter instance (" + bool_name + " a)!!"},
      {"GetByName", [&] { group.GetByName("c"); },
       "[CRITICAL] Cannot Get a parameter instance (type: 0xffff, name:c)!!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CriticalMessage(c.body), c.expected);
    // LastError holds the latest message only, so it is compared after each case, before the next
    // one replaces it.
    EXPECT_EQ(group.LastError(), c.expected);
  }
  EXPECT_EQ(group.GetAt(1).name, "b");
  EXPECT_EQ(group.GetByName("a").type_code, 3);
}

TEST_F(ParamGroupTest, NamesCompareAsExactTexts) {
  group.Set<int>("gain", 1);
  EXPECT_EQ(group.FindByName("Gain"), nullptr);
  EXPECT_EQ(group.FindByName("gai"), nullptr);
  EXPECT_EQ(group.FindByName("gain "), nullptr);
  // The explicit length of 6 keeps the zero byte and the "x" in the string. Built from a plain
  // literal, the name would stop at "gain" and match the stored record.
  EXPECT_EQ(group.FindByName(std::string("gain\0x", 6)), nullptr);
  EXPECT_NE(group.FindByName("gain"), nullptr);
}

TEST_F(ParamGroupTest, ReferencesStayValidWhileRecordsAreAdded) {
  // The comma expression stores "first" and then yields index 0, so the record exists before GetAt
  // looks for it.
  CISParam& first = group.GetAt((group.Set<int>("first", 1), 0));
  // A hundred additions would force a contiguous array of records to move and leave the reference
  // dangling. The group must therefore hold records at fixed addresses until Clear; the reference
  // is not read after that.
  for (int i = 0; i < 100; ++i) group.Set<int>("r" + std::to_string(i), i);
  EXPECT_EQ(first.Value<int>(), 1);
  group.Clear();
  EXPECT_EQ(group.Count(), 0);
}

TEST(ParamTextTest, TextRecordsKeepTheirTextThroughCopiesAndGroups) {
  CISParamT<std::string> original("folder", std::string("C:\\data\\capture"));
  EXPECT_EQ(original.type_code, kISParamText);
  // For text records ValuePtr yields the address of a std::string, not of characters, so the cast
  // must name std::string.
  EXPECT_EQ(*static_cast<std::string*>(original.ValuePtr()), "C:\\data\\capture");

  CISParamT<std::string> copy(original);
  original.SetValue(std::string("changed"));
  EXPECT_EQ(copy.Value(), "C:\\data\\capture");  // the copy owns its text
  // The pointer must lead to the copy's own string. Had the copy taken over the original's
  // pointer, it would follow later changes to the original.
  EXPECT_EQ(copy.ValuePtr(), static_cast<void*>(&copy.text_value));

  CISParamGroup group;
  EXPECT_TRUE(group.Insert(copy));  // new record: the text arrives
  EXPECT_EQ(group.Get<std::string>("folder").Value<std::string>(), "C:\\data\\capture");
  EXPECT_TRUE(group.Insert(original));  // existing record: the text is replaced
  EXPECT_EQ(group.Get<std::string>("folder").Value<std::string>(), "changed");

  EXPECT_TRUE(group.Set<std::string>("folder", "third"));
  EXPECT_EQ(group.Get<std::string>("folder").Value<std::string>(), "third");
  // Copying a group must copy the texts as well: the later change to "fourth" in the source must
  // not reach the copy, which keeps "third".
  const CISParamGroup group_copy = group;
  group.Set<std::string>("folder", "fourth");
  EXPECT_EQ(const_cast<CISParamGroup&>(group_copy).Get<std::string>("folder").text_value, "third");
}

TEST(ParamTest, SetValueStoresOnlyItsOwnType) {
  CISParamT<int> gain("gain", 4);
  // The qualified call picks the base class template, which takes a type argument. Float and
  // unsigned are refused because their type differs from int, even where they have the same size.
  EXPECT_FALSE(gain.CISParam::SetValue<float>(2.0f));
  EXPECT_FALSE(gain.CISParam::SetValue<unsigned>(9u));
  EXPECT_EQ(gain.Value(), 4);
  // Codes without a value type of their own take their named type's values.
  CISParam raw;
  raw.Init("raw", 11, nullptr);
  EXPECT_TRUE(raw.SetValue<unsigned short>(600));
  EXPECT_EQ(raw.Value<unsigned short>(), 600);
  // long shares the 64-bit code with long long.
  CISParamT<long> wide("wide", 1L << 40);
  EXPECT_EQ(wide.type_code, 4);
  EXPECT_EQ(wide.Value(), 1L << 40);
}

TEST(ParamTest, TypeCodesAndNames) {
  // Checked at compile time, so a changed code stops the build. The numbers are fixed here because
  // FromString and the hexadecimal messages work from them; a type without a code gives -1.
  static_assert(CISParamT<bool>::TypeCode() == 0);
  static_assert(CISParamT<long long>::TypeCode() == 4);
  static_assert(CISParamT<unsigned long>::TypeCode() == 8);
  static_assert(CISParamT<_tag_is_rect>::TypeCode() == 14);
  static_assert(CISParamT<void*>::TypeCode() == 20);
  static_assert(CISParamT<std::string>::TypeCode() == 24);
  static_assert(CISParamT<long double>::TypeCode() == -1);
  EXPECT_EQ(CISParam::TypeName(3), "int");
  EXPECT_EQ(CISParam::TypeName(4), "long long");
  EXPECT_EQ(CISParam::TypeName(11), "unsigned short");
  EXPECT_EQ(CISParam::TypeName(15), "unsigned char");
  EXPECT_EQ(CISParam::TypeName(12), "diag::_tag_is_point2d");
  EXPECT_EQ(CISParam::TypeName(25), "diag::CISMatrix<unsigned char, 0, 1>");
  // Codes run from 0 to 25; on either side of that range the name is empty and nothing is thrown.
  // TypeNameOf does not depend on a code, so long double still has a name.
  EXPECT_EQ(CISParam::TypeName(26), "");
  EXPECT_EQ(CISParam::TypeName(-1), "");
  EXPECT_EQ(CISParam::TypeNameOf<long double>(), "long double");
}

TEST(ParamTest, DescriptionDefaultsToNA) {
  EXPECT_EQ(CISParamT<int>("x").description, "N/A");
  EXPECT_EQ(CISParamT<int>("x", 1, "gain of the sensor").description, "gain of the sensor");
}

// Reads through the base class, since the records below get their type at run time from Init and
// not from a template argument.
template <typename T>
T ValueOf(const CISParam& p) {
  return p.Value<T>();
}

TEST(ParamFromStringTest, EveryTypeCodeParsesItsFormat) {
  int target = 0;
  char pointer_text[32];
  // The text form of %p differs between platforms, so the pointer text is produced here and parsed
  // back instead of being written as a literal.
  std::snprintf(pointer_text, sizeof pointer_text, "%p", static_cast<void*>(&target));
  void* const pointer = &target;

  struct Case {
    int code;
    std::string text;
    std::function<bool(const CISParam&)> check;
  };
  // Several texts lie beyond the signed range of the same width, so a parse through the wrong type
  // shows: 200 is above 127, 65000 above 32767 and 4000000000 above 2147483647.
  const Case cases[] = {
      {0, "true", [](const CISParam& p) { return ValueOf<bool>(p) && p.text_value == "true"; }},
      {1, "-12", [](const CISParam& p) { return ValueOf<char>(p) == -12; }},
      {2, "-30000", [](const CISParam& p) { return ValueOf<short>(p) == -30000; }},
      {3, "123456", [](const CISParam& p) { return ValueOf<int>(p) == 123456; }},
      {4, "-9000000000", [](const CISParam& p) { return ValueOf<long long>(p) == -9000000000LL; }},
      {5, "200", [](const CISParam& p) { return ValueOf<unsigned char>(p) == 200; }},
      {6, "65000", [](const CISParam& p) { return ValueOf<unsigned short>(p) == 65000; }},
      {7, "4000000000", [](const CISParam& p) { return ValueOf<unsigned>(p) == 4000000000u; }},
      {8, "18000000000000000000",
       [](const CISParam& p) { return ValueOf<unsigned long long>(p) == 18000000000000000000ULL; }},
      {9, "1.5", [](const CISParam& p) { return ValueOf<float>(p) == 1.5f; }},
      {10, "-2.125", [](const CISParam& p) { return ValueOf<double>(p) == -2.125; }},
      {11, "513", [](const CISParam& p) { return ValueOf<unsigned short>(p) == 513; }},
      {12, "(1.5, -2)",
       [](const CISParam& p) {
         auto v = ValueOf<_tag_is_point2d>(p);
         return v.x == 1.5 && v.y == -2;
       }},
      {13, "(1, 2, 3.5)",
       [](const CISParam& p) {
         auto v = ValueOf<_tag_is_point3d>(p);
         return v.x == 1 && v.y == 2 && v.z == 3.5;
       }},
      {14, "(10, 20, 300.25, 400)",
       [](const CISParam& p) {
         auto v = ValueOf<_tag_is_rect>(p);
         return v.left == 10 && v.top == 20 && v.right == 300.25 && v.bottom == 400;
       }},
      {15, "77", [](const CISParam& p) { return ValueOf<unsigned char>(p) == 77; }},
      {16, "1025", [](const CISParam& p) { return ValueOf<unsigned short>(p) == 1025; }},
      {17, "#ff8000ff",
       [](const CISParam& p) {
         // The text carries four byte pairs but the colour has three fields: ff gives 255, 80
         // gives 128, 00 gives 0, and the last pair is left out.
         auto v = ValueOf<_tag_is_color3c>(p);
         return v.r == 255 && v.g == 128 && v.b == 0;
       }},
      {18, "#0102a0ff",
       [](const CISParam& p) {
         auto v = ValueOf<_tag_is_color4c>(p);
         return v.r == 1 && v.g == 2 && v.b == 0xa0 && v.a == 0xff;
       }},
      {19, "9", [](const CISParam& p) { return ValueOf<unsigned char>(p) == 9; }},
      {20, pointer_text, [&](const CISParam& p) { return ValueOf<void*>(p) == pointer; }},
      {21, pointer_text, [&](const CISParam& p) { return ValueOf<void*>(p) == pointer; }},
      {22, pointer_text, [&](const CISParam& p) { return ValueOf<void*>(p) == pointer; }},
      {23, pointer_text, [&](const CISParam& p) { return ValueOf<void*>(p) == pointer; }},
      {24, "any text, 1 2 3", [](const CISParam& p) { return p.text_value == "any text, 1 2 3"; }},
      {25, pointer_text, [&](const CISParam& p) { return ValueOf<void*>(p) == pointer; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code) + " text " + c.text);
    CISParam p;
    p.Init("p", c.code, nullptr);
    // FromString chooses the format from the code given to Init, so Init has to come first.
    EXPECT_TRUE(p.FromString(c.text.c_str()));
    EXPECT_TRUE(c.check(p));
  }
}

TEST(ParamFromStringTest, MismatchingTextsKeepTheValue) {
  const struct {
    int code;
    const char* text;
  } cases[] = {{3, "abc"},     {4, ""},     {9, "x1"},  {12, "1.5, 2"}, {14, "(1, 2, 3)"},
               {17, "ff8000"}, {18, "#12"}, {20, "zz"}, {7, "-"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CISParam p;
    p.Init("p", c.code, nullptr);
    // The fill pattern exposes partial writes: "(1, 2, 3)" lacks the fourth number of a rectangle,
    // and the three numbers that do parse must not reach the value.
    std::memset(p.value, 0x5A, sizeof p.value);
    // True means that the code is known, not that the text was understood. A caller cannot detect
    // a bad text from the result.
    EXPECT_TRUE(p.FromString(c.text));
    for (unsigned char byte : p.value) ASSERT_EQ(byte, 0x5A);
  }
}

TEST(ParamFromStringTest, BooleansAndCodesOutsideTheTable) {
  CISParam flag;
  flag.Init("flag", 0, nullptr);
  flag.FromString("true");
  EXPECT_TRUE(flag.Value<bool>());
  // Only the lower-case "true" gives true. "TRUE" is accepted as text and kept in text_value, yet
  // it turns the earlier true into false.
  EXPECT_TRUE(flag.FromString("TRUE"));
  EXPECT_FALSE(flag.Value<bool>());
  EXPECT_EQ(flag.text_value, "TRUE");

  for (int code : {26, 100, -1}) {
    CISParam p;
    p.Init("p", code, nullptr);
    EXPECT_FALSE(p.FromString("1")) << code;
  }
  CISParam p;
  p.Init("p", 3, nullptr);
  // A null text is refused even though code 3 is known, unlike an empty text, which returns true
  // and leaves the value alone.
  EXPECT_FALSE(p.FromString(nullptr));
}

TEST(ParamNameTest, UnnamedParametersGetDistinctDefaultNames) {
  CISParamT<int> a;
  CISParamT<int> b;
  // The default name ends in five upper-case hexadecimal digits, and two unnamed records in a row
  // must differ, or they would collide in a group that finds records by name.
  EXPECT_THAT(a.name, ::testing::MatchesRegex("@ISP_NONAME_[0-9A-F]{5}"));
  EXPECT_NE(a.name, b.name);
  CISParamT<int> named("named");
  EXPECT_EQ(named.name, "named");
}

}  // namespace
}  // namespace diag

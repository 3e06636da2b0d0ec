/*
 * Drives the QVM C interface from outside: handles, parameters, one-to-one verification, gallery
 * and step-wise identification, template rotation and the key byte that orders candidates.
 * Templates come from seeded generators, so each run sees the same reference, mate and stranger
 * for a seed. Much of the code guards state kept on a handle between calls: a loaded probe, tables
 * built for it, a turned copy, the settings. Tests therefore run calls in a deliberate order on
 * one handle, or take a fresh one where leftovers would blur the result. Outputs often start at
 * impossible values such as -7, to show that the call wrote them.
 */
#include "engine/match/qvm_api.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "engine/core/compact_template.h"
#include "engine/match/match_policy.h"
#include "engine/match/minutia_matcher.h"
#include "engine/match/template_intake.h"
#include "engine/match/tests/qvm_test_support.h"

namespace engine::testing {
namespace {

// The calls sit in the initialisers of the table, so they run in row order while it is built,
// after the successful delete above. The loop further down merely compares the collected codes.
TEST(QvmHandleTest, CreateDeleteAndBadHandles) {
  EXPECT_EQ(QVM_Create(nullptr), QVM_ERR_INVALID_PARAMETERS);
  // Creation must treat its argument as pure output: the junk address has to be replaced by a
  // handle that the delete below accepts.
  void* handle = reinterpret_cast<void*>(0x1234);
  ASSERT_EQ(QVM_Create(&handle), QVM_OK);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(QVM_Delete(handle), QVM_OK);
  // The 7 must become 0: a verification refused for its handle still clears the verdict, so a
  // caller who ignores the code does not read an old match.
  int value = 0, verified = 7;
  const uint8_t bytes[16] = {};
  struct Case {
    int code;
    const char* reason;
  };
  const Case cases[] = {
      {QVM_Delete(handle), "deleted twice"},
      {QVM_Delete(nullptr), "null handle"},
      {QVM_SetParameter(handle, QVM_PARAM_FAST_MODE, &value), "set on a deleted handle"},
      {QVM_GetParameter(handle, QVM_PARAM_FAST_MODE, &value), "get on a deleted handle"},
      {QVM_Verify(handle, bytes, 16, bytes, 16, &verified), "verify on a deleted handle"},
      {QVM_AbortIdentify(handle), "abort on a deleted handle"},
      {QVM_AbortIdentify(&value), "a pointer that never was a handle"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, QVM_ERR_INVALID_PARAMETERS) << c.reason;
  EXPECT_EQ(verified, 0);
}

// Each row writes one parameter and reads one back, not necessarily the same one. The two rows
// with a refused write read the security level instead, and expect the 4 of an untouched handle.
TEST(QvmParameterTest, SetAndGetFollowTheTable) {
  struct Case {
    int id, value;
    int set_code;
    int read_id, want;
    const char* reason;
  };
  const Case cases[] = {
      {QVM_PARAM_SECURITY_LEVEL, 0, QVM_OK, QVM_PARAM_SECURITY_LEVEL, 1, "level 0 clamps to 1"},
      {QVM_PARAM_SECURITY_LEVEL, 12, QVM_OK, QVM_PARAM_SECURITY_LEVEL, 7, "level 12 clamps to 7"},
      {QVM_PARAM_FAST_MODE, 5, QVM_OK, QVM_PARAM_FAST_MODE, 1, "fast mode reduces to 1"},
      {QVM_PARAM_FAST_MODE, 0, QVM_OK, QVM_PARAM_FAST_MODE, 0, "fast mode off"},
      {QVM_PARAM_AUTO_ROTATE, -3, QVM_OK, QVM_PARAM_AUTO_ROTATE, 1, "auto-rotate reduces to 1"},
      {QVM_PARAM_ISO_TEMPLATE, 5, QVM_OK, QVM_PARAM_ISO_TEMPLATE, 1, "ISO flag reduces to 1"},
      {QVM_PARAM_VERSION, 1, QVM_ERROR, QVM_PARAM_SECURITY_LEVEL, 4, "version is read-only"},
      {999, 1, QVM_ERROR, QVM_PARAM_SECURITY_LEVEL, 4, "unknown identifier"},
  };
  for (const Case& c : cases) {
    // A new handle per row keeps rows independent. With a shared one, the clamped level 7 from the
    // second row would still be there when the last rows expect the default 4.
    Matcher m;
    EXPECT_EQ(QVM_SetParameter(m.get(), c.id, &c.value), c.set_code) << c.reason;
    int got = -1;
    ASSERT_EQ(QVM_GetParameter(m.get(), c.read_id, &got), QVM_OK) << c.reason;
    EXPECT_EQ(got, c.want) << c.reason;
  }
  Matcher m;
  EXPECT_EQ(QVM_SetParameter(m.get(), QVM_PARAM_FAST_MODE, nullptr), QVM_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(QVM_GetParameter(m.get(), QVM_PARAM_FAST_MODE, nullptr), QVM_ERR_INVALID_PARAMETERS);
  int unknown = 0;
  EXPECT_EQ(QVM_GetParameter(m.get(), 12345, &unknown), QVM_ERROR);
}

// The ISO flag and the template type are two views of one setting. Setting the flag selects 2002,
// clearing it selects 2001, and the flag reads 1 just while the type is 2002.
TEST(QvmParameterTest, IsoFlagAndTemplateTypeMoveTogether) {
  Matcher m;
  int type = 0, iso = -1;
  // Starting from 2003 shows that raising the flag replaces a different type, and that clearing it
  // later gives 2001 rather than going back to 2003.
  ASSERT_EQ(QVM_SetTemplateType(m.get(), 2003), QVM_OK);
  m.Set(QVM_PARAM_ISO_TEMPLATE, 5);
  QVM_GetTemplateType(m.get(), &type);
  QVM_GetParameter(m.get(), QVM_PARAM_ISO_TEMPLATE, &iso);
  EXPECT_EQ(type, 2002);
  EXPECT_EQ(iso, 1);
  m.Set(QVM_PARAM_ISO_TEMPLATE, 0);
  QVM_GetTemplateType(m.get(), &type);
  EXPECT_EQ(type, 2001);
  // The opposite direction: the type is set and the flag is read. Type 2004 must read as 0 and
  // type 2002 as 1.
  ASSERT_EQ(QVM_SetTemplateType(m.get(), 2004), QVM_OK);
  QVM_GetParameter(m.get(), QVM_PARAM_ISO_TEMPLATE, &iso);
  EXPECT_EQ(iso, 0);
  ASSERT_EQ(QVM_SetTemplateType(m.get(), 2002), QVM_OK);
  QVM_GetParameter(m.get(), QVM_PARAM_ISO_TEMPLATE, &iso);
  EXPECT_EQ(iso, 1);
  EXPECT_EQ(QVM_GetTemplateType(m.get(), nullptr), QVM_ERR_INVALID_PARAMETERS);
}

TEST(QvmParameterTest, FixedTexts) {
  Matcher m;
  // Exactly large enough: the text has 22 characters and the terminator takes the 23rd byte, so a
  // longer version text would overrun this buffer.
  char version[23];
  ASSERT_EQ(QVM_GetParameter(m.get(), QVM_PARAM_VERSION, version), QVM_OK);
  EXPECT_STREQ(version, "KX_SDK_v3.8.0_r2364(m)");
  char notice[32];
  // The non-zero fill means that the terminator must come from the call itself. The expected
  // length of 31 plus the terminator uses all 32 bytes.
  std::memset(notice, 'x', sizeof(notice));
  ASSERT_EQ(QVM_GetParameter(m.get(), QVM_PARAM_NOTICE, notice), QVM_OK);
  EXPECT_EQ(std::strlen(notice), 31u);
}

// An unknown code returns QVM_ERROR but still fills the buffer with a printable text. Both a
// negative and a positive unknown value are tried, since the defined codes are not the only input
// a caller can pass.
TEST(QvmErrorStringTest, EveryCodeHasItsText) {
  struct Case {
    int code;
    const char* text;
    int result;
  };
  const Case cases[] = {
      {QVM_OK, "OK", QVM_OK},
      {QVM_ERROR, "ERROR", QVM_OK},
      {QVM_ERR_NOT_SUPPORTED, "ERROR: Not supported", QVM_OK},
      {QVM_ERR_INVALID_PARAMETERS, "ERROR: Invalid parameters", QVM_OK},
      {QVM_ERR_DATA_CORRUPTED, "ERROR: Data corrupted", QVM_OK},
      {QVM_ERR_MATCH_TIMEOUT, "ERROR: Match timeout", QVM_OK},
      {QVM_ERR_MATCH_ABORTED, "ERROR: Match aborted", QVM_OK},
      {QVM_ERR_TEMPLATE_TYPE_NOT_MATCH, "ERROR: Template type not match", QVM_OK},
      {-999, "Undefined status", QVM_ERROR},
      {1, "Undefined status", QVM_ERROR},
  };
  for (const Case& c : cases) {
    char text[QVM_ERROR_TEXT_SIZE];
    EXPECT_EQ(QVM_GetErrorString(c.code, text), c.result) << c.code;
    EXPECT_STREQ(text, c.text);
  }
  EXPECT_EQ(QVM_GetErrorString(0, nullptr), QVM_ERR_INVALID_PARAMETERS);
}

class QvmVerifyTest : public ::testing::Test {
 protected:
  // Folds code and verdict into one number: 1 or 0 when the call succeeds, otherwise the error
  // code. The verdict starts at -1, so a successful call that wrote nothing would match neither 1
  // nor 0. The score is handed out on failure too, and stays -1 if the call left it alone.
  int Verify(const Bytes& a, const Bytes& b, float* score = nullptr) {
    int verified = -1;
    float s = -1;
    const int code = QVM_VerifyEx(m_.get(), a.data(), static_cast<int>(a.size()), b.data(),
                                  static_cast<int>(b.size()), &s, &verified);
    if (score) *score = s;
    return code == QVM_OK ? verified : code;
  }
  // GoogleTest builds a new fixture for each test, so settings never leak between tests. Within a
  // test the handle persists, and parameters set there apply to later Verify calls.
  Matcher m_;
};

// The bound 0.0335 is the threshold of default level 4, 335 on the scale of 10000 used elsewhere
// here. Verdict and score must agree on which side of it a pair falls.
TEST_F(QvmVerifyTest, GenuinePairsVerifyAndStrangersDoNot) {
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    const TemplateTrio t = MakeTrio(seed);
    float score = 0;
    EXPECT_EQ(Verify(t.reference, t.mate, &score), 1) << "seed " << seed;
    EXPECT_GE(score, 0.0335f);
    EXPECT_LE(score, 0.9999f);
    EXPECT_EQ(Verify(t.reference, t.stranger, &score), 0) << "seed " << seed;
    EXPECT_LT(score, 0.0335f);
  }
}

// Scores the pair once, then repeats the comparison at each level and predicts the verdict from
// that score. A score of 500, for instance, passes levels 1 to 5, whose highest threshold is 485,
// and fails level 6 at 645.
TEST_F(QvmVerifyTest, EveryLevelAppliesItsThreshold) {
  const TemplateTrio t = MakeTrio(3);
  const Bytes& weak = t.mate;
  float score = 0;
  ASSERT_EQ(Verify(t.reference, weak, &score), 1);
  // Adding 0.5 before the cast rounds to the nearest integer. Without it, a float that lands just
  // under 335 would be cut to 334 and the prediction would be wrong at the threshold.
  const int raw = static_cast<int>(score * 10000 + 0.5f);
  const int thresholds[] = {70, 125, 210, 335, 485, 645, 740};
  // Runs one step past both ends of the valid range: level 0 must act as level 1 with threshold
  // 70, and level 8 as level 7 with threshold 740.
  for (int level = 0; level <= 8; ++level) {
    m_.Set(QVM_PARAM_SECURITY_LEVEL, level);
    const int effective = std::clamp(level, 1, 7);
    EXPECT_EQ(Verify(t.reference, weak), raw >= thresholds[effective - 1] ? 1 : 0)
        << "level " << level << " score " << raw;
  }
}

// A null pointer is a parameter error, while a readable buffer with unusable size or content is a
// template type error. Each bad input is tried on both sides of the comparison, since the probe
// and the gallery template must be checked alike.
TEST_F(QvmVerifyTest, BadTemplatesGiveTheirCodes) {
  const TemplateTrio t = MakeTrio(4);
  const Bytes& good = t.reference;
  Bytes zero_count = good;
  // Byte 1 holds the minutia count and byte 0 the record layout. Changing just one of them keeps
  // the length as it was, so the refusal has to come from the content.
  zero_count[1] = 0;
  Bytes bad_layout = good;
  bad_layout[0] = 0x46;
  // Dropping one byte shows that the length is checked against what the header announces, not
  // merely against a minimum size.
  Bytes truncated(good.begin(), good.end() - 1);
  Bytes header_only(good.begin(), good.begin() + 8);
  struct Case {
    const uint8_t* bytes;
    int size;
    int code;
    const char* reason;
  };
  const Case cases[] = {
      {nullptr, 10, QVM_ERR_INVALID_PARAMETERS, "null template"},
      {good.data(), 0, QVM_ERR_TEMPLATE_TYPE_NOT_MATCH, "size 0"},
      {good.data(), -5, QVM_ERR_TEMPLATE_TYPE_NOT_MATCH, "negative size"},
      {header_only.data(), 8, QVM_ERR_TEMPLATE_TYPE_NOT_MATCH, "header only"},
      {truncated.data(), static_cast<int>(truncated.size()), QVM_ERR_TEMPLATE_TYPE_NOT_MATCH,
       "one byte short"},
      {zero_count.data(), static_cast<int>(good.size()), QVM_ERR_TEMPLATE_TYPE_NOT_MATCH,
       "no minutiae"},
      {bad_layout.data(), static_cast<int>(good.size()), QVM_ERR_TEMPLATE_TYPE_NOT_MATCH,
       "6-byte records"},
  };
  for (const Case& c : cases) {
    // Starts as neither verdict, so the 0 expected after a refusal must have been written by the
    // call.
    int verified = 9;
    EXPECT_EQ(QVM_Verify(m_.get(), c.bytes, c.size, good.data(), static_cast<int>(good.size()),
                         &verified),
              c.code)
        << c.reason;
    EXPECT_EQ(verified, 0) << c.reason;
    EXPECT_EQ(QVM_Verify(m_.get(), good.data(), static_cast<int>(good.size()), c.bytes, c.size,
                         &verified),
              c.code)
        << c.reason << " (second template)";
  }
  EXPECT_EQ(QVM_Verify(m_.get(), good.data(), 10, good.data(), 10, nullptr),
            QVM_ERR_INVALID_PARAMETERS);
}

// The bytes are the same compact pair in every row, so the outcome depends on the type alone.
// Known types without a codec and an unknown type give different codes.
TEST_F(QvmVerifyTest, TemplateTypesWithoutTheirCodec) {
  const TemplateTrio t = MakeTrio(5);
  struct Case {
    int type;
    int code;
    const char* reason;
  };
  const Case cases[] = {
      {2002, QVM_ERR_NOT_SUPPORTED, "ISO needs the record codec"},
      {2003, QVM_ERR_NOT_SUPPORTED, "ANSI needs the record codec"},
      {2004, QVM_ERR_NOT_SUPPORTED, "compact card"},
      {2005, QVM_ERR_NOT_SUPPORTED, "normal card"},
      {1999, QVM_ERR_TEMPLATE_TYPE_NOT_MATCH, "unknown type"},
      {2001, 1, "compact verifies"},
  };
  for (const Case& c : cases) {
    // The return value is left unchecked because the behaviour of the next verification is what
    // counts. After 1999 the code differs from that of the previous row, so type 2005 is no longer
    // in force. The final row shows that the handle still works after five refusals.
    QVM_SetTemplateType(m_.get(), c.type);
    EXPECT_EQ(Verify(t.reference, t.mate), c.code) << c.reason;
  }
}

TEST_F(QvmVerifyTest, AutoRotateVerifiesATurnedTemplate) {
  const TemplateTrio t = MakeTrio(6);
  Bytes turned = t.mate;
  // Rotation works in place on the copy and keeps its size, so the same buffer can be passed
  // straight to Verify.
  ASSERT_EQ(QVM_RotateTemplate(m_.get(), turned.data(), static_cast<int>(turned.size())), QVM_OK);
  float plain = 0, rotated = 0;
  // The failure without auto-rotate is needed as a baseline. If the turned mate verified anyway,
  // the later success would say nothing about the second try.
  EXPECT_EQ(Verify(t.reference, turned, &plain), 0);
  m_.Set(QVM_PARAM_AUTO_ROTATE, 1);
  EXPECT_EQ(Verify(t.reference, turned, &rotated), 1);
  EXPECT_GT(rotated, plain) << "the larger of the two scores is reported";
}

// The verification score from scratch: both templates read and cleaned, a
// new workspace, every table built.
int PlainVerifyScore(const Bytes& probe, const Bytes& gallery) {
  // Returns -1 if either template is refused, otherwise the raw integer score. Nothing here
  // touches a handle, which makes the result an independent reference for scores that come from
  // reused tables.
  MinutiaSet p, g;
  InitMinutiaSet(&p, kMaxMinutiae);
  InitMinutiaSet(&g, kMaxMinutiae);
  ExtractionInfo pi{}, gi{};
  if (ReadVerifyTemplate(nullptr, kTypeCompact, probe.data(), static_cast<int>(probe.size()), &p,
                         &pi)
              .code != QVM_OK ||
      ReadVerifyTemplate(nullptr, kTypeCompact, gallery.data(), static_cast<int>(gallery.size()),
                         &g, &gi)
              .code != QVM_OK) {
    return -1;
  }
  CleanMinutiaSet(&p);
  CleanMinutiaSet(&g);
  // Default settings match a handle on which nothing that affects the score was changed. A test
  // that alters such a setting cannot use this function as its reference.
  const MatcherSettings settings;
  MatchWorkspace workspace;
  CreateMatchWorkspace(kMaxMatchMinutiae, kBlockMapStride, kBlockMapStride, kMaxMatchMinutiae,
                       kBlockMapStride, kBlockMapStride, settings, &workspace);
  MatchResult result;
  return MatchMinutiaSets(p, g, &workspace, settings, &result, true);
}

// Verifying one probe against many templates reuses its tables; whatever
// ran in between on the handle, every score equals the one from scratch.
TEST_F(QvmVerifyTest, RepeatedProbeScoresAsFromScratch) {
  // Runs a chain of comparisons on one handle, with other operations between them, and checks each
  // score against a fresh computation. Order matters: each step inherits the state left by the
  // steps before it, so reordering or removing rows changes what is covered.
  const TemplateTrio t = MakeTrio(21), u = MakeTrio(22);
  Bytes edited = t.reference;  // same size, one minutia moved
  // Flips a single bit a third of the way in. Because the size stays equal, tables matched to a
  // probe by its size alone would be wrongly reused and give the score of the unedited template.
  edited[edited.size() / 3] ^= 0x10;
  Bytes corrupt = t.mate;
  corrupt[2] = 0;
  // Puts the result on the scale of PlainVerifyScore: 0.0335 becomes 335. Negative results are
  // passed through as codes, so a refusal cannot be mistaken for a low score.
  auto score_of = [&](const Bytes& a, const Bytes& b) {
    float score = -1;
    const int result = Verify(a, b, &score);
    return result < 0 ? result : static_cast<int>(std::lround(score * 10000));
  };
  // A gallery of one with timeout 0, enough to make the handle load a different probe.
  auto identify = [&](const Bytes& probe, const Bytes& candidate) {
    const std::vector<Bytes> gallery = {candidate};
    const GalleryView view(gallery);
    int index = -2;
    return QVM_Identify(m_.get(), probe.data(), static_cast<int>(probe.size()),
                        view.pointers.data(), view.sizes.data(), 1, 0, &index);
  };
  struct Step {
    // Runs on the shared handle just before the comparison of its row. An empty function means
    // that the step follows directly on the previous one.
    std::function<void()> before;
    const Bytes* probe;
    const Bytes* gallery;
    const char* what;
  };
  const Step steps[] = {
      {nullptr, &t.reference, &t.mate, "first"},
      {nullptr, &t.reference, &t.stranger, "same probe"},
      {nullptr, &t.reference, &t.reference, "same probe, itself"},
      {nullptr, &edited, &t.mate, "probe of the same size, one byte changed"},
      {nullptr, &t.reference, &t.mate, "back to the first probe"},
      {[&] { EXPECT_EQ(score_of(t.reference, corrupt), QVM_ERR_TEMPLATE_TYPE_NOT_MATCH); },
       &t.reference, &t.mate, "after a refused gallery template"},
      {[&] { EXPECT_EQ(score_of(corrupt, t.mate), QVM_ERR_TEMPLATE_TYPE_NOT_MATCH); }, &t.reference,
       &t.mate, "after a refused probe"},
      {[&] { EXPECT_EQ(identify(u.reference, u.mate), QVM_OK); }, &t.reference, &t.mate,
       "after an identification with another probe"},
      {[&] {
         // Loads another probe and leaves the step-wise identification open, so the next
         // verification must rebuild its tables for its own probe. An ASSERT that fails in this
         // lambda ends just the lambda, not the test.
         ASSERT_EQ(QVM_IdentifyInit(m_.get(), u.mate.data(), static_cast<int>(u.mate.size())),
                   QVM_OK);
         int verified = -1;
         EXPECT_EQ(QVM_IdentifyNext(m_.get(), u.reference.data(),
                                    static_cast<int>(u.reference.size()), &verified),
                   QVM_OK);
       },
       &t.reference, &t.mate, "after a step-wise identification"},
      {[&] {
         // The setting stays on for the comparison of this row and for the following "again" row.
         // The row after that switches it off before it compares a different probe.
         m_.Set(QVM_PARAM_AUTO_ROTATE, 1);
         EXPECT_EQ(Verify(t.reference, t.stranger), 0);  // tried turned as well
       },
       &t.reference, &t.mate, "after the probe was turned for a second try"},
      {nullptr, &t.reference, &t.mate, "again"},
      {[&] { m_.Set(QVM_PARAM_AUTO_ROTATE, 0); }, &u.reference, &u.mate, "another probe"},
      {nullptr, &t.reference, &u.mate, "and back"},
  };
  // With autoRotate the score is the larger of two tries unless the first
  // verifies, so the steps that run with it verify mates.
  ASSERT_GE(PlainVerifyScore(t.reference, t.mate), ThresholdFor(false, 4));
  for (const Step& step : steps) {
    if (step.before) step.before();
    // Computed without the handle, so a stale table can affect just one side of the comparison.
    const int want = PlainVerifyScore(*step.probe, *step.gallery);
    EXPECT_EQ(score_of(*step.probe, *step.gallery), want) << step.what;
  }
}

// Two half turns must give back minutiae and block map, but not the header: rotation rewrites
// bytes 5 to 7 with engine defaults. The context is filled with other header values on purpose, so
// that this rewriting becomes visible.
TEST(QvmRotateTest, TurningTwiceRestoresTheTemplate) {
  Matcher m;
  std::mt19937 rng(8);
  MinutiaSet set = MakeImpression(MakeFinger(&rng, 40), ImpressionParams{}, &rng);
  for (int i = 0; i < set.count; ++i) {  // keep clear of the frame's first row and column
    set.x[i] = static_cast<int16_t>(std::max<int>(set.x[i], 1));
    set.y[i] = static_cast<int16_t>(std::max<int>(set.y[i], 1));
  }
  std::vector<uint8_t> bytes(1500);
  ExtractorContext context;
  context.headerLetters = {'V', 'Q'};
  context.headerCode = 4;
  context.headerSubCode = 2;
  WriteCompactTemplate(&context, &set, 77, bytes.data(), static_cast<int>(bytes.size()));
  const std::vector<uint8_t> original = bytes;
  // The buffer is larger than the template, so the true size is read from the written header and
  // passed to the rotation instead of 1500.
  const int size = CompactTemplateSize(bytes.data());
  ASSERT_EQ(QVM_RotateTemplate(m.get(), bytes.data(), size), QVM_OK);
  // Without this check, a rotation that returned OK and did nothing would pass the final
  // comparison.
  EXPECT_NE(bytes, original);
  ASSERT_EQ(QVM_RotateTemplate(m.get(), bytes.data(), size), QVM_OK);
  EXPECT_EQ(bytes[5], 0) << "header code of the engine defaults";
  EXPECT_EQ(bytes[6], 'Q');
  EXPECT_EQ(bytes[7], 'V');
  EXPECT_EQ(bytes[4], 77) << "key byte kept";
  // The comparison starts after the 8-byte header, whose rewritten and preserved bytes are checked
  // one by one above.
  EXPECT_TRUE(std::equal(original.begin() + 8, original.begin() + size, bytes.begin() + 8))
      << "minutiae and block map restored";
}

// A refusal must leave the caller's bytes alone, which matters because rotation works in place.
// The standard record is recognised from its first bytes and gets a different code from a broken
// compact template.
TEST(QvmRotateTest, RefusesWhatItCannotTurnAndStaysInsideTheBuffer) {
  Matcher m;
  const TemplateTrio t = MakeTrio(9);
  Bytes corrupt = t.reference;
  corrupt[1] = 251;
  Bytes standard = {'F', 'M', 'R', 0, ' ', '2', '0', 0, 0, 0, 0, 0};
  Bytes tiny = {0x45, 1};
  struct Case {
    Bytes* bytes;
    int code;
    const char* reason;
  };
  const Case cases[] = {
      {&corrupt, QVM_ERR_TEMPLATE_TYPE_NOT_MATCH, "compact template failing the check"},
      {&standard, QVM_ERR_NOT_SUPPORTED, "standard record without the record codec"},
      {&tiny, QVM_ERR_TEMPLATE_TYPE_NOT_MATCH, "two bytes"},
  };
  for (const Case& c : cases) {
    // Taken before the call, so that even a partly finished rotation would show up as a
    // difference.
    const Bytes before = *c.bytes;
    EXPECT_EQ(QVM_RotateTemplate(m.get(), c.bytes->data(), static_cast<int>(c.bytes->size())),
              c.code)
        << c.reason;
    EXPECT_EQ(*c.bytes, before) << c.reason << ": refused templates stay untouched";
  }
  EXPECT_EQ(QVM_RotateTemplate(m.get(), nullptr, 10), QVM_ERR_INVALID_PARAMETERS);
}

TEST(QvmIdentifyTest, FindsTheMateWhereverItSorts) {
  // The probe's key byte is 100; candidate i has key 100 + i, so the sorted
  // order is the caller's order and the mate's sorted position is known.
  const TemplateTrio t = MakeTrio(10);
  std::mt19937 rng(10);
  // Moves the mate through several sorted positions, since a search could work for the first
  // candidates and still miss later ones. Candidate i ends up at caller index 9 - i: with mate_at
  // 2, the mate has key byte 102 and the expected index is 7.
  for (int mate_at : {0, 1, 2, 5, 8}) {
    std::vector<Bytes> gallery;
    for (int i = 0; i < 10; ++i) {
      if (i == mate_at) {
        Bytes mate = t.mate;
        mate[4] = static_cast<uint8_t>(100 + i);
        gallery.push_back(mate);
      } else {
        gallery.push_back(MakeStrangers(1, 1000 + i, static_cast<uint8_t>(100 + i))[0]);
      }
    }
    // Reverse the caller's order: the reported index is still the caller's.
    std::reverse(gallery.begin(), gallery.end());
    // Built after the reversal, so pointers and sizes follow the final order of the caller.
    const GalleryView view(gallery);
    for (auto identify : {QVM_Identify, QVM_IdentifyMT}) {
      Matcher m;
      int index = -7;
      EXPECT_EQ(identify(m.get(), t.reference.data(), static_cast<int>(t.reference.size()),
                         view.pointers.data(), view.sizes.data(), view.count(), 0, &index),
                QVM_OK);
      EXPECT_EQ(index, 9 - mate_at) << "mate at sorted position " << mate_at;
    }
  }
}

// Candidates are tried in order of key-byte distance to the probe, not in
// the caller's order: of two mates, the one whose key byte is nearer the
// probe's is reported even though the caller lists it last.
TEST(QvmIdentifyTest, KeyByteOrderDecidesBetweenMates) {
  // The distances to key byte 100 are 40 for the far mate, 0 for the stranger and 1 for the near
  // mate, giving the order 1, 2, 0 in caller indices. Caller order would have reported index 0.
  const TemplateTrio t = MakeTrio(14);  // probe key byte 100
  Bytes far_mate = t.mate, near_mate = t.mate;
  far_mate[4] = 140;
  near_mate[4] = 101;
  Bytes stranger = t.stranger;
  // The stranger has the same key byte as the probe, so it sorts first and fails. An equal key
  // byte affects the order of the search, never the verdict.
  stranger[4] = 100;
  const std::vector<Bytes> gallery = {far_mate, stranger, near_mate};
  const GalleryView view(gallery);
  for (auto identify : {QVM_Identify, QVM_IdentifyMT}) {
    Matcher m;
    int index = -7;
    EXPECT_EQ(identify(m.get(), t.reference.data(), static_cast<int>(t.reference.size()),
                       view.pointers.data(), view.sizes.data(), view.count(), 0, &index),
              QVM_OK);
    EXPECT_EQ(index, 2) << "the nearer key byte goes first";
  }
}

// Separates three situations: empty input that is fine, template content that is refused, and
// arguments that are invalid. Whenever a call fails, the index must be -1, even if a mate is in
// the gallery.
TEST(QvmIdentifyTest, ResultCodesForBadInput) {
  const TemplateTrio t = MakeTrio(11);
  const std::vector<Bytes> strangers = MakeStrangers(4, 11);
  Bytes corrupt = strangers[1];
  corrupt[0] = 0x47;
  struct Case {
    std::vector<Bytes> gallery;
    bool null_gallery;
    const Bytes* probe;
    // The two code columns differ in just one row, where the second candidate is corrupt. The
    // single-threaded search fails there, while the threaded one skips it and still finds the mate
    // at index 2.
    int code_single;
    int code_mt;
    int index;
    const char* reason;
  };
  const Bytes bad_probe(t.reference.begin(), t.reference.begin() + 9);
  const Case cases[] = {
      {{}, false, &t.reference, QVM_OK, QVM_OK, -1, "empty gallery"},
      {{}, true, &t.reference, QVM_OK, QVM_OK, -1, "null gallery with count 0"},
      {{strangers[0], Bytes{}, t.mate},
       false,
       &t.reference,
       QVM_OK,
       QVM_OK,
       2,
       "null entries are skipped"},
      {{corrupt, strangers[0], t.mate},
       false,
       &t.reference,
       QVM_ERR_TEMPLATE_TYPE_NOT_MATCH,
       QVM_ERR_TEMPLATE_TYPE_NOT_MATCH,
       -1,
       "corrupt candidate on the calling thread"},
      {{strangers[0], corrupt, t.mate},
       false,
       &t.reference,
       QVM_ERR_TEMPLATE_TYPE_NOT_MATCH,
       QVM_OK,
       2,
       "corrupt candidate on the worker is skipped"},
      {{strangers[0]},
       false,
       &bad_probe,
       QVM_ERR_TEMPLATE_TYPE_NOT_MATCH,
       QVM_ERR_TEMPLATE_TYPE_NOT_MATCH,
       -1,
       "corrupt probe"},
  };
  for (const Case& c : cases) {
    const GalleryView view(c.gallery);
    for (bool mt : {false, true}) {
      Matcher m;
      int index = -7;
      const auto identify = mt ? QVM_IdentifyMT : QVM_Identify;
      const int code =
          identify(m.get(), c.probe->data(), static_cast<int>(c.probe->size()),
                   c.null_gallery ? nullptr : view.pointers.data(),
                   c.null_gallery ? nullptr : view.sizes.data(), view.count(), 0, &index);
      EXPECT_EQ(code, mt ? c.code_mt : c.code_single) << c.reason << (mt ? " (MT)" : "");
      EXPECT_EQ(index, code == QVM_OK ? c.index : -1) << c.reason << (mt ? " (MT)" : "");
    }
  }
  Matcher m;
  int index = 0;
  const GalleryView view(strangers);
  EXPECT_EQ(
      QVM_Identify(m.get(), nullptr, 10, view.pointers.data(), view.sizes.data(), 4, 0, &index),
      QVM_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(QVM_Identify(m.get(), t.reference.data(), 10, nullptr, view.sizes.data(), 4, 0, &index),
            QVM_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(
      QVM_Identify(m.get(), t.reference.data(), 10, view.pointers.data(), nullptr, 4, 0, &index),
      QVM_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(QVM_Identify(m.get(), t.reference.data(), 10, view.pointers.data(), view.sizes.data(),
                         -1, 0, &index),
            QVM_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(QVM_Identify(m.get(), t.reference.data(), 10, view.pointers.data(), view.sizes.data(),
                         4, 0, nullptr),
            QVM_ERR_INVALID_PARAMETERS);
}

// The same handle and gallery are searched with the setting off and then on, so the difference
// between -1 and 3 can come from the second pass alone.
TEST(QvmIdentifyTest, AutoRotateSecondPassFindsATurnedMate) {
  const TemplateTrio t = MakeTrio(12);
  Matcher m;
  Bytes turned = t.mate;
  ASSERT_EQ(QVM_RotateTemplate(m.get(), turned.data(), static_cast<int>(turned.size())), QVM_OK);
  std::vector<Bytes> gallery = MakeStrangers(3, 12);
  gallery.push_back(turned);
  const GalleryView view(gallery);
  for (auto identify : {QVM_Identify, QVM_IdentifyMT}) {
    int index = 0;
    // Must be set explicitly, because the previous round of the loop leaves auto-rotate on.
    m.Set(QVM_PARAM_AUTO_ROTATE, 0);
    EXPECT_EQ(identify(m.get(), t.reference.data(), static_cast<int>(t.reference.size()),
                       view.pointers.data(), view.sizes.data(), view.count(), 0, &index),
              QVM_OK);
    EXPECT_EQ(index, -1);
    m.Set(QVM_PARAM_AUTO_ROTATE, 1);
    EXPECT_EQ(identify(m.get(), t.reference.data(), static_cast<int>(t.reference.size()),
                       view.pointers.data(), view.sizes.data(), view.count(), 0, &index),
              QVM_OK);
    EXPECT_EQ(index, 3);
  }
}

// The gallery holds 40 strangers and no mate, so a search without a deadline has to go through
// them all and the index is -1 in every case. Zero and negative timeouts both mean no limit.
TEST(QvmIdentifyTest, TimeoutEndsBetweenCandidates) {
  const TemplateTrio t = MakeTrio(13);
  const std::vector<Bytes> strangers = MakeStrangers(40, 13);
  const GalleryView view(strangers);
  struct Case {
    int timeout;
    int code;
    const char* reason;
  };
  const Case cases[] = {
      {0, QVM_OK, "timeout 0 never times out"},
      {50, QVM_ERR_MATCH_TIMEOUT, "50 ms pass after a few candidates"},
      {-5, QVM_OK, "negative timeouts mean none"},
  };
  for (const Case& c : cases) {
    for (auto identify : {QVM_Identify, QVM_IdentifyMT}) {
      // A new clock for each run starts the count of reads afresh. Time moves only when it is
      // read, so the result does not depend on machine speed: 50 ms pass after about five reads.
      SteppingClock clock(10);  // every look at the clock costs 10 ms
      Matcher m(clock);
      int index = 0;
      EXPECT_EQ(identify(m.get(), t.reference.data(), static_cast<int>(t.reference.size()),
                         view.pointers.data(), view.sizes.data(), view.count(), c.timeout, &index),
                c.code)
          << c.reason;
      EXPECT_EQ(index, -1);
      if (c.code == QVM_ERR_MATCH_TIMEOUT) {
        // The bound leaves room for extra reads around the deadline, yet stays well below the 40
        // candidates.
        EXPECT_LT(clock.reads(), 20) << c.reason << ": stopped soon after the deadline";
      }
    }
  }
}

// Walks through the life of a loaded probe: none yet, loaded, matched repeatedly, and kept after a
// corrupt candidate. The mate is tried again after that refusal because a failed candidate must
// not unload the probe.
TEST(QvmIdentifyStepTest, InitThenNext) {
  const TemplateTrio t = MakeTrio(14);
  Matcher m;
  int verified = -1;
  // Asking before any probe is loaded is not an error: the call succeeds and reports no match.
  EXPECT_EQ(QVM_IdentifyNext(m.get(), t.mate.data(), static_cast<int>(t.mate.size()), &verified),
            QVM_OK);
  EXPECT_EQ(verified, 0) << "no probe loaded yet";
  ASSERT_EQ(QVM_IdentifyInit(m.get(), t.reference.data(), static_cast<int>(t.reference.size())),
            QVM_OK);
  Bytes corrupt = t.mate;
  corrupt[2] = 0;
  struct Case {
    const Bytes* candidate;
    int code, verified;
    const char* reason;
  };
  const Case cases[] = {
      {&t.reference, QVM_OK, 1, "the probe itself"},
      {&t.mate, QVM_OK, 1, "its mate"},
      {&t.stranger, QVM_OK, 0, "a stranger"},
      {&corrupt, QVM_ERR_TEMPLATE_TYPE_NOT_MATCH, 0, "a corrupt candidate"},
      {&t.mate, QVM_OK, 1, "the mate again after a refusal"},
  };
  for (const Case& c : cases) {
    verified = -1;
    EXPECT_EQ(QVM_IdentifyNext(m.get(), c.candidate->data(), static_cast<int>(c.candidate->size()),
                               &verified),
              c.code)
        << c.reason;
    EXPECT_EQ(verified, c.verified) << c.reason;
  }
  // A null candidate also counts as no match with code OK, unlike QVM_Verify, which rejects a null
  // template. The verdict is still 1 from the last row, so the 0 has to be written by this call.
  EXPECT_EQ(QVM_IdentifyNext(m.get(), nullptr, 10, &verified), QVM_OK);
  EXPECT_EQ(verified, 0);
  EXPECT_EQ(QVM_IdentifyNext(m.get(), t.mate.data(), 10, nullptr), QVM_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(QVM_IdentifyInit(m.get(), corrupt.data(), static_cast<int>(corrupt.size())),
            QVM_ERR_TEMPLATE_TYPE_NOT_MATCH);
}

// Rotation and step-wise identification share a handle. If rotating the stranger replaced the
// loaded probe, the mate would then be compared with the stranger and fail.
TEST(QvmIdentifyStepTest, RotatingAnotherTemplateKeepsTheLoadedProbe) {
  const TemplateTrio t = MakeTrio(15);
  Matcher m;
  ASSERT_EQ(QVM_IdentifyInit(m.get(), t.reference.data(), static_cast<int>(t.reference.size())),
            QVM_OK);
  Bytes other = t.stranger;
  ASSERT_EQ(QVM_RotateTemplate(m.get(), other.data(), static_cast<int>(other.size())), QVM_OK);
  int verified = 0;
  ASSERT_EQ(QVM_IdentifyNext(m.get(), t.mate.data(), static_cast<int>(t.mate.size()), &verified),
            QVM_OK);
  EXPECT_EQ(verified, 1);
}

TEST(QvmIdentifyStepTest, AutoRotateTurnsTheLoadedProbe) {
  const TemplateTrio t = MakeTrio(16);
  Matcher m;
  Bytes turned = t.mate;
  ASSERT_EQ(QVM_RotateTemplate(m.get(), turned.data(), static_cast<int>(turned.size())), QVM_OK);
  m.Set(QVM_PARAM_AUTO_ROTATE, 1);
  ASSERT_EQ(QVM_IdentifyInit(m.get(), t.reference.data(), static_cast<int>(t.reference.size())),
            QVM_OK);
  // Alternates a turned and a plain candidate. The first makes the handle try the probe turned,
  // the second needs it upright again, and the second round shows that the turned try still works
  // after that.
  for (int round = 0; round < 2; ++round) {
    int verified = 0;
    ASSERT_EQ(QVM_IdentifyNext(m.get(), turned.data(), static_cast<int>(turned.size()), &verified),
              QVM_OK);
    EXPECT_EQ(verified, 1) << "round " << round;
    ASSERT_EQ(QVM_IdentifyNext(m.get(), t.mate.data(), static_cast<int>(t.mate.size()), &verified),
              QVM_OK);
    EXPECT_EQ(verified, 1) << "round " << round << ": the plain probe after the turned one";
  }
}

// The key byte is found through lengths stored in the template itself, so each offset must be
// checked against the size. Whenever a needed byte lies outside, the result is 0 instead of a
// read.
TEST(CandidateKeyByteTest, ReadsStayInsideTheTemplate) {
  Bytes iso(40, 0);
  iso[23] = 0x23;
  // Each minutia takes 6 bytes after the count byte at 27, so one minutia puts the extended data
  // length at 28 + 6 = 34.
  iso[27] = 1;  // one minutia: extended data length at 34
  Bytes iso_ext = iso;
  // The length occupies bytes 34 and 35, with the low byte last. Once it is non-zero, the key
  // comes from byte 40 rather than byte 23, which takes a template of at least 41 bytes.
  iso_ext[35] = 8;  // extended data present: key at 40
  iso_ext.resize(41);
  iso_ext[40] = 0x77;
  Bytes ansi(40, 0);
  ansi[25] = 0x25;
  // The same layout shifted by two: the count is at 29, so the length is at 30 + 6 = 36.
  ansi[29] = 1;  // extended data length at 36
  Bytes hostile(30, 0);
  // A count of 255 would place the length at 28 + 6 * 255 = 1558, in a buffer of 30 bytes.
  hostile[27] = 255;  // extended data far beyond the template
  struct Case {
    int type;
    const Bytes* bytes;
    int size;
    int want;
    const char* reason;
  };
  const Bytes compact = {0x45, 1, 0x81, 1, 0x42};
  const Case cases[] = {
      {2001, &compact, 5, 0x42, "compact: byte 4"},
      {2001, &compact, 4, 0, "compact shorter than its key byte"},
      {2002, &iso, 40, 0x23, "ISO without extended data: byte 23"},
      {2002, &iso_ext, 41, 0x77, "ISO with extended data"},
      {2002, &iso_ext, 40, 0, "ISO extended data cut off"},
      {2003, &ansi, 40, 0x25, "ANSI without extended data: byte 25"},
      {2002, &hostile, 30, 0, "count pointing past the end"},
      {2002, &iso, 27, 0, "ISO shorter than its count byte"},
      {2004, &iso, 40, 0, "other types have no key"},
  };
  for (const Case& c : cases) {
    // Exact-size copies so a sanitizer sees any read past the end.
    const Bytes exact(c.bytes->begin(), c.bytes->begin() + c.size);
    EXPECT_EQ(CandidateKeyByte(c.type, exact.data(), c.size), c.want) << c.reason;
  }
  EXPECT_EQ(CandidateKeyByte(2001, nullptr, 10), 0);
}

}  // namespace
}  // namespace engine::testing

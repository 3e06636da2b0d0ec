// The matcher API with every template type: linking the record library
// installs its codec, so verification and identification accept types 2002
// to 2005 as well as 2001, also for templates converted from another type.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "engine/match/qvm_api.h"
#include "engine/match/template_intake.h"
#include "engine/match/testing/synthetic_fingers.h"
#include "engine/records/matcher_record_codec.h"
#include "engine/records/standard_records.h"
#include "engine/records/template_conversion.h"
#include "engine/records/tests/type_round_trip.h"

namespace engine {
namespace {

using records_testing::ConvertType;
using records_testing::kTemplateTypes;
using records_testing::SaveAsType;

using Bytes = std::vector<uint8_t>;

// Drives the matcher's C API with synthetic fingers stored in each of the template types. The
// fixture makes the fingers, SaveAsType writes them as one type and ConvertType turns them into
// another, and the bytes then go to a handle whose type NewMatcher has set. The last test leaves
// out the API and calls ReadTemplate with the codec directly. MatcherDeleter ties QVM_Delete to
// the smart pointer, so a handle is released even when an ASSERT leaves the test early.
struct MatcherDeleter {
  void operator()(void* h) const { QVM_Delete(h); }
};
using Matcher = std::unique_ptr<void, MatcherDeleter>;

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. The type is set
// before the handle is given out, so callers can verify or identify at once.
Matcher NewMatcher(int type) {
  void* h = nullptr;
  EXPECT_EQ(QVM_Create(&h), QVM_OK);
  EXPECT_EQ(QVM_SetTemplateType(h, type), QVM_OK);
  return Matcher(h);
}

// Returns the verdict, not the status code, which is checked here. A result of -1 means that the
// call never stored a verdict. Calls that are expected to fail must use QVM_VerifyEx directly.
int Verify(void* m, const Bytes& a, const Bytes& b, float* score = nullptr) {
  float s = 0;
  int verified = -1;
  EXPECT_EQ(QVM_VerifyEx(m, a.data(), int(a.size()), b.data(), int(b.size()), &s, &verified),
            QVM_OK);
  if (score) *score = s;
  return verified;
}

class QvmStandardTypesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixed seed restarts the same random sequence for each test, so a failure can be
    // repeated.
    std::mt19937 rng(77);
    for (int f = 0; f < 5; ++f) {
      testing::SyntheticFinger finger = testing::MakeFinger(&rng, 45);
      first_.push_back(testing::MakeImpression(finger, testing::TypicalImpression(&rng), &rng));
      second_.push_back(testing::MakeImpression(finger, testing::TypicalImpression(&rng), &rng));
    }
  }
  // Parallel lists: the same index in both is the same finger in two impressions. first_[0]
  // against second_[0] must match, and first_[1] against second_[0] must not.
  std::vector<MinutiaSet> first_, second_;
};

TEST_F(QvmStandardTypesTest, VerifyAcceptsEveryTypeAndTemplatesConvertedFromAnyType) {
  for (int to : kTemplateTypes) {
    Matcher m = NewMatcher(to);
    // The gallery is written directly in the target type, so a failed match in the inner loop
    // points to the converted probe.
    const Bytes gallery = SaveAsType(to, second_[0]);
    for (int from : kTemplateTypes) {
      SCOPED_TRACE(::testing::Message() << from << " converted to " << to);
      const Bytes probe = ConvertType(SaveAsType(from, first_[0]), from, to);
      ASSERT_FALSE(probe.empty());
      EXPECT_EQ(Verify(m.get(), probe, gallery), 1);
    }
    EXPECT_EQ(Verify(m.get(), SaveAsType(to, first_[1]), gallery), 0) << "another finger, " << to;
  }
}

TEST_F(QvmStandardTypesTest, VerifyRefusesTemplatesOfAnotherKind) {
  const Bytes iso = SaveAsType(2002, first_[0]);
  const Bytes compact = SaveAsType(2001, first_[0]);
  struct Case {
    int type;
    const Bytes* a;
    const char* reason;
  };
  const Case cases[] = {
      {2003, &iso, "ISO record under the ANSI type"},
      {2004, &iso, "ISO record under the compact-card type"},
      {2002, &compact, "compact template under the ISO type"},
      {2001, &iso, "ISO record under the compact type"},
  };
  for (const Case& c : cases) {
    // The same bytes serve as both templates. They would match themselves, so the refusal can come
    // just from the kind of template.
    Matcher m = NewMatcher(c.type);
    float score = 1;
    // Starting at -1 shows that the failing call itself stores 0 and does not leave the output as
    // it was.
    int verified = -1;
    EXPECT_EQ(QVM_VerifyEx(m.get(), c.a->data(), int(c.a->size()), c.a->data(), int(c.a->size()),
                           &score, &verified),
              QVM_ERR_TEMPLATE_TYPE_NOT_MATCH)
        << c.reason;
    EXPECT_EQ(verified, 0) << c.reason;
  }
}

TEST_F(QvmStandardTypesTest, IdentifyFindsTheFingerInAGalleryOfEveryType) {
  for (int type : kTemplateTypes) {
    SCOPED_TRACE(type);
    std::vector<Bytes> gallery;
    for (const MinutiaSet& s : second_) gallery.push_back(SaveAsType(type, s));
    // These pointers borrow the buffers owned by gallery, which must stay alive and unchanged
    // until QVM_Identify returns. sizes runs parallel to them.
    std::vector<const uint8_t*> pointers;
    std::vector<int> sizes;
    for (const Bytes& g : gallery) {
      pointers.push_back(g.data());
      sizes.push_back(int(g.size()));
    }
    const int from = type == 2002 ? 2003 : 2002;  // the probe comes from another type
    const Bytes probe = ConvertType(SaveAsType(from, first_[3]), from, type);
    Matcher m = NewMatcher(type);
    // No gallery position is -2, so the 3 expected below must come from the call. It is the place
    // of second_[3], the partner of first_[3].
    int index = -2;
    ASSERT_EQ(QVM_Identify(m.get(), probe.data(), int(probe.size()), pointers.data(), sizes.data(),
                           int(gallery.size()), 0, &index),
              QVM_OK);
    EXPECT_EQ(index, 3);
  }
}

TEST_F(QvmStandardTypesTest, RotateTemplateTurnsValidRecordsAndRefusesDamagedOnes) {
  Matcher m = NewMatcher(2002);
  Bytes iso = SaveAsType(2002, first_[0]);
  // The call turns the bytes in place, so the original is kept for comparison and for the damaged
  // copy below.
  Bytes turned = iso;
  ASSERT_EQ(QVM_RotateTemplate(m.get(), turned.data(), int(turned.size())), QVM_OK);
  EXPECT_NE(turned, iso);
  int on = 1;
  ASSERT_EQ(QVM_SetParameter(m.get(), QVM_PARAM_AUTO_ROTATE, &on), QVM_OK);
  // The turned record may have another length than the buffer, so the length is read from the low
  // two bytes of the big-endian length field, which is enough below 65536 bytes.
  const int turned_size = (turned[10] << 8) | turned[11];
  turned.resize(turned_size);
  EXPECT_EQ(Verify(m.get(), turned, SaveAsType(2002, second_[0])), 1) << "auto-rotate finds it";

  Bytes damaged = iso;
  damaged[18] = damaged[19] = 0;  // resolution 0
  const Bytes before = damaged;
  EXPECT_EQ(QVM_RotateTemplate(m.get(), damaged.data(), int(damaged.size())),
            QVM_ERR_TEMPLATE_TYPE_NOT_MATCH);
  EXPECT_EQ(damaged, before);
}

// Fifteen bytes that are valid as three normal-card and as five
// compact-card minutiae: identification reads them by the template type.
TEST(QvmCardIntakeTest, CardDataIsReadAsTheFormatOfTheTemplateType) {
  const Bytes compact = {10, 20, 0x05, 30, 40, 0x4A, 50, 60, 0x8F, 70, 20, 0x41, 30, 90, 0x60};
  auto codec = MakeStandardRecordCodec();
  ASSERT_EQ(codec->DetectStandardKind(compact.data(), 15), kKindIsoNormalCard);
  struct Case {
    int type;
    int count;
  };
  // Fifteen bytes are 5 minutiae of 3 bytes or 3 minutiae of 5 bytes. Detection alone says normal
  // card, so the count of 5 for type 2004 shows that the configured type decides.
  for (Case c : {Case{2004, 5}, Case{2005, 3}}) {
    MinutiaSet set;
    InitMinutiaSet(&set, 10);
    ExtractionInfo info;
    IntakeSettings settings;
    settings.templateType = c.type;
    const IntakeResult r = ReadTemplate(codec.get(), settings, compact.data(), 15, &set, &info);
    EXPECT_EQ(r.code, QVM_OK) << c.type;
    EXPECT_TRUE(r.standard);
    EXPECT_EQ(set.count, c.count) << c.type;
  }
}

}  // namespace
}  // namespace engine

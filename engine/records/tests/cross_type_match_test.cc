// A finger saved as each template type matches itself across types: one
// impression saved as type X and converted to type Y is matched with a
// second impression saved as type Y, through the reader the matcher uses for
// Y. Impressions of other fingers stay below the threshold.
#include <gtest/gtest.h>

#include <random>

#include "engine/core/compact_template.h"
#include "engine/match/minutia_matcher.h"
#include "engine/match/testing/synthetic_fingers.h"
#include "engine/records/standard_records.h"
#include "engine/records/template_conversion.h"
#include "engine/records/tests/type_round_trip.h"

namespace engine {
namespace {

using records_testing::ConvertType;
using records_testing::kTemplateTypes;
using records_testing::SaveAsType;

// The two matchers used by Score have separate thresholds: this one for type 2001, the next for
// all other types. A score equal to the threshold counts as a match, so with 335 an impostor may
// reach 334 at most.
constexpr int kOwnThresholdLevel4 = 335;
constexpr int kStdThresholdLevel4 = 325;

// The reader the matcher uses for each template type.
bool ReadAs(int type, const std::vector<uint8_t>& bytes, MinutiaSet* set) {
  ExtractionInfo info;
  const int n = static_cast<int>(bytes.size());
  // Validation has to come first, since ParseCompactTemplate takes no length and returns nothing
  // that is checked here.
  if (!ValidateTemplateKind(TemplateTypeToKind(type), bytes.data(), n)) return false;
  switch (type) {
    case 2001:
      ParseCompactTemplate(set, &info, bytes.data());
      return true;
    case 2002:
      return ParseIsoTemplate(set, &info, bytes.data(), n) == 1;
    case 2003:
      return ParseAnsiTemplate(bytes.data(), n, set, &info) == 1;
    default:
      // The remaining types have no direct reader and go through a MinutiaeRecord, which also
      // gives the set a copied or estimated block map.
      return ConvertTemplateToMinutiaSet(bytes.data(), n, TemplateTypeToKind(type), set, &info) ==
             1;
  }
}

class CrossTypeMatchTest : public ::testing::Test {
 protected:
  CrossTypeMatchTest() { CreateMatchWorkspace(250, 64, 64, 250, 64, 64, settings_, &workspace_); }

  int Score(int type, const std::vector<uint8_t>& probe, const std::vector<uint8_t>& gallery) {
    MinutiaSet p, g;
    CreateSets(&p, &g);
    // EXPECT is used because ASSERT cannot return from a function with a result. A failed read is
    // therefore reported and the matcher still runs on whatever the set holds.
    EXPECT_TRUE(ReadAs(type, probe, &p)) << type;
    EXPECT_TRUE(ReadAs(type, gallery, &g)) << type;
    return type == 2001 ? MatchMinutiaSets(p, g, &workspace_, settings_, &result_, true)
                        : MatchStdMinutiaSets(p, g, &workspace_, settings_, &result_, true);
  }

  static void CreateSets(MinutiaSet* a, MinutiaSet* b) {
    InitMinutiaSet(a, kMaxMinutiae);
    InitMinutiaSet(b, kMaxMinutiae);
  }

  MatcherSettings settings_;
  MatchWorkspace workspace_;
  MatchResult result_;
};

TEST_F(CrossTypeMatchTest, EveryTypePairMatchesTheSameFinger) {
  // The fixed seed repeats the same draws on each run. All fingers and impressions share this
  // generator, so an added or reordered call changes those that follow.
  std::mt19937 rng(20240605);
  for (int finger_index = 0; finger_index < 3; ++finger_index) {
    testing::SyntheticFinger finger = testing::MakeFinger(&rng, 45);
    MinutiaSet first = testing::MakeImpression(finger, testing::TypicalImpression(&rng), &rng);
    MinutiaSet second = testing::MakeImpression(finger, testing::TypicalImpression(&rng), &rng);
    testing::SyntheticFinger other = testing::MakeFinger(&rng, 45);
    MinutiaSet stranger = testing::MakeImpression(other, testing::TypicalImpression(&rng), &rng);
    for (int to : kTemplateTypes) {
      const int threshold = to == 2001 ? kOwnThresholdLevel4 : kStdThresholdLevel4;
      // The gallery is saved straight as the target type, so only the probe goes through a
      // conversion.
      std::vector<uint8_t> gallery = SaveAsType(to, second);
      for (int from : kTemplateTypes) {
        SCOPED_TRACE(::testing::Message()
                     << "finger " << finger_index << ": " << from << " -> " << to);
        std::vector<uint8_t> probe = ConvertType(SaveAsType(from, first), from, to);
        // Stops the test here, as a failed conversion leaves nothing to score.
        ASSERT_FALSE(probe.empty());
        EXPECT_GE(Score(to, probe, gallery), threshold);
      }
      // The stranger is checked once per target type, against the same gallery and threshold, so a
      // threshold met by any finger would fail here.
      EXPECT_LT(Score(to, SaveAsType(to, stranger), gallery), threshold) << "impostor as " << to;
    }
  }
}

}  // namespace
}  // namespace engine

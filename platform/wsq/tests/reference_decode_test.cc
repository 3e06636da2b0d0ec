// Streams written by a reference encoder decode to that encoder's own output.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/wsq/tests/test_data.h"
#include "platform/wsq/wsq_decoder.h"

namespace platform::wsq {
namespace {

using test::DataPath;

// One stream to decode. The stem names two fixtures, the .wsq input and the .decoded.pgm holding
// the expected pixels, so a new row needs both files; the reason only labels failures.
struct ReferenceCase {
  const char* stem;
  int width;
  int height;
  // -1 is what the decoder must report when the stream states no resolution.
  int ppi;
  const char* reason;
};

const ReferenceCase kReferenceCases[] = {
    {"nist_crop_257x363_0.75bpp", 257, 363, 500, "odd width and height, customary 15:1 rate"},
    {"nist_crop_257x363_2.25bpp", 257, 363, 500, "odd sizes, 5:1 rate with many 8/16-bit escapes"},
    {"nist_512x512", 512, 512, -1, "power-of-two size, stream without a stated ppi"},
};

class ReferenceDecodeTest : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(ReferenceDecodeTest, MatchesReferenceDecodeWithinOneGrayLevel) {
  const ReferenceCase& c = GetParam();
  SCOPED_TRACE(c.reason);
  const WsqDecodeResult ours = WsqDecodeFile(DataPath(std::string(c.stem) + ".wsq"));
  ASSERT_TRUE(ours.ok()) << WsqStatusName(ours.status);
  const auto reference = testing::ReadPgm(DataPath(std::string(c.stem) + ".decoded.pgm"));
  ASSERT_TRUE(reference.has_value());
  EXPECT_EQ(ours.image.width, c.width);
  EXPECT_EQ(ours.image.height, c.height);
  EXPECT_EQ(ours.image.depth, 8);
  EXPECT_EQ(ours.image.ppi, c.ppi);
  EXPECT_TRUE(ours.image.lossy);
  // Fatal on mismatch, because the loop below indexes both pixel arrays up to the reference's
  // size.
  ASSERT_EQ(ours.image.pixels.size(), reference->pixels.size());
  int differing = 0, worst = 0;
  for (size_t i = 0; i < reference->pixels.size(); ++i) {
    const int d = std::abs(int(ours.image.pixels[i]) - reference->pixels[i]);
    differing += d != 0;
    worst = std::max(worst, d);
  }
  std::cout << c.stem << ": " << differing << " of " << reference->pixels.size()
            << " pixels differ from the reference decode (largest difference " << worst << ")\n";
  RecordProperty("differing_pixels", differing);
  // The two limits work together: no pixel may be off by more than 1, and few may be off at all.
  // Integer division gives 93291 / 1000 = 93 for 257x363, so at most 92 pixels may differ; 512x512
  // allows 261.
  EXPECT_LE(worst, 1);
  // Rounding noise only: a systematic error would move far more pixels.
  EXPECT_LT(differing, static_cast<int>(reference->pixels.size() / 1000));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReferenceDecodeTest, ::testing::ValuesIn(kReferenceCases),
                         [](const auto& info) {
                           // The index is used because googletest allows no dots in parameter
                           // names, and stems such as "..._0.75bpp" contain one.
                           return std::string("case") + std::to_string(info.index);
                         });

TEST(ReferenceDecodeTest, MemoryAndFileDecodeAgree) {
  const std::vector<uint8_t> bytes = test::ReadBytes(DataPath("nist_512x512.wsq"));
  const WsqDecodeResult from_memory = WsqDecode(bytes);
  const WsqDecodeResult from_file = WsqDecodeFile(DataPath("nist_512x512.wsq"));
  // Both decodes must succeed first, since two failures that each left no pixels would compare
  // equal.
  ASSERT_TRUE(from_memory.ok());
  ASSERT_TRUE(from_file.ok());
  EXPECT_EQ(from_memory.image.pixels, from_file.image.pixels);
}

TEST(ReferenceDecodeTest, FileThatCannotBeReadIsAFileError) {
  EXPECT_EQ(WsqDecodeFile(DataPath("no_such_file.wsq")).status, WsqStatus::kFileError);
  EXPECT_EQ(WsqDecodeFile(DataPath("")).status, WsqStatus::kFileError) << "a folder";
}

// The PGM is a readable file, so the refusal must come from its content and stay distinct from
// kFileError.
TEST(ReferenceDecodeTest, FileThatIsNotWsqIsRefused) {
  EXPECT_EQ(WsqDecodeFile(DataPath("nist_crop_257x363.pgm")).status, WsqStatus::kNotWsq);
}

}  // namespace
}  // namespace platform::wsq

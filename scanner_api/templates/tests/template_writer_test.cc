/*
 * Holds WriteTemplateOfType to the buffer size its caller states: either a whole template fits, or
 * the call is refused with length 0. Write makes the call on a buffer that is really larger and
 * filled with a guard value, so bytes written past the stated size show up in a check. Further
 * tests read the written templates back and leave out required arguments.
 */
#include "scanner_api/templates/template_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "scanner_api/presets/extraction_presets.h"
#include "scanner_api/templates/template_reader.h"
#include "scanner_api/templates/template_results.h"
#include "scanner_api/templates/tests/template_test_images.h"

namespace scanner_api {
namespace {

using testing::SpreadMinutiae;

constexpr TemplateFrame kWriterFrame{288, 340, 500};
constexpr uint8_t kGuard = 0xCD;

// Writes into a buffer of `max_size` bytes followed by guard bytes.
struct GuardedWrite {
  int result = 0;
  // Starts at -1, so a length of 0 after a refusal was set by the writer.
  int length = -1;
  std::vector<uint8_t> buffer;
  // `max_size` has to be the value given to Write, as the guard bytes begin there.
  bool GuardIntact(int max_size) const {
    for (size_t i = max_size; i < buffer.size(); ++i) {
      if (buffer[i] != kGuard) return false;
    }
    return true;
  }
};

GuardedWrite Write(int type, int minutiae, int max_size) {
  auto set = SpreadMinutiae(minutiae, kWriterFrame.width, kWriterFrame.height);
  engine::ExtractorContext settings;
  ApplyExtractionDefaults(5, &settings);
  GuardedWrite w;
  // The extra 4096 bytes keep an overrun inside the vector: even a whole normal-card record of 220
  // minutiae, 1100 bytes, would land on guard bytes. The part below `max_size` gets the same
  // value, which lets a test see that a refused write left it alone.
  w.buffer.assign(max_size + 4096, kGuard);
  w.result = WriteTemplateOfType(type, &settings, set.get(), 0x42, kWriterFrame, {}, max_size,
                                 w.buffer.data(), &w.length);
  return w;
}

TEST(WriteTemplateOfType, CardRecordsTooLargeForTheBufferAreRefused) {
  // A normal-card record of many minutiae is longer than QVS_Extract's 384
  // bytes: nothing may be copied past the caller's buffer.
  const GuardedWrite big = Write(kTemplateNormalCard, 120, 384);
  EXPECT_EQ(big.result, kTemplateExtractionFailed);
  EXPECT_EQ(big.length, 0);
  EXPECT_TRUE(big.GuardIntact(384));
  EXPECT_EQ(big.buffer[0], kGuard) << "a refused record writes nothing";

  const GuardedWrite fits = Write(kTemplateNormalCard, 120, 1024);
  ASSERT_EQ(fits.result, kTemplateOk);
  EXPECT_GT(fits.length, 384);
  EXPECT_LE(fits.length, 1024);
  EXPECT_TRUE(fits.GuardIntact(1024));
}

TEST(WriteTemplateOfType, CardRecordsOverTheCardLimitAreRefusedWhateverTheBuffer) {
  // 220 five-byte normal-card minutiae make 1100 bytes: over the card limit
  // even in a 4096-byte buffer. (Compact-card records of at most 255
  // three-byte minutiae always stay below it.)
  const GuardedWrite over = Write(kTemplateNormalCard, 220, 4096);
  EXPECT_EQ(over.result, kTemplateExtractionFailed);
  EXPECT_EQ(over.length, 0);
  EXPECT_EQ(over.buffer[0], kGuard);

  // 200 minutiae make exactly 1000 bytes and pass, so the two cases place the card limit from 1000
  // up to 1099 bytes without fixing its exact value.
  const GuardedWrite under = Write(kTemplateNormalCard, 200, 4096);
  ASSERT_EQ(under.result, kTemplateOk);
  EXPECT_EQ(under.length, 1000);
}

TEST(WriteTemplateOfType, EveryTypeIsHeldToTheBufferSize) {
  for (int type :
       {kTemplateCompact, kTemplateIso, kTemplateAnsi, kTemplateCompactCard, kTemplateNormalCard}) {
    // The sizes reach both outcomes: 60 card minutiae take 180 or 300 bytes, too many for 100 and
    // few enough for 384. Either outcome is accepted as long as result, length and guard bytes
    // agree.
    for (int max_size : {1, 8, 40, 100, 384}) {
      SCOPED_TRACE(::testing::Message() << type << " in " << max_size << " bytes");
      const GuardedWrite w = Write(type, 60, max_size);
      EXPECT_TRUE(w.GuardIntact(max_size));
      if (w.result == kTemplateOk) {
        EXPECT_GT(w.length, 0);
        EXPECT_LE(w.length, max_size);
      } else {
        EXPECT_EQ(w.result, kTemplateExtractionFailed);
        EXPECT_EQ(w.length, 0);
      }
    }
  }
}

TEST(WriteTemplateOfType, WrittenTemplatesReadBackWithTheirMinutiae) {
  for (int type :
       {kTemplateCompact, kTemplateIso, kTemplateAnsi, kTemplateCompactCard, kTemplateNormalCard}) {
    SCOPED_TRACE(type);
    const GuardedWrite w = Write(type, 40, 1024);
    ASSERT_EQ(w.result, kTemplateOk);
    std::unique_ptr<engine::MinutiaSet> set;
    std::unique_ptr<engine::ExtractionInfo> info;
    engine::CreateMinutiaSet(&set, &info);
    // The written length is passed, not the buffer's size: card data has no header to state its
    // own length, so the guard bytes behind it would be taken for more minutiae.
    ASSERT_EQ(ReadTemplateIntoSet(type, w.buffer.data(), w.length, set.get(), info.get()),
              kTemplateOk);
    EXPECT_EQ(set->count, 40);
  }
}

TEST(WriteTemplateOfType, MissingArguments) {
  auto set = SpreadMinutiae(20, 288, 340);
  engine::ExtractorContext settings;
  std::vector<uint8_t> out(384);
  int length = -1;
  // Each call lacks one thing only (settings, output buffer, room), so its refusal can have no
  // other cause.
  EXPECT_EQ(WriteTemplateOfType(kTemplateIso, nullptr, set.get(), 0, kWriterFrame, {}, 384,
                                out.data(), &length),
            kTemplateInvalidParameters);
  EXPECT_EQ(WriteTemplateOfType(kTemplateIso, &settings, set.get(), 0, kWriterFrame, {}, 384,
                                nullptr, &length),
            kTemplateInvalidParameters);
  EXPECT_EQ(WriteTemplateOfType(kTemplateIso, &settings, set.get(), 0, kWriterFrame, {}, 0,
                                out.data(), &length),
            kTemplateInvalidParameters);
}

}  // namespace
}  // namespace scanner_api

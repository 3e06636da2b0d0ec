/*
 * Checks that CountTemplateMinutiae reports how many minutiae a template holds and refuses bytes
 * it cannot read. The templates come from the writer, fed with synthetic minutiae of a known
 * number, so the expected count does not depend on an extraction. A test passes the bytes and
 * their size to the reader with a work area, then compares both the result code and the reported
 * number.
 */
#include "scanner_api/templates/template_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "scanner_api/presets/extraction_presets.h"
#include "scanner_api/templates/template_results.h"
#include "scanner_api/templates/template_writer.h"
#include "scanner_api/templates/tests/template_test_images.h"

namespace scanner_api {
namespace {

constexpr int kTypes[] = {kTemplateCompact, kTemplateIso, kTemplateAnsi, kTemplateCompactCard,
                          kTemplateNormalCard};

// The buffer is cut to the written length, so size() is the exact length of the template; the
// tests that pass a byte less or a padded copy rely on this. The check is an EXPECT because an
// ASSERT cannot be used in a function that returns a value.
std::vector<uint8_t> TemplateOf(int type, int minutiae) {
  auto set = testing::SpreadMinutiae(minutiae, 288, 340);
  engine::ExtractorContext settings;
  ApplyExtractionDefaults(5, &settings);
  std::vector<uint8_t> out(1024);
  int length = 0;
  EXPECT_EQ(WriteTemplateOfType(type, &settings, set.get(), 7, {288, 340, 500}, {}, 1024,
                                out.data(), &length),
            kTemplateOk);
  out.resize(length);
  return out;
}

// Owns the set and info that a read fills. work() only lends their pointers, so the area has to
// outlive the call that uses them.
class WorkArea {
 public:
  WorkArea() { engine::CreateMinutiaSet(&set_, &info_); }
  TemplateWorkSet work() { return {set_.get(), info_.get()}; }

 private:
  std::unique_ptr<engine::MinutiaSet> set_;
  std::unique_ptr<engine::ExtractionInfo> info_;
};

TEST(CountTemplateMinutiae, CountsEveryType) {
  for (int type : kTypes) {
    SCOPED_TRACE(type);
    const std::vector<uint8_t> bytes = TemplateOf(type, 33);
    WorkArea area;
    int number = -1;
    ASSERT_EQ(CountTemplateMinutiae(type, area.work(), bytes.data(), static_cast<int>(bytes.size()),
                                    &number),
              kTemplateOk);
    EXPECT_EQ(number, 33);
  }
}

TEST(CountTemplateMinutiae, UnreadableTemplatesDoNotReportThePreviousCount) {
  for (int type : kTypes) {
    SCOPED_TRACE(type);
    const std::vector<uint8_t> good = TemplateOf(type, 33);
    WorkArea area;
    int number = -1;
    // This good read comes first so that the shared work area already holds 33 minutiae: a refused
    // read below that reported old contents would show it.
    ASSERT_EQ(CountTemplateMinutiae(type, area.work(), good.data(), static_cast<int>(good.size()),
                                    &number),
              kTemplateOk);
    // Card data has no header: a few bytes, or zeros, are valid minutiae
    // there, so those rows apply to the types with a header only.
    const bool card = type == kTemplateCompactCard || type == kTemplateNormalCard;
    // `size` is kept apart from the vector's length: in the first rows the remaining bytes are
    // still in memory, and only the size argument tells the reader where to stop. The 300 bytes of
    // ones make whole card minutiae of either size (100 of three bytes, 60 of five), so no odd
    // remainder explains their refusal.
    struct Case {
      std::vector<uint8_t> bytes;
      int size;
      bool headers_only;
      const char* reason;
    } cases[] = {
        {good, static_cast<int>(good.size()) / 2, true, "cut in half (the header claims more)"},
        {good, 3, true, "three bytes"},
        {good, 0, false, "no bytes"},
        {std::vector<uint8_t>(300, 0xFF), 300, false, "all ones"},
        {std::vector<uint8_t>(300, 0x00), 300, true, "all zeros"},
    };
    for (const Case& c : cases) {
      if (card && c.headers_only) continue;
      SCOPED_TRACE(c.reason);
      int later = -1;
      EXPECT_EQ(CountTemplateMinutiae(type, area.work(), c.bytes.data(), c.size, &later),
                kTemplateUnknownFormat);
      // A refusal leaves the caller's number untouched.
      EXPECT_EQ(later, -1);
    }
  }
}

TEST(CountTemplateMinutiae, TheSizeGivenLimitsTheCompactHeader) {
  // The header of a compact template states its own length: a caller who
  // hands over fewer bytes must not make the reader go past them.
  const std::vector<uint8_t> good = TemplateOf(kTemplateCompact, 40);
  // Only the last byte goes; the header still states the full length.
  std::vector<uint8_t> cut(good.begin(), good.end() - 1);
  WorkArea area;
  int number = -1;
  EXPECT_EQ(CountTemplateMinutiae(kTemplateCompact, area.work(), cut.data(),
                                  static_cast<int>(cut.size()), &number),
            kTemplateUnknownFormat);
  // More bytes than the template needs are fine.
  std::vector<uint8_t> padded = good;
  padded.resize(1024, 0);
  EXPECT_EQ(CountTemplateMinutiae(kTemplateCompact, area.work(), padded.data(), 1024, &number),
            kTemplateOk);
  // `number` is shared with the refused call above, so 40 can only come from the padded read.
  EXPECT_EQ(number, 40);
}

TEST(CountTemplateMinutiae, NullPointersAndNegativeSizes) {
  const std::vector<uint8_t> good = TemplateOf(kTemplateCompact, 20);
  WorkArea area;
  int number = -1;
  EXPECT_EQ(CountTemplateMinutiae(kTemplateCompact, area.work(), nullptr, 10, &number),
            kTemplateInvalidParameters);
  EXPECT_EQ(CountTemplateMinutiae(kTemplateCompact, area.work(), good.data(), 10, nullptr),
            kTemplateInvalidParameters);
  EXPECT_EQ(CountTemplateMinutiae(kTemplateCompact, area.work(), good.data(), -1, &number),
            kTemplateInvalidParameters);
  // Here the bytes and the number are valid, and only the work set's pointers are null.
  EXPECT_EQ(CountTemplateMinutiae(kTemplateCompact, {}, good.data(), static_cast<int>(good.size()),
                                  &number),
            kTemplateInvalidParameters);
}

}  // namespace
}  // namespace scanner_api

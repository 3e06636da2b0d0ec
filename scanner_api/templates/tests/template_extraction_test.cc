/*
 * Runs ExtractTemplate from test image to finished template and checks its results, its outputs
 * and what it leaves alone. The Scanner helper keeps the settings and work area that live on
 * between calls, so a test can extract twice with the same state or start afresh. Templates are
 * verified by reading them back with the template reader or the compact format's own check.
 * Outputs are often preset to values such as 0xAB, -7 or -5, so that an unwanted write can be
 * seen.
 */
#include "scanner_api/templates/template_extraction.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/core/compact_template.h"
#include "scanner_api/presets/extraction_presets.h"
#include "scanner_api/templates/template_reader.h"
#include "scanner_api/templates/template_results.h"
#include "scanner_api/templates/tests/template_test_images.h"

namespace scanner_api {
namespace {

using testing::FixtureInFrame;
using testing::TestImage;

// One scanner's extraction state, as the scanner table keeps it.
class Scanner {
 public:
  // The settings depend on the kind, so a Scanner should be given images passed off as that kind;
  // Extract hands the same kind on in the source.
  explicit Scanner(int kind) : kind_(kind) {
    ApplyExtractionDefaults(kind, &settings_);
    engine::CreateMinutiaSet(&set_, &info_);
  }

  // Sizes the buffer to exactly max_size and fills it with 0xAB, so bytes from an earlier call
  // cannot pass for a new template. The settings and work area are not reset: a second call sees
  // what the first one left.
  int Extract(const TestImage& image, const ExtractionOptions& options, int max_size,
              std::vector<uint8_t>* out, int* size, int* quality, CorePosition* core = nullptr) {
    out->assign(max_size, 0xAB);
    const ExtractionSource source{kind_, image.pixels.data(), image.width, image.height, 500};
    return ExtractTemplate(source, options, &settings_, work(), max_size, out->data(), size,
                           quality, core);
  }

  // Lends the pointers without giving up ownership; they are valid while this Scanner lives.
  TemplateWorkSet work() { return {set_.get(), info_.get()}; }
  engine::ExtractorContext& settings() { return settings_; }
  const engine::MinutiaSet& set() const { return *set_; }

 private:
  int kind_;
  engine::ExtractorContext settings_;
  std::unique_ptr<engine::MinutiaSet> set_;
  std::unique_ptr<engine::ExtractionInfo> info_;
};

TestImage TypeFiveCapture() { return FixtureInFrame(288, 340, 15, -10); }

// A round trip for each template type. Counts are compared as a range and not for equality,
// because a template may carry fewer minutiae than the work area holds.
TEST(ExtractTemplate, EveryTemplateTypeReadsBack) {
  const TestImage image = TypeFiveCapture();
  struct Case {
    int type;
    const char* reason;
  } cases[] = {
      {kTemplateCompact, "own compact template"},
      {kTemplateIso, "ISO/IEC 19794-2 record"},
      {kTemplateAnsi, "ANSI INCITS 378 record"},
      {kTemplateCompactCard, "compact card"},
      {kTemplateNormalCard, "normal card"},
      {1234, "an unknown stored type writes the compact template"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // A new Scanner per case keeps the settings and minutiae of one type from affecting the next.
    Scanner scanner(5);
    std::vector<uint8_t> out;
    int size = -1, quality = -1;
    // An ASSERT, because the reading below needs a valid size and buffer.
    ASSERT_EQ(scanner.Extract(image, {c.type, 0, 0}, 1024, &out, &size, &quality), kTemplateOk);
    EXPECT_GT(size, 0);
    EXPECT_LE(size, 1024);
    EXPECT_GT(quality, 0);
    EXPECT_LE(quality, 100);
    const int extracted = scanner.set().count;
    EXPECT_GT(extracted, 9);

    // Reads into a second work area, so the count must come from the template bytes and cannot be
    // left over from the extraction.
    Scanner reader(5);
    int number = -1;
    ASSERT_EQ(CountTemplateMinutiae(c.type, reader.work(), out.data(), size, &number), kTemplateOk);
    EXPECT_GT(number, 9);
    EXPECT_LE(number, extracted);
    if (c.type == 1234) {
      // Reading back as 1234 falls back to the compact type as well, so this check is what shows
      // that the bytes really are compact.
      EXPECT_EQ(engine::CheckCompactTemplate(out.data(), size), 1);
    }
  }
}

// Without a size the caller can still find the length, as the compact header carries it. The check
// is given the whole 384-byte buffer, which may be longer than the template.
TEST(ExtractTemplate, TemplateSizeMayBeOmittedForTheCompactType) {
  Scanner scanner(5);
  std::vector<uint8_t> out;
  int quality = 0;
  EXPECT_EQ(scanner.Extract(TypeFiveCapture(), {}, 384, &out, nullptr, &quality), kTemplateOk);
  EXPECT_EQ(engine::CheckCompactTemplate(out.data(), 384), 1);
  EXPECT_LE(engine::CompactTemplateSize(out.data()), 384);
}

// Calls ExtractTemplate directly, since the image without pixels has to arrive as a null pointer.
// The buffer and the size must both keep their preset values; the quality is not checked.
TEST(ExtractTemplate, RefusedImagesWriteNothing) {
  struct Case {
    TestImage image;
    const char* reason;
  } cases[] = {
      {{288, 340, std::vector<uint8_t>(288 * 340, 255)}, "all white"},
      {{288, 340, std::vector<uint8_t>(288 * 340, 0)}, "all black"},
      {{288, 340, {}}, "no pixels"},
      {{0, 0, std::vector<uint8_t>(1, 0)}, "no size"},
  };
  cases[2].image.pixels.clear();
  for (Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Scanner scanner(5);
    std::vector<uint8_t> out;
    int size = -7, quality = -7;
    const ExtractionSource source{5, c.image.pixels.empty() ? nullptr : c.image.pixels.data(),
                                  c.image.width, c.image.height, 500};
    out.assign(384, 0xAB);
    EXPECT_EQ(ExtractTemplate(source, {}, &scanner.settings(), scanner.work(), 384, out.data(),
                              &size, &quality, nullptr),
              kTemplateExtractionFailed);
    EXPECT_EQ(out, std::vector<uint8_t>(384, 0xAB));
    EXPECT_EQ(size, -7);
  }
}

TEST(ExtractTemplate, FailedExtractionDoesNotReportTheLastQuality) {
  // One Scanner for both extractions is the point of this test: the work area still holds the good
  // result when the second one fails.
  Scanner scanner(5);
  std::vector<uint8_t> out;
  int size = 0, quality = 0;
  ASSERT_EQ(scanner.Extract(TypeFiveCapture(), {}, 1024, &out, &size, &quality), kTemplateOk);
  ASSERT_GT(quality, 0);
  // Noise passes the gray-level test but holds no print.
  TestImage noise{288, 340, std::vector<uint8_t>(288 * 340)};
  for (size_t i = 0; i < noise.pixels.size(); ++i) {
    // Keeps bits 24 to 31 of the product, which gives scattered but repeatable gray values: pixels
    // 0, 1 and 2 become 0, 158 and 60.
    noise.pixels[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
  }
  int failed_quality = -1;
  EXPECT_EQ(scanner.Extract(noise, {}, 1024, &out, &size, &failed_quality),
            kTemplateExtractionFailed);
  // Passes whether the failed call leaves the preset -1 or writes a lower quality; what it rules
  // out is the earlier value coming back.
  EXPECT_LT(failed_quality, quality);
}

// Settings, work area and image are all valid for kind 5, so the kind in the source is the one
// thing that can be refused. It has a result of its own, different from that for missing
// arguments.
TEST(ExtractTemplate, KindsOutsideTheScannerTableGiveMinusOne) {
  for (int kind : {-1, 8, 31, 64, 128}) {
    SCOPED_TRACE(kind);
    Scanner scanner(5);
    const TestImage image = TypeFiveCapture();
    std::vector<uint8_t> out(384);
    int size = 0, quality = 0;
    const ExtractionSource source{kind, image.pixels.data(), image.width, image.height, 500};
    EXPECT_EQ(ExtractTemplate(source, {}, &scanner.settings(), scanner.work(), 384, out.data(),
                              &size, &quality, nullptr),
              kTemplateError);
  }
}

// Each call spoils one argument and keeps the others usable: settings, work area, buffer, quality,
// then a max_size of 0. The null core position is no reason for refusal, as other tests pass it
// and succeed.
TEST(ExtractTemplate, MissingArgumentsGiveInvalidParameters) {
  Scanner scanner(5);
  const TestImage image = TypeFiveCapture();
  const ExtractionSource source{5, image.pixels.data(), image.width, image.height, 500};
  std::vector<uint8_t> out(384);
  int size = 0, quality = 0;
  EXPECT_EQ(ExtractTemplate(source, {}, nullptr, scanner.work(), 384, out.data(), &size, &quality,
                            nullptr),
            kTemplateInvalidParameters);
  // An empty work set holds null for both the minutiae and the info.
  EXPECT_EQ(ExtractTemplate(source, {}, &scanner.settings(), {}, 384, out.data(), &size, &quality,
                            nullptr),
            kTemplateInvalidParameters);
  EXPECT_EQ(ExtractTemplate(source, {}, &scanner.settings(), scanner.work(), 384, nullptr, &size,
                            &quality, nullptr),
            kTemplateInvalidParameters);
  EXPECT_EQ(ExtractTemplate(source, {}, &scanner.settings(), scanner.work(), 384, out.data(), &size,
                            nullptr, nullptr),
            kTemplateInvalidParameters);
  EXPECT_EQ(ExtractTemplate(source, {}, &scanner.settings(), scanner.work(), 0, out.data(), &size,
                            &quality, nullptr),
            kTemplateInvalidParameters);
}

// Kind 1 plans 280 x 320 as 332 x 380, so this covers the path in which the image is scaled before
// minutiae are searched for.
TEST(ExtractTemplate, OldestModelImagesAreEnlargedBeforeExtraction) {
  Scanner scanner(1);
  std::vector<uint8_t> out;
  int size = 0, quality = 0;
  EXPECT_EQ(scanner.Extract(FixtureInFrame(280, 320, 10, -20), {}, 1024, &out, &size, &quality),
            kTemplateOk);
  EXPECT_GT(scanner.set().count, 9);
}

TEST(ExtractTemplate, CoreCheckResultsStillDeliverTheTemplate) {
  // Parts of the fixture whose core lands in the middle, on the right (the
  // finger must move left), or outside the part (no core at all).
  struct Case {
    TestImage image;
    int result;
    bool core_found;
    const char* reason;
  } cases[] = {
      {FixtureInFrame(257, 363, 0, 0), kTemplateOk, true, "the whole print"},
      {FixtureInFrame(200, 250, 0, 0), kCoreMoveLeft, true, "core in the right quarter"},
      {FixtureInFrame(200, 250, -57, -113), kCoreNotDetected, false, "part without the core"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Scanner scanner(5);
    std::vector<uint8_t> out;
    int size = 0, quality = 0;
    CorePosition core{-5, -5};
    // The 1 in the options turns the core check on; the same field is 0 in the tests that do
    // without it.
    EXPECT_EQ(
        scanner.Extract(c.image, {kTemplateCompact, 1, 0}, 1024, &out, &size, &quality, &core),
        c.result);
    // Core found and core in a good place are separate things: the second case reports coordinates
    // together with a hint to move. -1 stands for no core, and the preset -5 would show that
    // nothing was written.
    if (c.core_found) {
      EXPECT_GE(core.x, 0);
      EXPECT_GE(core.y, 0);
    } else {
      EXPECT_EQ(core.x, -1);
      EXPECT_EQ(core.y, -1);
    }
    // The template and quality come with every core-check result.
    EXPECT_GT(quality, 0);
    ASSERT_GT(size, 0);
    EXPECT_EQ(engine::CheckCompactTemplate(out.data(), size), 1);
  }
}

// The same image gives kCoreMoveLeft when the check is on. With default options the result is
// plain success, and the core position is not written even though a pointer to it was passed.
TEST(ExtractTemplate, WithoutCoreDetectionTheCoreIsLeftAlone) {
  Scanner scanner(5);
  std::vector<uint8_t> out;
  int size = 0, quality = 0;
  CorePosition core{-5, -5};
  EXPECT_EQ(scanner.Extract(FixtureInFrame(200, 250, 0, 0), {}, 1024, &out, &size, &quality, &core),
            kTemplateOk);
  EXPECT_EQ(core.x, -5);
}

}  // namespace
}  // namespace scanner_api

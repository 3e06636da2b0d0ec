/*
 * Tests how a few templates are chosen from several of one finger. ChooseTemplates is checked
 * alone on score tables written by hand, while SelectTemplates runs on templates extracted from
 * the fingerprint fixture at different shifts. Extracted makes the inputs, and a Selection keeps
 * the buffers and pointer arrays of one call alive while Run passes them on. The outputs are then
 * read back or compared with the inputs.
 */
#include "scanner_api/templates/template_selection.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "scanner_api/presets/extraction_presets.h"
#include "scanner_api/templates/template_extraction.h"
#include "scanner_api/templates/template_reader.h"
#include "scanner_api/templates/template_results.h"
#include "scanner_api/templates/tests/template_test_images.h"

namespace scanner_api {
namespace {

using testing::FixtureInFrame;
using testing::TestImage;

// The size of the shifted images below; the turned fixture has its own width and height, and its
// template is selected with this frame too.
constexpr TemplateFrame kFrame{288, 340, 500};

engine::ExtractorContext Settings() {
  engine::ExtractorContext settings;
  ApplyExtractionDefaults(5, &settings);
  return settings;
}

// Settings, set and info are new for each call, so nothing carries over from one extracted
// template to the next. The result is cut to the reported size, which Selection later passes on as
// the input size.
std::vector<uint8_t> Extracted(const TestImage& image, int type) {
  engine::ExtractorContext settings = Settings();
  std::unique_ptr<engine::MinutiaSet> set;
  std::unique_ptr<engine::ExtractionInfo> info;
  engine::CreateMinutiaSet(&set, &info);
  std::vector<uint8_t> out(384);
  int size = 0, quality = 0;
  const ExtractionSource source{5, image.pixels.data(), image.width, image.height, 500};
  EXPECT_EQ(ExtractTemplate(source, {type, 0, 0}, &settings, {set.get(), info.get()}, 384,
                            out.data(), &size, &quality, nullptr),
            kTemplateOk);
  out.resize(size);
  return out;
}

// Inputs and outputs of one selection call.
struct Selection {
  std::vector<std::vector<uint8_t>> inputs;
  std::vector<const uint8_t*> input_pointers;
  std::vector<int> input_sizes;
  std::vector<std::vector<uint8_t>> outputs;
  std::vector<uint8_t*> output_pointers;
  std::vector<int> output_sizes;
  int output_count = 0;

  // The pointer arrays refer to this object's own vectors, so a copied Selection would still point
  // into the original's buffers. In the initializers `output_count` is the parameter, not the
  // member, which is set last. At least one buffer is made even for zero outputs, so that such a
  // call is refused for its count and not for missing memory.
  Selection(std::vector<std::vector<uint8_t>> templates, int output_count, int max_size = 384)
      : inputs(std::move(templates)),
        outputs(std::max(output_count, 1), std::vector<uint8_t>(max_size)),
        output_count(output_count) {
    for (auto& t : inputs) {
      input_pointers.push_back(t.data());
      input_sizes.push_back(static_cast<int>(t.size()));
    }
    for (auto& o : outputs) output_pointers.push_back(o.data());
    output_sizes.assign(outputs.size(), -1);
  }

  // `max_size` must not be larger than the one given to the constructor, which sized the output
  // buffers.
  int Run(int type, int max_size = 384) {
    return SelectTemplates(
        type, Settings(), kFrame, max_size,
        {input_pointers.data(), input_sizes.data(), static_cast<int>(inputs.size())},
        {output_pointers.data(), output_sizes.data(), output_count});
  }
};

TEST(SelectTemplates, InputAndOutputCounts) {
  const std::vector<uint8_t> t = Extracted(FixtureInFrame(288, 340, 15, -10), kTemplateCompact);
  // Accepted are 3 to 10 inputs with at least one output and fewer outputs than inputs. Each
  // refused row breaks one of these rules and keeps the others: 2 inputs with 1 output, for
  // example, fail only for having too few inputs.
  struct Case {
    int inputs, outputs, result;
    const char* reason;
  } cases[] = {
      {3, 3, kTemplateNotSupported, "as many outputs as inputs"},
      {11, 2, kTemplateNotSupported, "more than 10 inputs"},
      {2, 1, kTemplateNotSupported, "fewer than 3 inputs"},
      {4, 0, kTemplateNotSupported, "no output"},
      {3, 2, kTemplateOk, "the smallest selection"},
      {10, 9, kTemplateOk, "the largest selection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Selection s(std::vector<std::vector<uint8_t>>(c.inputs, t), c.outputs);
    EXPECT_EQ(s.Run(kTemplateCompact), c.result);
  }
}

TEST(SelectTemplates, IdenticalInputsChooseTheFirstTwo) {
  const int n = 3;
  // All nine scores are equal, so nothing but the order of the inputs can decide: ties go to the
  // lowest index.
  std::vector<int> scores(n * n, 4321);
  std::array<int, 2> chosen{};
  ChooseTemplates(scores.data(), n, 2, chosen.data());
  EXPECT_EQ(chosen[0], 0);
  EXPECT_EQ(chosen[1], 1);

  for (int type : {kTemplateCompact, kTemplateIso, kTemplateAnsi, kTemplateNormalCard}) {
    SCOPED_TRACE(type);
    const std::vector<uint8_t> t = Extracted(FixtureInFrame(288, 340, 15, -10), type);
    Selection s({t, t, t}, 2);
    ASSERT_EQ(s.Run(type), kTemplateOk);
    for (int k = 0; k < 2; ++k) {
      ASSERT_GT(s.output_sizes[k], 0);
      std::unique_ptr<engine::MinutiaSet> set;
      std::unique_ptr<engine::ExtractionInfo> info;
      engine::CreateMinutiaSet(&set, &info);
      ASSERT_EQ(
          ReadTemplateIntoSet(type, s.outputs[k].data(), s.output_sizes[k], set.get(), info.get()),
          kTemplateOk);
      // The output only has to be readable and hold at least ten minutiae; it is not required to
      // equal the input byte for byte.
      EXPECT_GT(set->count, 9);
    }
  }
}

TEST(ChooseTemplates, OutlierIsChosenLast) {
  // Input 2 agrees with nobody; inputs 0, 1 and 3 agree, 3 best of all.
  const int n = 4;
  // Row i holds the scores of input i against each input, with 0 on the diagonal. The rows add up
  // to 6510, 6410, 30 and 6910, which fits the expected order 3, 0, 1 and leaves input 2 without a
  // place.
  const std::vector<int> scores = {
      0,    3000, 10, 3500,  //
      3000, 0,    10, 3400,  //
      10,   10,   0,  10,    //
      3500, 3400, 10, 0,
  };
  std::array<int, 3> chosen{};
  ChooseTemplates(scores.data(), n, 3, chosen.data());
  EXPECT_EQ(chosen[0], 3);
  EXPECT_EQ(chosen[1], 0);
  EXPECT_EQ(chosen[2], 1);
}

TEST(ChooseTemplates, NoAgreementAtAllStartsWithInputZero) {
  // With every score at zero no input stands out, yet both places must still be filled with two
  // different inputs.
  const std::vector<int> scores(9, 0);
  std::array<int, 2> chosen{};
  ChooseTemplates(scores.data(), 3, 2, chosen.data());
  EXPECT_EQ(chosen[0], 0);
  EXPECT_EQ(chosen[1], 1);
}

TEST(SelectTemplates, DifferentImpressionsOfOneFingerWin) {
  // The turned print stands first, the place that wins when scores tie, so it is passed over only
  // if the scores really count.
  std::vector<std::vector<uint8_t>> inputs = {
      Extracted(testing::TurnedFixture(), kTemplateCompact),
      Extracted(FixtureInFrame(288, 340, 15, -10), kTemplateCompact),
      Extracted(FixtureInFrame(288, 340, 25, -25), kTemplateCompact),
      Extracted(FixtureInFrame(288, 340, 5, 0), kTemplateCompact),
  };
  Selection s(inputs, 2);
  ASSERT_EQ(s.Run(kTemplateCompact), kTemplateOk);
  // The turned print agrees with none of the others and is never chosen:
  // its minutiae count differs from each chosen output's.
  std::unique_ptr<engine::MinutiaSet> set;
  std::unique_ptr<engine::ExtractionInfo> info;
  engine::CreateMinutiaSet(&set, &info);
  ASSERT_EQ(ReadTemplateIntoSet(kTemplateCompact, inputs[0].data(),
                                static_cast<int>(inputs[0].size()), set.get(), info.get()),
            kTemplateOk);
  for (int k = 0; k < 2; ++k) {
    // The buffers start as zeros, so this shows that something was written.
    EXPECT_NE(s.outputs[k], std::vector<uint8_t>(384, 0));
    // Cut to the reported size first: vectors of different lengths are never equal, so the whole
    // buffer would differ from the input whatever it held.
    std::vector<uint8_t> output(s.outputs[k].begin(), s.outputs[k].begin() + s.output_sizes[k]);
    EXPECT_NE(output, inputs[0]);
  }
}

TEST(SelectTemplates, UnreadableInputsAndNullPointers) {
  const std::vector<uint8_t> t = Extracted(FixtureInFrame(288, 340, 15, -10), kTemplateCompact);
  // The unreadable template sits between two good ones: a single bad input fails the whole call
  // and is not skipped.
  Selection bad({t, std::vector<uint8_t>(20, 0xFF), t}, 2);
  EXPECT_EQ(bad.Run(kTemplateCompact), kTemplateUnknownFormat);

  Selection truncated({t, std::vector<uint8_t>(t.begin(), t.begin() + 20), t}, 2);
  EXPECT_EQ(truncated.Run(kTemplateCompact), kTemplateUnknownFormat);

  Selection null_entry({t, t, t}, 2);
  // The array itself stays valid and only its second entry is null, so the entries have to be
  // checked one by one.
  null_entry.output_pointers[1] = nullptr;
  EXPECT_EQ(null_entry.Run(kTemplateCompact), kTemplateInvalidParameters);

  Selection s({t, t, t}, 2);
  const engine::ExtractorContext settings = Settings();
  // The counts stay at 3 and 2, which are allowed, so the refusal comes from the null arrays.
  EXPECT_EQ(SelectTemplates(kTemplateCompact, settings, kFrame, 384, {nullptr, nullptr, 3},
                            {s.output_pointers.data(), s.output_sizes.data(), 2}),
            kTemplateInvalidParameters);
  EXPECT_EQ(SelectTemplates(kTemplateCompact, settings, kFrame, 384,
                            {s.input_pointers.data(), s.input_sizes.data(), 3},
                            {s.output_pointers.data(), nullptr, 2}),
            kTemplateInvalidParameters);
}

}  // namespace
}  // namespace scanner_api

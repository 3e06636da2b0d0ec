/*
 * Reduces a small group of templates to those that agree best among themselves and writes the
 * winners out again. SelectTemplates runs the steps in a fixed order: argument checks, parsing of
 * the inputs into sets of their own, one matrix of pairwise scores, the choice, then the writing.
 * The choice works on plain numbers from the matrix, so ChooseTemplates can be called without
 * templates or a matcher. Output buffers are not touched until the inputs have parsed and the
 * choice is complete.
 */
#include "scanner_api/templates/template_selection.h"

#include <memory>
#include <string>
#include <vector>

#include "engine/match/match_types.h"
#include "engine/match/match_workspace.h"
#include "engine/match/minutia_matcher.h"
#include "scanner_api/templates/internal/front_end_log.h"
#include "scanner_api/templates/template_reader.h"
#include "scanner_api/templates/template_results.h"
#include "scanner_api/templates/template_writer.h"

namespace scanner_api {
namespace {

constexpr std::string_view kSelectEx = "QVS_SelectTemplateEx";

// Matcher working memory for full-size sets on both sides.
constexpr int kWorkspaceMinutiae = 250;
constexpr int kWorkspaceBlocks = 64;

// One input in parsed form. Each input owns its set and info, because the matching needs all
// inputs readable at the same time; the vector that holds them frees them.
struct ParsedTemplate {
  std::unique_ptr<engine::MinutiaSet> set;
  std::unique_ptr<engine::ExtractionInfo> info;
};

// Looks at the four arrays themselves, not at their entries: EntriesValid may index them only
// after this check and CheckCounts have passed.
bool PointersValid(const SelectionInputs& inputs, const SelectionOutputs& outputs) {
  return inputs.templates != nullptr && inputs.sizes != nullptr && outputs.templates != nullptr &&
         outputs.sizes != nullptr;
}

bool EntriesValid(const SelectionInputs& inputs, const SelectionOutputs& outputs) {
  for (int i = 0; i < inputs.count; ++i) {
    // A size of 0 passes here and is left to the reader to accept or refuse.
    if (inputs.templates[i] == nullptr || inputs.sizes[i] < 0) return false;
  }
  for (int k = 0; k < outputs.count; ++k) {
    if (outputs.templates[k] == nullptr) return false;
  }
  return true;
}

int CheckCounts(const SelectionInputs& inputs, const SelectionOutputs& outputs) {
  if (inputs.count < kMinSelectionInputs || inputs.count > kMaxSelectionInputs) {
    internal::LogTemplateError(kSelectEx, "input template should be more than 3, and less than " +
                                              std::to_string(kMaxSelectionInputs));
    return kTemplateNotSupported;
  }
  // Outputs must be strictly fewer than inputs: 3 inputs give at most 2 choices, 10 at most 9.
  // ChooseTemplates relies on this to find an untaken input in each round.
  if (outputs.count >= inputs.count || outputs.count < 1) {
    internal::LogTemplateError(kSelectEx, "Cannot select " + std::to_string(outputs.count) +
                                              " out of " + std::to_string(inputs.count));
    return kTemplateNotSupported;
  }
  return kTemplateOk;
}

int ParseInputs(int template_type, const SelectionInputs& inputs,
                std::vector<ParsedTemplate>* parsed) {
  parsed->resize(inputs.count);
  for (int i = 0; i < inputs.count; ++i) {
    ParsedTemplate& p = (*parsed)[i];
    engine::CreateMinutiaSet(&p.set, &p.info);
    const int read = ReadTemplateIntoSet(template_type, inputs.templates[i], inputs.sizes[i],
                                         p.set.get(), p.info.get());
    // The first input that does not read ends the whole call; the rest are not tried and no
    // selection is made from a partial group.
    if (read != kTemplateOk) return read;
  }
  return kTemplateOk;
}

// Matches each ordered pair, since the score of i against j is stored apart from that of j against
// i: 3 inputs take 6 matches, 10 take 90. One workspace serves all of them and is freed after the
// last.
std::vector<int> ScoreMatrix(const std::vector<ParsedTemplate>& parsed) {
  const engine::MatcherSettings settings;  // the matcher defaults
  engine::MatchWorkspace workspace;
  engine::CreateMatchWorkspace(kWorkspaceMinutiae, kWorkspaceBlocks, kWorkspaceBlocks,
                               kWorkspaceMinutiae, kWorkspaceBlocks, kWorkspaceBlocks, settings,
                               &workspace);
  const int n = static_cast<int>(parsed.size());
  // Row i holds the scores of input i as the first set. With n = 3, input 1 against input 2 lands
  // at 1 * 3 + 2 = 5. The diagonal keeps its 0.
  std::vector<int> scores(static_cast<size_t>(n) * n, 0);
  engine::MatchResult result;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      if (i == j) continue;
      scores[i * n + j] = engine::MatchMinutiaSets(*parsed[i].set, *parsed[j].set, &workspace,
                                                   settings, &result, true);
    }
  }
  engine::FreeMatchWorkspace(&workspace);
  return scores;
}

// Mean score of input i against the inputs j != i that `admit(j)` lets in;
// integer division, as the choice compares whole scores.
template <typename Admit>
int MeanScore(const int* scores, int count, int i, Admit admit) {
  int64_t sum = 0;
  int others = 0;
  for (int j = 0; j < count; ++j) {
    if (j == i || !admit(j)) continue;
    sum += scores[i * count + j];
    ++others;
  }
  // With nobody admitted the mean is 0, which also avoids a division by zero.
  return others > 0 ? static_cast<int>(sum / others) : 0;
}

// Works on copies of the set and the settings, because the writer may shrink the one and stores
// its compact layout in the other. The parsed input and the scanner's settings stay as they were.
int WriteChoice(int template_type, const engine::ExtractorContext& settings,
                const TemplateFrame& frame, int max_size, const ParsedTemplate& source,
                uint8_t* out, int* length) {
  std::unique_ptr<engine::MinutiaSet> set;
  std::unique_ptr<engine::ExtractionInfo> info;
  engine::CreateMinutiaSet(&set, &info);
  engine::CopyMinutiaSet(set.get(), *source.set);
  *info = *source.info;
  // The sets read from templates are already in image coordinates: the crop
  // origin of the scanner's last extraction must not shift them again.
  engine::ExtractorContext writer_settings = settings;
  writer_settings.cropX = 0;
  writer_settings.cropY = 0;
  return WriteTemplateOfType(template_type, &writer_settings, set.get(), info->keyByte, frame,
                             AnsiOffsets{0, 0}, max_size, out, length);
}

}  // namespace

// Example with 3 inputs, 2 wanted and the rows (-, 50, 30), (60, -, 80), (20, 90, -): the means
// are 40, 70 and 55, so input 1 goes first. Among the remaining two, input 0 scores 30 against 2
// and input 2 scores 20 against 0, so input 0 follows, although its first mean was lower.
void ChooseTemplates(const int* scores, int count, int wanted, int* chosen) {
  std::vector<bool> taken(count, false);
  // If no mean is above 0, input 0 stays the first choice.
  int best = 0, best_mean = 0;
  for (int i = 0; i < count; ++i) {
    const int mean = MeanScore(scores, count, i, [](int) { return true; });
    if (mean > best_mean) {
      best = i;
      best_mean = mean;
    }
  }
  chosen[0] = best;
  taken[best] = true;
  for (int k = 1; k < wanted; ++k) {
    // Starting at -1 lets the first untaken input in even with a mean of 0, so a pick is found as
    // long as one input is left.
    int pick = -1, pick_mean = 0;
    for (int i = 0; i < count; ++i) {
      if (taken[i]) continue;
      const int mean = MeanScore(scores, count, i, [&](int j) { return !taken[j]; });
      if (pick < 0 || mean > pick_mean) {
        pick = i;
        pick_mean = mean;
      }
    }
    chosen[k] = pick;
    taken[pick] = true;
  }
}

int SelectTemplates(int template_type, const engine::ExtractorContext& settings,
                    const TemplateFrame& frame, int max_size, const SelectionInputs& inputs,
                    const SelectionOutputs& outputs) {
  if (!PointersValid(inputs, outputs)) {
    internal::LogTemplateError(kSelectEx, "QVS_ERR_INVALID_PARAMETERS");
    return kTemplateInvalidParameters;
  }
  if (const int counts = CheckCounts(inputs, outputs); counts != kTemplateOk) return counts;
  if (!EntriesValid(inputs, outputs) || max_size < 1) {
    internal::LogTemplateError(kSelectEx, "QVS_ERR_INVALID_PARAMETERS");
    return kTemplateInvalidParameters;
  }
  std::vector<ParsedTemplate> parsed;
  if (const int read = ParseInputs(template_type, inputs, &parsed); read != kTemplateOk) {
    internal::LogTemplateError(kSelectEx, "QVS_ERR_UNKNOWN_TEMPLATE_FORMAT");
    return read;
  }
  const std::vector<int> scores = ScoreMatrix(parsed);
  std::vector<int> chosen(outputs.count);
  ChooseTemplates(scores.data(), inputs.count, outputs.count, chosen.data());
  for (int k = 0; k < outputs.count; ++k) {
    const int written = WriteChoice(template_type, settings, frame, max_size, parsed[chosen[k]],
                                    outputs.templates[k], &outputs.sizes[k]);
    // A failure here ends the loop: earlier outputs stay written, the size of this one is 0 and
    // later ones are untouched.
    if (written != kTemplateOk) {
      internal::LogTemplateError(kSelectEx, "QVS_ERR_EXTRACTION_FAILED");
      return written;
    }
  }
  internal::LogTemplateInfo(kSelectEx, "successful");
  return kTemplateOk;
}

}  // namespace scanner_api

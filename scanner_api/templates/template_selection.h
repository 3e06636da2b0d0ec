// QVS_SelectTemplateEx without the scanner table: out of 3 to 10 templates
// of one finger, picks the ones that agree best with the others and writes
// them in the scanner's template type.
//
// Every input is matched against every other; the first choice is the
// input with the highest mean score, each further choice the one that
// agrees best with the inputs not chosen yet (ties go to the lower index).
//
// Thread-safety: one call at a time per settings object.
#pragma once

#include <cstdint>

#include "engine/core/extractor_context.h"
#include "scanner_api/templates/template_types.h"

namespace scanner_api {

inline constexpr int kMinSelectionInputs = 3;
inline constexpr int kMaxSelectionInputs = 10;

struct SelectionInputs {
  const uint8_t* const* templates = nullptr;
  const int* sizes = nullptr;
  int count = 0;
};

// `max_size` bytes each.
struct SelectionOutputs {
  uint8_t* const* templates = nullptr;
  int* sizes = nullptr;
  int count = 0;
};

// The indexes of the inputs chosen, in order, from the score matrix
// (scores[i * count + j]: input i matched against input j; the diagonal is
// not read). `chosen` receives `wanted` indexes; wanted < count.
void ChooseTemplates(const int* scores, int count, int wanted, int* chosen);

// Results: 0; -111 when inputs.count is outside 3..10 or outputs.count
// outside 1..inputs.count - 1; -112 for null arrays or entries, a negative
// size or max_size below 1; -120 when an input does not read as
// `template_type`; -302 when a chosen template does not fit max_size (a
// card record over min(max_size, 1024) included). `settings` are the
// scanner's extractor settings (compact header); `frame` is its image size
// and resolution. Writes the function's log entry.
[[nodiscard]] int SelectTemplates(int template_type, const engine::ExtractorContext& settings,
                                  const TemplateFrame& frame, int max_size,
                                  const SelectionInputs& inputs, const SelectionOutputs& outputs);

}  // namespace scanner_api

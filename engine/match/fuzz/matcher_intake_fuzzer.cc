// Feeds arbitrary bytes to every matcher call that reads a template: verify
// (as either template, and its two halves against each other), identify
// (as probe and as candidate), step-wise identify and rotation, on one handle per template type, so
// compact templates, ISO and ANSI records and both card formats all reach the matcher through their
// codecs. Any result code is fine; crashes, over-reads and hangs are not.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/match/qvm_api.h"

namespace {

// Compact, ISO, ANSI, compact card, normal card.
constexpr std::array<int, 5> kTemplateTypes = {2001, 2002, 2003, 2004, 2005};

// One handle per template type for the whole run; the pool behind them is
// process-wide anyway.
const std::array<void*, kTemplateTypes.size()>& Matchers() {
  static const auto handles = [] {
    std::array<void*, kTemplateTypes.size()> made{};
    for (size_t i = 0; i < made.size(); ++i) {
      QVM_Create(&made[i]);
      QVM_SetTemplateType(made[i], kTemplateTypes[i]);
      int rotate = 1;
      QVM_SetParameter(made[i], QVM_PARAM_AUTO_ROTATE, &rotate);
    }
    return made;
  }();
  return handles;
}

void ExerciseMatcher(void* m, const std::vector<uint8_t>& input) {
  // Exact-size copy so any read past the end is caught.
  std::vector<uint8_t> bytes = input;
  const uint8_t* p = bytes.empty() ? nullptr : bytes.data();
  const int n = static_cast<int>(bytes.size());
  int verified = 0, index = 0;
  float score = 0;
  QVM_VerifyEx(m, p, n, p, n, &score, &verified);
  const uint8_t* gallery[] = {p, p};
  const int sizes[] = {n, n / 2};
  QVM_Identify(m, p, n, gallery, sizes, 2, 0, &index);
  QVM_IdentifyMT(m, p, n, gallery, sizes, 2, 0, &index);
  if (QVM_IdentifyInit(m, p, n) == QVM_OK) QVM_IdentifyNext(m, p, n, &verified);
  // The two halves as two different templates: a crafted pair (say, of
  // differing minutia qualities) reaches alignments one template matched
  // with itself never does.
  const int half = n / 2;
  const uint8_t* second = p == nullptr ? nullptr : p + half;
  QVM_VerifyEx(m, p, half, second, n - half, &score, &verified);
  const uint8_t* pair_gallery[] = {second};
  const int pair_sizes[] = {n - half};
  QVM_Identify(m, p, half, pair_gallery, pair_sizes, 1, 0, &index);
  if (!bytes.empty()) QVM_RotateTemplate(m, bytes.data(), n);  // last: it rewrites the bytes
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::vector<uint8_t> input(size);
  if (size > 0) std::memcpy(input.data(), data, size);
  for (void* m : Matchers()) ExerciseMatcher(m, input);
  return 0;
}

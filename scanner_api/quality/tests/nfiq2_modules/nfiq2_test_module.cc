// A stand-in NFIQ 2 module for the loader's tests, built in several forms:
// NFIQ2_INIT_RESULT is what NQS_Init returns, NFIQ2_WITHOUT_SCORE leaves
// NQS_GetQualityScore out. NQS_GetQualityScore scores 70 plus the first
// pixel modulo 10 when called with depth 0 and 500 dpi, and fails with -5
// otherwise. NqsTestInitCalls counts NQS_Init calls.
#include <atomic>
#include <cstdint>

namespace {
std::atomic<int> init_calls{0};
}  // namespace

extern "C" {

__attribute__((visibility("default"))) int NqsTestInitCalls() { return init_calls.load(); }

__attribute__((visibility("default"))) int NQS_Init() {
  ++init_calls;
  return NFIQ2_INIT_RESULT;
}

__attribute__((visibility("default"))) void NQS_Close() {}

#ifndef NFIQ2_WITHOUT_SCORE
__attribute__((visibility("default"))) int NQS_GetQualityScore(const unsigned char* image,
                                                               int width, int height,
                                                               unsigned char depth,
                                                               uint16_t resolution, int* score) {
  if (image == nullptr || score == nullptr || width <= 0 || height <= 0) return -5;
  if (depth != 0 || resolution != 500) return -5;
  *score = 70 + image[0] % 10;
  return 0;
}
#endif

}  // extern "C"

// Feeds arbitrary bytes to every matcher call that reads a template: verify
// (as either template), identify (as probe and as candidate), step-wise
// identify and rotation. Any result code is fine; crashes, over-reads and
// hangs are not.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/match/qvm_api.h"

namespace {

// One handle for the whole run; the pool behind it is process-wide anyway.
void* Matcher() {
  static void* handle = [] {
    void* h = nullptr;
    QVM_Create(&h);
    int rotate = 1;
    QVM_SetParameter(h, QVM_PARAM_AUTO_ROTATE, &rotate);
    return h;
  }();
  return handle;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  // Exact-size copy so any read past the end is caught.
  std::vector<uint8_t> bytes(size);
  if (size > 0) std::memcpy(bytes.data(), data, size);
  const uint8_t* p = bytes.empty() ? nullptr : bytes.data();
  const int n = static_cast<int>(size);
  void* m = Matcher();
  int verified = 0, index = 0;
  float score = 0;
  QVM_VerifyEx(m, p, n, p, n, &score, &verified);
  const uint8_t* gallery[] = {p, p};
  const int sizes[] = {n, n / 2};
  QVM_Identify(m, p, n, gallery, sizes, 2, 0, &index);
  QVM_IdentifyMT(m, p, n, gallery, sizes, 2, 0, &index);
  if (QVM_IdentifyInit(m, p, n) == QVM_OK) QVM_IdentifyNext(m, p, n, &verified);
  if (!bytes.empty()) QVM_RotateTemplate(m, bytes.data(), n);  // last: it rewrites the bytes
  return 0;
}

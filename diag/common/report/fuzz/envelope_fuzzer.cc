// Opens arbitrary bytes as a diagnosis file and, for the text kinds, stores
// and reads back the content as the decipherer does; the raw bytes are also
// read as a stored text file.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "diag/common/report/diagnosis_envelope.h"
#include "diag/common/report/file_decipherer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > diag::report::kMaxDiagnosisFileBytes) return 0;
  const std::span<const uint8_t> file(data, size);
  const auto opened = diag::report::OpenEnvelope(file);
  if (opened && opened->kind != diag::report::DiagnosisFileKind::kImage) {
    const std::string content(opened->content.begin(), opened->content.end());
    (void)diag::report::TextModeChunks(diag::report::ToTextModeBytes(content));
  }
  (void)diag::report::TextModeChunks(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}

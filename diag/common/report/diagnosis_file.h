// Diagnosis files on disk: writing an envelope (diagnosis_envelope.h) to a
// path and reading a file's bytes back for deciphering.
//
// Files are created owner-only and replace an existing file of the name; a
// symbolic link planted under the name is not followed. A write that fails
// half-way removes what it wrote, so a file either holds a whole envelope or
// does not exist.
//
// Thread-safety: callable from any thread; two writers of one path race as
// two processes would.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diag/common/report/diagnosis_envelope.h"

namespace diag::report {

// Results of the writers (WriteDiagnosisFile, WriteCipheredBmp).
inline constexpr int kDiagnosisFileWritten = 0;
// The arguments are refused or the header block cannot be had.
inline constexpr int kHeaderBlockUnavailable = -1;
// The file cannot be created; nothing is left on disk.
inline constexpr int kFileNotCreated = -2;
// The file was created but not written in full; it has been removed again.
inline constexpr int kFileNotWritten = -3;
// The image (or content) block cannot be had.
inline constexpr int kImageBlockUnavailable = -5;

// Seals `payload` as a file of `kind` at `path`. One of the codes above.
[[nodiscard]] int WriteDiagnosisFile(const std::string& path, DiagnosisFileKind kind,
                                     std::span<const uint8_t> payload);

// The same for a report text (written without a terminator).
[[nodiscard]] int WriteDiagnosisFile(const std::string& path, DiagnosisFileKind kind,
                                     std::string_view text);

// Writes `bytes` as the whole owner-only file `path`: kDiagnosisFileWritten,
// kFileNotCreated or kFileNotWritten.
[[nodiscard]] int WriteOwnerOnlyFile(const std::string& path, std::span<const uint8_t> bytes);

// At most kMaxDiagnosisFileBytes of the regular file at `path`; nullopt when
// it cannot be opened or read (a folder included).
[[nodiscard]] std::optional<std::vector<uint8_t>> ReadDiagnosisFileBytes(const std::string& path);

}  // namespace diag::report

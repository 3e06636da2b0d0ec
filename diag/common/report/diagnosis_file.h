// Diagnosis files on disk: writing an envelope (diagnosis_envelope.h) to a
// path and reading a file's bytes back for deciphering.
//
// Files are created owner-only and replace an existing file of the name.
// The bytes go to a hidden temporary file beside the target ("." + name +
// six unique characters, created exclusively), are synced and then renamed
// over the target: a write that fails, or a writer killed half-way, leaves
// the previous file of the name whole (a killed writer may leave its hidden
// temporary behind). A symbolic link or a folder at the name is refused and
// a named pipe, socket or device is refused without being opened, so no
// write blocks on what was planted there.
//
// Thread-safety: callable from any thread; two writers of one path race as
// two processes would.
#pragma once

#include <cstdint>
#include <functional>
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
// The file cannot be created (a folder or a symbolic link at the name
// included); nothing is left on disk.
inline constexpr int kFileNotCreated = -2;
// The file was created but not written in full; it has been removed again
// and a previous file of the name is kept.
inline constexpr int kFileNotWritten = -3;
// The image (or content) block cannot be had.
inline constexpr int kImageBlockUnavailable = -5;
// A named pipe, socket or device sits at the name: left as it is, nothing
// written (writing would block on a pipe or feed a device).
inline constexpr int kNotRegularFile = -6;

// Seals `payload` as a file of `kind` at `path`. One of the codes above.
[[nodiscard]] int WriteDiagnosisFile(const std::string& path, DiagnosisFileKind kind,
                                     std::span<const uint8_t> payload);

// The same for a report text (written without a terminator).
[[nodiscard]] int WriteDiagnosisFile(const std::string& path, DiagnosisFileKind kind,
                                     std::string_view text);

// Stages of a write that tests may hold up; empty ones are skipped.
struct FileWriteSeams {
  // Runs once the file being written is open, before its first byte.
  std::function<void()> after_open;
};

// Writes `bytes` as the whole owner-only file `path`: kDiagnosisFileWritten,
// kFileNotCreated, kFileNotWritten or kNotRegularFile.
[[nodiscard]] int WriteOwnerOnlyFile(const std::string& path, std::span<const uint8_t> bytes,
                                     const FileWriteSeams& seams = {});

// At most kMaxDiagnosisFileBytes of the regular file at `path`; nullopt when
// it cannot be opened or read (a folder included). `*longer`, when given,
// tells whether the file held more than that: what came back is then only
// its start.
[[nodiscard]] std::optional<std::vector<uint8_t>> ReadDiagnosisFileBytes(const std::string& path,
                                                                         bool* longer = nullptr);

}  // namespace diag::report

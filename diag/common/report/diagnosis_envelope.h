// The one envelope of every diagnosis file: a three-byte kind marker, the
// payload (a text without its terminator, or a whole BMP), zero bytes up to
// the next multiple of 32, and the whole enciphered block by block with the
// diagnosis-file cipher (diag/common/rijndael.h) under the kit's key.
//
// A file carries no length field, so the padding comes back with the payload
// when a file is opened. The cipher only obscures the files (ECB, no
// integrity check, the key inside the program).
//
// Example:
//   auto bytes = SealEnvelope(DiagnosisFileKind::kSystemInfo, text_bytes);
//   auto opened = OpenEnvelope(bytes);  // kind and content (padding kept)
//
// Thread-safety: pure functions over their arguments; each call builds its
// own cipher context from the key in force.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace diag::report {

enum class DiagnosisFileKind { kSystemInfo, kDeviceInfo, kImage };

inline constexpr size_t kMarkerSize = 3;
inline constexpr size_t kEnvelopeBlockSize = 32;
// The reader takes at most this many bytes of a file; a longer diagnosis file
// is not extracted.
inline constexpr size_t kMaxDiagnosisFileBytes = 16u << 20;

using KindMarker = std::array<uint8_t, kMarkerSize>;

[[nodiscard]] KindMarker MarkerOf(DiagnosisFileKind kind);
// The kind whose marker starts `content`; nullopt for any other start.
[[nodiscard]] std::optional<DiagnosisFileKind> KindFromMarker(std::span<const uint8_t> content);

// Marker, payload and padding, before enciphering.
[[nodiscard]] std::vector<uint8_t> PlainContent(DiagnosisFileKind kind,
                                                std::span<const uint8_t> payload);

// The file bytes: PlainContent enciphered. Empty when the padded length would
// not fit the cipher's int lengths.
[[nodiscard]] std::vector<uint8_t> SealEnvelope(DiagnosisFileKind kind,
                                                std::span<const uint8_t> payload);

// Deciphers `file` block by block; a partial last block is zero-completed
// first, so the result is `file` rounded up to a multiple of 32.
[[nodiscard]] std::vector<uint8_t> DecipherContent(std::span<const uint8_t> file);

struct OpenedEnvelope {
  DiagnosisFileKind kind;
  // Everything after the marker, the zero padding included.
  std::vector<uint8_t> content;
};

// The kind and content of a file's bytes (callers pass at most
// kMaxDiagnosisFileBytes). nullopt for fewer than 32 bytes or an unknown
// marker: "not a diagnosis file".
[[nodiscard]] std::optional<OpenedEnvelope> OpenEnvelope(std::span<const uint8_t> file);

}  // namespace diag::report

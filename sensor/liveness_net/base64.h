// Base64 decoding of the built-in model texts, with the tolerance those texts rely on: a blank
// stands for "+" (texts that passed through URL-style unescaping), and line breaks or any other
// character outside the alphabet are skipped.
//
// Decoding stops at the first "=", at a zero byte or after `text_length` characters, whichever
// comes first; characters after a "=" are not examined. After a "=" the number of alphabet
// characters read must leave at least two digits in the last group (0 or 1 modulo 4 is refused);
// without a "=" any trailing bits that do not fill a byte are dropped.
//
// Thread-safety: reentrant; the reverse table is a constant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace liveness_net {

// The decoded bytes, or nothing when the padding is refused. `text` may be null only when
// `text_length` is 0.
[[nodiscard]] std::optional<std::vector<uint8_t>> Base64Decode(const char* text,
                                                               size_t text_length);

// Base64Decode over the characters of `text`.
[[nodiscard]] std::optional<std::vector<uint8_t>> DecodeBase64String(std::string_view text);

}  // namespace liveness_net

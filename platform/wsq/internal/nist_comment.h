// The NIST comment: a text comment of "NAME value" lines, first line
// "NIST_COM <line count>", that describes the image (size, depth, ppi, ...)
// to readers that do not decode the stream.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::wsq::internal {

inline constexpr std::string_view kNistCommentTag = "NIST_COM";

bool IsNistComment(std::string_view text);

// The comment the encoder writes. Fields of `user_nist_comment` (itself a
// NIST comment, or empty) that the encoder does not set are appended.
std::string BuildNistComment(int width, int height, int ppi, double bit_rate,
                             std::string_view user_nist_comment);

// The PPI field of a NIST comment, if it has a readable one.
std::optional<int> NistCommentPpi(std::string_view text);

}  // namespace platform::wsq::internal

// Conversions between the dialogs' wide texts (UTF-16) and narrow texts
// (UTF-8, which stands in for the "ANSI code page" here, so nothing is lost
// on the way). Malformed input (bad UTF-8 sequences, lone surrogates)
// becomes U+FFFD, never a crash or an overread.
#pragma once

#include <string>
#include <string_view>

namespace enroll_ui {

inline constexpr char16_t kReplacementCharacter = u'\uFFFD';

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// ASCII letters lowered; everything else unchanged.
std::string AsciiLower(std::string_view text);

}  // namespace enroll_ui

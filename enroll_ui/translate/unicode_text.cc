/*
 * Converts between UTF-8 and UTF-16 by way of single code points: each public converter decodes
 * one from its input, checks it, and passes it to the append helper for the other encoding. The
 * helpers check nothing themselves, so surrogates and values above U+10FFFF have to be stopped
 * before them. No state is kept between calls.
 */
#include "enroll_ui/translate/unicode_text.h"

#include <cstdint>

namespace enroll_ui {
namespace {

void AppendUtf16(std::u16string& out, char32_t code) {
  if (code < 0x10000) {
    out += static_cast<char16_t>(code);
  } else {
    // Example: U+1F600 leaves 0xF600, whose top bits 0x3D give D83D and low ten bits 0x200 give
    // DE00.
    code -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (code >> 10));
    out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
  }
}

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough for any input: one to three bytes yield at most one unit, four bytes at most two.
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<uint8_t>(text[i]);
    int length = 0;
    char32_t code = 0;
    // Smallest code point that needs this length; C0 80 decodes to 0, below 0x80, and is rejected
    // as overlong.
    char32_t minimum = 0;
    if (lead < 0x80) {
      out += static_cast<char16_t>(lead);
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
      // A stray continuation byte or F8 to FF cannot start a sequence; skipping just one byte lets
      // decoding resume at the next.
      out += kReplacementCharacter;
      ++i;
      continue;
    }
    int taken = 1;
    // Stops before the first byte that is not a continuation, leaving it for the next round: E2 82
    // 41 gives one U+FFFD, then 'A'.
    while (taken < length && i + taken < text.size() &&
           (static_cast<uint8_t>(text[i + taken]) & 0xC0) == 0x80) {
      code = (code << 6) | (static_cast<uint8_t>(text[i + taken]) & 0x3F);
      ++taken;
    }
    // Truncated, overlong, surrogate or out-of-range sequences all become
    // one replacement character for the bytes consumed.
    if (taken < length || code < minimum || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) {
      out += kReplacementCharacter;
    } else {
      AppendUtf16(out, code);
    }
    i += taken;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      AppendUtf8(out,
                 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      // The low half was consumed with the high one; without this step it would be read again as a
      // lone surrogate.
      ++i;
    } else if (unit >= 0xD800 && unit < 0xE000) {
      AppendUtf8(out, kReplacementCharacter);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of 0x80 and up never match, so UTF-8 sequences stay intact whatever the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace enroll_ui

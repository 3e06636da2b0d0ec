/*
 * Turns the raw bytes of a messages file into key/value pairs. DecodeMessagesText runs first and
 * settles encoding and line ends; ParseMessageLines then cuts the text into pieces and passes each
 * to ParseMessageLine. Damaged input is not reported as an error but shows up as replacement
 * characters or empty strings. No state is kept between calls.
 */
#include "enroll_ui/translate/messages_file.h"

#include "enroll_ui/translate/unicode_text.h"

namespace enroll_ui {
namespace {

std::u16string DecodeUtf16Le(std::string_view bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Where char is signed, a byte such as 0xE9 would widen to a negative number and overwrite the
    // other half of the unit; the casts prevent that.
    units += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                   (static_cast<uint8_t>(bytes[i + 1]) << 8));
  }
  // Lone surrogates would turn into broken keys; replace them here once.
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      // Steps over the low half of a valid pair, which the next round would otherwise take for a
      // lone surrogate.
      ++i;
    } else if (unit >= 0xD800 && unit < 0xE000) {
      units[i] = kReplacementCharacter;
    }
  }
  return units;
}

// The text between the first and the last double quote.
std::u16string_view Quoted(std::u16string_view side) {
  const size_t first = side.find(u'"');
  const size_t last = side.rfind(u'"');
  // A single quote mark is found by both searches at the same place and counts as no quoted text.
  if (first == std::u16string_view::npos || last == first) return {};
  return side.substr(first + 1, last - first - 1);
}

}  // namespace

std::u16string DecodeMessagesText(std::string_view bytes) {
  std::u16string text;
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    text = Utf8ToUtf16(bytes.substr(3));
  } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
    text = DecodeUtf16Le(bytes.substr(2));
  } else {
    text = DecodeUtf16Le(bytes);
  }
  // Text mode: CR LF reads as LF.
  std::u16string lines;
  lines.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;
    lines += text[i];
  }
  return lines;
}

MessageLine ParseMessageLine(std::u16string_view piece) {
  // Cut before the "=" is looked for, so one behind the NUL does not divide the piece.
  if (const size_t nul = piece.find(u'\0'); nul != std::u16string_view::npos) {
    piece = piece.substr(0, nul);
  }
  const size_t equals = piece.find(u'=');
  const std::u16string_view left =
      equals == std::u16string_view::npos ? std::u16string_view() : piece.substr(0, equals);
  const std::u16string_view right =
      equals == std::u16string_view::npos ? piece : piece.substr(equals + 1);
  return {std::u16string(Quoted(left)), std::u16string(Quoted(right))};
}

std::vector<MessageLine> ParseMessageLines(std::u16string_view text) {
  std::vector<MessageLine> lines;
  size_t at = 0;
  while (at < text.size()) {
    // Up to 1023 characters, the line end included.
    size_t end = at;
    while (end < text.size() && end - at < kMessagesPieceCharacters) {
      // The line feed is taken into the piece, so every round moves forward; a blank line yields
      // an empty pair.
      if (text[end++] == u'\n') break;
    }
    lines.push_back(ParseMessageLine(text.substr(at, end - at)));
    at = end;
  }
  return lines;
}

}  // namespace enroll_ui

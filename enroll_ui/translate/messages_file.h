// Reading a language's messages file: the bytes are decoded as text, then
// read line by line into key/value pairs.
//
// Encoding: a byte-order mark decides (FF FE: UTF-16LE, EF BB BF: UTF-8);
// without one the file is UTF-16LE. An odd trailing byte is ignored; lone
// surrogates and bad UTF-8 become U+FFFD. CR LF and LF both end a line.
//
// Lines are read in pieces of at most 1023 characters (the line end counts
// as one), so a longer line is read as several lines. In each piece the
// first "=" divides the key side from the value side (no "=": an empty key
// side); the key and the value are the texts between the first and the
// last double quote of their side (fewer than two quotes: empty). Nothing
// is unescaped. A NUL character ends the piece's text, as it ends a C
// string.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace enroll_ui {

inline constexpr size_t kMessagesPieceCharacters = 1023;

std::u16string DecodeMessagesText(std::string_view bytes);

struct MessageLine {
  std::u16string key;
  std::u16string value;
};

std::vector<MessageLine> ParseMessageLines(std::u16string_view text);

// One piece of a line (without splitting), for the table cases.
MessageLine ParseMessageLine(std::u16string_view piece);

}  // namespace enroll_ui

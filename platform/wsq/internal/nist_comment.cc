/*
 * Writes and reads the text comment that describes an image as name and value lines. The builder
 * lists the encoder's own fields first, then merges in the caller's; the reader extracts the
 * resolution. Both split text with one parser, which treats the tag line as an ordinary field.
 */
#include "platform/wsq/internal/nist_comment.h"

#include <charconv>
#include <cstdio>
#include <utility>
#include <vector>

namespace platform::wsq::internal {

namespace {

using Field = std::pair<std::string, std::string>;

// "NAME value" lines; a line without a space is a name with an empty value.
std::vector<Field> ParseFields(std::string_view text) {
  std::vector<Field> fields;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty()) continue;
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) {
      fields.emplace_back(std::string(line), std::string());
    } else {
      // Only the first space separates: "A b c" gives name "A" and value "b c".
      fields.emplace_back(std::string(line.substr(0, space)), std::string(line.substr(space + 1)));
    }
  }
  return fields;
}

}  // namespace

bool IsNistComment(std::string_view text) { return text.starts_with(kNistCommentTag); }

std::string BuildNistComment(int width, int height, int ppi, double bit_rate,
                             std::string_view user_nist_comment) {
  char rate[32];
  std::snprintf(rate, sizeof rate, "%f", bit_rate);
  std::vector<Field> fields = {
      {"PIX_WIDTH", std::to_string(width)},
      {"PIX_HEIGHT", std::to_string(height)},
      {"PIX_DEPTH", "8"},
      {"PPI", std::to_string(ppi)},
      {"LOSSY", "1"},
      {"COLORSPACE", "GRAY"},
      {"COMPRESSION", "WSQ"},
      {"WSQ_BITRATE", rate},
  };
  for (Field& f : ParseFields(user_nist_comment)) {
    // The user's tag line also arrives as a field; it is dropped because a new one is written
    // below.
    bool known = f.first == kNistCommentTag;
    for (const Field& ours : fields) known = known || ours.first == f.first;
    // Appending to the list being searched lets the first of repeated user names win.
    if (!known) fields.push_back(std::move(f));
  }
  // The count includes this line, so the eight encoder fields alone give "NIST_COM 9".
  std::string text = std::string(kNistCommentTag) + " " + std::to_string(fields.size() + 1);
  for (const Field& f : fields) text += "\n" + f.first + " " + f.second;
  return text;
}

std::optional<int> NistCommentPpi(std::string_view text) {
  if (!IsNistComment(text)) return std::nullopt;
  for (const Field& f : ParseFields(text)) {
    if (f.first != "PPI") continue;
    int ppi = 0;
    const char* end = f.second.data() + f.second.size();
    auto [ptr, ec] = std::from_chars(f.second.data(), end, ppi);
    // The number must fill the value: "500 dpi" gives nullopt, and no later PPI line is tried.
    if (ec == std::errc() && ptr == end) return ppi;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace platform::wsq::internal

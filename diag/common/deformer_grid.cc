/*
 * Turns grid text into a DeformerGrid and back. Loading reads the file into memory chunk by chunk
 * and passes the text to the parser, which draws tokens from one reader in a fixed order: width,
 * height, the X plane, the Y plane, then nothing more. A failure at any step gives an empty
 * optional, so callers never see a partly filled grid. Formatting writes the same layout with
 * comment lines between the planes, which the reader skips.
 */
#include "diag/common/deformer_grid.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/data_files.h"

namespace diag {
namespace {

// Far beyond any frame coordinate; keeps the interpolated maps finite.
constexpr float kMaxCoordinate = 1.0e6f;
// An 1024 x 1024 grid in this format stays well below this.
constexpr std::streamsize kMaxFileBytes = 64 << 20;

// Hands out the whitespace-separated tokens of a text, skipping comments.
class TokenReader {
 public:
  explicit TokenReader(std::string_view text) : text_(text) {}

  std::optional<std::string_view> Next() {
    SkipBlanksAndComments();
    if (position_ >= text_.size()) return std::nullopt;
    const size_t start = position_;
    // A '#' ends a token even without a blank before it, so "12#note" yields "12" and the rest is
    // skipped as a comment on the next call.
    while (position_ < text_.size() && !IsBlank(text_[position_]) && text_[position_] != '#') {
      ++position_;
    }
    return text_.substr(start, position_ - start);
  }

  bool AtEnd() {
    SkipBlanksAndComments();
    return position_ >= text_.size();
  }

 private:
  static bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  }

  void SkipBlanksAndComments() {
    while (position_ < text_.size()) {
      if (IsBlank(text_[position_])) {
        ++position_;
      } else if (text_[position_] == '#') {
        while (position_ < text_.size() && text_[position_] != '\n') ++position_;
      } else {
        return;
      }
    }
  }

  // Only a view: the text must outlive the reader and the tokens cut from it.
  std::string_view text_;
  size_t position_ = 0;
};

std::optional<int> ReadSize(TokenReader& reader) {
  const auto token = reader.Next();
  if (!token) return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(token->data(), token->data() + token->size(), value);
  // from_chars stops at the first character it cannot use and still reports success, so "81.5"
  // would pass as 81 without the check on the end pointer.
  if (error != std::errc() || end != token->data() + token->size()) return std::nullopt;
  if (value < DeformerGrid::kMinSize || value > DeformerGrid::kMaxSize) return std::nullopt;
  return value;
}

bool ReadValues(TokenReader& reader, std::vector<float>& values) {
  for (float& value : values) {
    const auto token = reader.Next();
    if (!token) return false;
    const auto [end, error] = std::from_chars(token->data(), token->data() + token->size(), value);
    if (error != std::errc() || end != token->data() + token->size()) return false;
    // from_chars also accepts "inf" and "nan". The finite test is needed for NaN, which would slip
    // through the range comparison because comparing it gives false.
    if (!std::isfinite(value) || std::fabs(value) > kMaxCoordinate) return false;
  }
  return true;
}

void AppendPlane(std::string& text, const std::vector<float>& values, int width) {
  char number[32];
  for (size_t k = 0; k < values.size(); ++k) {
    std::snprintf(number, sizeof(number), "%.3f", static_cast<double>(values[k]));
    text += number;
    // A newline follows the last value of each grid row: with width 4, after k = 3, 7, 11 and so
    // on.
    text += (static_cast<int>(k % static_cast<size_t>(width)) == width - 1) ? '\n' : ' ';
  }
}

}  // namespace

std::optional<DeformerGrid> ParseDeformerGrid(std::string_view text) {
  TokenReader reader(text);
  DeformerGrid grid;
  const auto width = ReadSize(reader);
  if (!width) return std::nullopt;
  const auto height = ReadSize(reader);
  if (!height) return std::nullopt;
  grid.width = *width;
  grid.height = *height;
  // ReadSize has limited both sides to 1024, so a short file cannot demand more than 1,048,576
  // values per plane.
  const size_t count = static_cast<size_t>(grid.width) * static_cast<size_t>(grid.height);
  grid.x.resize(count);
  grid.y.resize(count);
  // The planes share one reader, so X must be read before Y; the left operand runs first.
  if (!ReadValues(reader, grid.x) || !ReadValues(reader, grid.y)) return std::nullopt;
  if (!reader.AtEnd()) return std::nullopt;
  return grid;
}

std::optional<DeformerGrid> LoadDeformerGrid(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text;
  char buffer[1 << 16];
  while (file) {
    file.read(buffer, sizeof(buffer));
    // The last read usually comes up short and sets the fail state, yet its gcount() bytes still
    // belong to the text.
    text.append(buffer, static_cast<size_t>(file.gcount()));
    // Checked per chunk, so an oversized file is given up at most one buffer past the limit.
    if (static_cast<std::streamsize>(text.size()) > kMaxFileBytes) return std::nullopt;
  }
  return ParseDeformerGrid(text);
}

std::string FormatDeformerGrid(const DeformerGrid& grid, std::string_view comment) {
  std::string text;
  std::istringstream lines{std::string(comment)};
  // Each line gets its own "# ", so a line break inside the comment cannot turn the rest into grid
  // data; an empty comment adds no line.
  for (std::string line; std::getline(lines, line);) text += "# " + line + "\n";
  text += std::to_string(grid.width) + " " + std::to_string(grid.height) + "\n";
  text += "# grid X: source column of each node, row by row\n";
  AppendPlane(text, grid.x, grid.width);
  text += "# grid Y: source row of each node, row by row\n";
  AppendPlane(text, grid.y, grid.width);
  return text;
}

std::string DefaultDeformerGridFile() {
  return platform::FindDataFile(kDeformerGridDeliverable, kDeformerGridFileName)
      .value_or(std::string());
}

std::string MissingDeformerGridMessage() {
  return platform::DescribeDataFileSearch(kDeformerGridDeliverable, kDeformerGridFileName,
                                          platform::DefaultDataFileSearch());
}

}  // namespace diag

/*
 * Writes minutiae as text lines and reads them back strictly. Angles are radians in memory and
 * degrees in the file, and values are rounded to one decimal, so a round trip is close but not
 * exact. Reading splits the text into lines, skips blanks and comments, and takes each remaining
 * line apart token by token; one bad line fails the whole text.
 */
#include "sim/fingerprint/ground_truth_file.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace sim::fingerprint {
namespace {

constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;
constexpr double kMaxCoordinate = 1e6;

// Cuts the token off the front of the caller's view, so repeated calls walk along the line. An
// empty result means nothing is left. Treating \r as a blank lets CRLF files parse.
std::string_view NextToken(std::string_view& line) {
  const size_t start = line.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const size_t end = line.find_first_of(" \t\r");
  const std::string_view token = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return token;
}

// The whole token must be used, so "12px" fails. The finite check is needed because from_chars
// accepts "inf" and "nan".
bool ParseNumber(std::string_view token, double& value) {
  if (token.empty()) return false;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  return ec == std::errc() && end == token.data() + token.size() && std::isfinite(value);
}

bool ParseLine(std::string_view line, Minutia& m) {
  double angle = 0;
  // The || chain reads x, y and angle in file order and stops at the first failure, when m may be
  // partly filled.
  if (!ParseNumber(NextToken(line), m.x) || !ParseNumber(NextToken(line), m.y) ||
      !ParseNumber(NextToken(line), angle)) {
    return false;
  }
  if (m.x < 0 || m.y < 0 || m.x > kMaxCoordinate || m.y > kMaxCoordinate || angle < 0 ||
      angle >= 360) {
    return false;
  }
  m.angle = angle / kDegreesPerRadian;
  const std::string_view type = NextToken(line);
  if (type == "ending") {
    m.type = MinutiaType::kEnding;
  } else if (type == "bifurcation") {
    m.type = MinutiaType::kBifurcation;
  } else {
    return false;
  }
  // Anything after the type makes the line malformed.
  return NextToken(line).empty();
}

}  // namespace

std::string FormatGroundTruth(const std::vector<Minutia>& minutiae) {
  std::string text = "# x y angle type\n";
  char line[96];
  for (const Minutia& m : minutiae) {
    double degrees = m.angle * kDegreesPerRadian;
    degrees = std::fmod(degrees, 360.0);
    // fmod keeps the sign: -90 stays -90 and becomes 270 here.
    if (degrees < 0) degrees += 360.0;
    if (degrees >= 359.95) degrees = 0;  // would print as 360.0
    std::snprintf(line, sizeof line, "%.1f %.1f %.1f %s\n", m.x, m.y, degrees,
                  MinutiaTypeName(m.type).data());
    text += line;
  }
  return text;
}

Result<std::vector<Minutia>> ParseGroundTruth(std::string_view text) {
  std::vector<Minutia> minutiae;
  int line_number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Counts skipped lines too, so the error names the line's real place in the text.
    ++line_number;
    // A copy, so that peeking at the first token leaves line whole for ParseLine.
    std::string_view probe = line;
    const std::string_view first = NextToken(probe);
    if (first.empty() || first.front() == '#') continue;
    Minutia m;
    if (!ParseLine(line, m)) {
      return Result<std::vector<Minutia>>::Error("malformed minutia on line " +
                                                 std::to_string(line_number));
    }
    minutiae.push_back(m);
  }
  return minutiae;
}

}  // namespace sim::fingerprint

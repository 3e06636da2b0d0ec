// The control grid of a deformer as configuration data: a text file holding
// the grid size and the column and row coordinates of every node.
//
// File layout (whitespace separated, "#" starts a comment up to the line end):
//   width height
//   width x height source columns (grid X), row by row
//   width x height source rows (grid Y), row by row
//
// The file is read as untrusted input: sizes are bounded, every value must be
// a finite number, and anything left over after the last value is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diag {

struct DeformerGrid {
  // A B-spline cell spans 4 x 4 nodes; larger grids than this are no control
  // grid but a mistake (a map, say).
  static constexpr int kMinSize = 4;
  static constexpr int kMaxSize = 1024;

  int width = 0;
  int height = 0;
  std::vector<float> x;  // width x height source columns, row by row
  std::vector<float> y;  // width x height source rows, row by row
};

// The grid described by `text`, or nothing when the text is malformed.
std::optional<DeformerGrid> ParseDeformerGrid(std::string_view text);

// The grid in the file at `path`, or nothing when it cannot be read or parsed.
std::optional<DeformerGrid> LoadDeformerGrid(const std::string& path);

// The text ParseDeformerGrid reads, three decimals per value, each line of
// `comment` written as a comment line in front.
std::string FormatDeformerGrid(const DeformerGrid& grid, std::string_view comment);

// The built-in grid file ships with the program (a stand-in, see README) and
// is found beside it at run time (platform/data_files.h).
inline constexpr const char* kDeformerGridDeliverable = "vestrel";
inline constexpr const char* kDeformerGridFileName = "is_deformer_grid.txt";

// The path of the built-in grid file, empty when it is not found.
std::string DefaultDeformerGridFile();

// The message for a built-in grid file that is not found: where it was
// looked for and how to point at it.
std::string MissingDeformerGridMessage();

}  // namespace diag

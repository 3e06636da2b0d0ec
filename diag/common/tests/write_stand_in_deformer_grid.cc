// Writes the stand-in deformer grid file: diag_write_stand_in_deformer_grid PATH
#include <cstdio>
#include <fstream>

#include "diag/common/deformer_grid.h"
#include "diag/common/tests/stand_in_deformer_grid.h"

// Formats the built-in grid as text and writes it to the path given, replacing any earlier
// content; exits with 2 on a wrong argument count.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PATH\n", argv[0]);
    return 2;
  }
  const std::string text = diag::FormatDeformerGrid(diag::testing::BuildStandInDeformerGrid(),
                                                    diag::testing::kStandInDeformerGridComment);
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << text;
  // A failed open also ends here with 1.
  return file ? 0 : 1;
}

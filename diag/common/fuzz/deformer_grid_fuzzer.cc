// Parses arbitrary text as a deformer grid file; a grid that parses is built
// into small maps and a frame is warped through them, so any coordinate the
// file may hold meets the remap.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "diag/common/deformer_grid.h"
#include "diag/common/is_deformer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto grid =
      diag::ParseDeformerGrid(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!grid) return 0;
  diag::CISDeformer deformer;
  if (!deformer.BuildFromGrid(24, 18, 16, 12, grid->x.data(), grid->y.data(), grid->width,
                              grid->height)) {
    return 0;
  }
  diag::CISImage input(24, 18);
  input.Fill(100);
  diag::CISImage output;
  (void)deformer.Apply(input, output);
  return 0;
}

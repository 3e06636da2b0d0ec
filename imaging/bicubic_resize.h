// Resampling primitives of the newer sensor models: the cubic convolution kernel, the bicubic
// resize over row-pointer images and the centre crop. Stateless; the caller owns every buffer.
#pragma once

#include <cstdint>
#include <vector>

namespace sensor::imaging {

// Work memory of ResizeBicubic (the column taps and one row of vertical sums). Callers that
// resize every frame of a stream keep one, so that the resize allocates nothing once it has
// grown to the frame size.
class BicubicResizeWorkspace {
 public:
  struct Tap {
    int index;
    float fraction;
  };
  std::vector<Tap> columns;
  std::vector<float> vertical;
};

// Cubic convolution with coefficient -1, in single precision: passes through p1 at t = 0 and p2
// at t = 1.
float CubicInterpolate(float p0, float p1, float p2, float p3, float t);

// destination := bicubic resample of the source, steps source/destination in single precision.
// The sample index is kept in 1..size-3 so the 4 x 4 neighbourhood never leaves the source; the
// fraction is used as it falls (below 0 in the first rows and columns, above 1 in the last).
// A source under 4 x 4, or an empty destination, writes nothing.
void ResizeBicubic(const uint8_t* const* source_rows, uint8_t* const* destination_rows,
                   int source_width, int source_height, int destination_width,
                   int destination_height);
// The same with the caller's work memory; false, with nothing written, when it cannot grow.
[[nodiscard]] bool ResizeBicubic(const uint8_t* const* source_rows,
                                 uint8_t* const* destination_rows, int source_width,
                                 int source_height, int destination_width, int destination_height,
                                 BicubicResizeWorkspace& workspace);

// destination := the centred destination_width x destination_height window of the source
// (offsets rounded down). A destination larger than the source writes nothing.
void CropCentre(const uint8_t* source, int source_width, int source_height, uint8_t* destination,
                int destination_width, int destination_height);

}  // namespace sensor::imaging

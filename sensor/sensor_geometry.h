// Image geometry of each internal scanner type: the finished image and the
// raw frame, in pixels (8-bit gray, 500 dpi). -1 where a type has none or is
// not in the table; models with their own sizes override it.
#pragma once

#include <array>

namespace sensor {

struct SensorGeometry {
  int type;
  int image_width;
  int image_height;
  int raw_width;
  int raw_height;
};

inline constexpr std::array<SensorGeometry, 8> kSensorGeometry{{
    {0, 280, 320, -1, -1},
    {1, 280, 320, -1, -1},
    {2, 288, 320, -1, -1},
    {3, 260, 340, 640, 480},
    {4, 288, 320, -1, -1},
    {5, 320, 480, 896, 432},
    {6, 288, 340, -1, -1},
    {7, 300, 400, -1, -1},
}};

// The table's row for `type`; a row of -1 for any other type.
constexpr SensorGeometry GeometryOf(int type) {
  for (const SensorGeometry& g : kSensorGeometry) {
    if (g.type == type) return g;
  }
  return {type, -1, -1, -1, -1};
}

}  // namespace sensor

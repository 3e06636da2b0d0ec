// The type-3 prism data against the figures of the device's description: the grid anchors, and
// how the maps follow the calibration points.
#include "sim/camera_module/type3_optics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace sim::camera_module {
namespace {

constexpr int kSide = kType3GridSide;

TEST(Type3OpticsTest, GridHoldsTheDescribedAnchors) {
  const Type3Grid& g = Type3CalibrationGrid();
  const auto gx = [&](int row, int column) { return g.gx[row * kSide + column]; };
  const auto gy = [&](int row, int column) { return g.gy[row * kSide + column]; };
  struct Anchor {
    const char* what;
    float value, expected;
  } anchors[] = {
      {"GX row 0 first", gx(0, 0), 156},
      {"GX row 0 eighth", gx(0, 7), 424},
      {"GX row 0 last", gx(0, 30), 1289},
      {"GX row 0 before last", gx(0, 29), 1250},
      {"GX row 15 third", gx(15, 2), 184.5f},
      {"GX row 15 last", gx(15, 30), 1346},
      {"GX row 30 first", gx(30, 0), 9},
      {"GX row 30 last", gx(30, 30), 1437},
      {"GX middle column row 0", gx(0, 15), 723},
      {"GX middle column row 15", gx(15, 15), 723},
      {"GX middle column row 30", gx(30, 15), 723},
      {"GY row 0 middle", gy(0, 15), 7},
      {"GY row 0 edge", gy(0, 0), 14},
      {"GY row 15", gy(15, 9), 406},
      {"GY row 30 middle", gy(30, 15), 897},
      {"GY row 30 edge", gy(30, 30), 911},
  };
  for (const Anchor& a : anchors) EXPECT_FLOAT_EQ(a.value, a.expected) << a.what;
  // Wider in its last rows than in its first.
  EXPECT_GT(gx(30, 30) - gx(30, 0), gx(0, 30) - gx(0, 0));
}

TEST(Type3OpticsTest, MapsFollowTheCalibrationPoints) {
  const Type3OpticsSettings nominal = Type3OpticsSettingsOfFirstGeneration();
  const Type3Maps base = BuildType3Maps(nominal);
  ASSERT_EQ(base.x.size(), static_cast<size_t>(kType3ImageWidth) * kType3ImageHeight);
  ASSERT_EQ(base.y.size(), base.x.size());

  // Every point 8 columns right and 4 rows up: the same maps moved by (8, 4).
  Type3OpticsSettings moved = nominal;
  for (int k = 0; k < 8; k += 2) moved.points[k] += 8, moved.points[k + 1] += 4;
  const Type3Maps shifted = BuildType3Maps(moved);
  // Spans 10 % and 20 % wider are both held to 2 %: the maps then differ only by the move of
  // the points' mean, (110 + 626 + 110 + 626 + 2) / 4 - (110 + 583 + 110 + 583 + 2) / 4 = 21.
  Type3OpticsSettings wide = nominal, wider = nominal;
  wide.points[2] += 43, wide.points[6] += 43;
  wider.points[2] += 86, wider.points[6] += 86;
  const Type3Maps a = BuildType3Maps(wide), b = BuildType3Maps(wider);
  for (size_t i : {size_t{0}, base.x.size() / 2 + 130, base.x.size() - 1}) {
    EXPECT_NEAR(shifted.x[i], base.x[i] + 8, 1e-3) << i;
    EXPECT_NEAR(shifted.y[i], base.y[i] + 4, 1e-3) << i;
    EXPECT_NEAR(b.x[i] - a.x[i], 21, 1e-3) << i;
    EXPECT_NEAR(b.y[i], a.y[i], 1e-3) << i;
    // ... while the wide span does scale the maps against the nominal ones.
    EXPECT_GT(std::abs(a.x[i] - base.x[i] - 10), 1e-2) << i;
  }
}

}  // namespace
}  // namespace sim::camera_module

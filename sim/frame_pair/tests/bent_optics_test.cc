// The virtual scanners' optics tables against the device description's figures, and against
// the host's own remap tables: the two are written separately, so this is where a table error
// on either side shows.
#include "sim/frame_pair/bent_optics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string_view>

#include "imaging/processing_profile.h"
#include "imaging/remap_tables.h"

namespace sim::frame_pair {
namespace {

TEST(BentOpticsTest, TablesHaveTheDescribedSizeAndCornerPoints) {
  struct Case {
    const char* what;
    const BentOptics& optics;
    int width, height;
    // The last column of the first row sits on the first control point (columns run
    // mirrored, and the spline through a linearly extended edge passes through its nodes).
    float corner_x, corner_y;
  } cases[] = {
      {"oxel2", kOxel2Optics, 315, 354, 0.903f * 312 + 340, -0.657f * 312 + 210},
      {"trefflite", kTreffliteOptics, 433, 300, 1.784227f * 359.5f + 610, 0.642873f * 370.6f + 170},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const OpticsTables t = BuildOpticsTables(c.optics);
    ASSERT_EQ(t.width, c.width);
    ASSERT_EQ(t.height, c.height);
    ASSERT_EQ(t.x.size(), static_cast<size_t>(c.width) * c.height);
    ASSERT_EQ(t.y.size(), t.x.size());
    EXPECT_NEAR(t.x[c.width - 1], c.corner_x, 1e-2);
    EXPECT_NEAR(t.y[c.width - 1], c.corner_y, 1e-2);
  }
}

TEST(BentOpticsTest, CalibrationScalesAboutTheOriginAndOffsetsShift) {
  const OpticsTables plain = BuildOpticsTables(kOxel2Optics);
  const OpticsTables scaled = BuildOpticsTables(WithCalibration(kOxel2Optics, 624, 156, 0, 0));
  const OpticsTables shifted = BuildOpticsTables(WithCalibration(kOxel2Optics, 312, 312, 7, -3));
  ASSERT_EQ(scaled.x.size(), plain.x.size());
  ASSERT_EQ(shifted.x.size(), plain.x.size());
  for (size_t i : {size_t{0}, plain.x.size() / 2 + 17, plain.x.size() - 1}) {
    EXPECT_NEAR(scaled.x[i] - 340, 2 * (plain.x[i] - 340), 1e-2) << i;
    EXPECT_NEAR(scaled.y[i] - 210, (plain.y[i] - 210) / 2, 1e-2) << i;
    EXPECT_NEAR(shifted.x[i], plain.x[i] + 7, 1e-3) << i;
    EXPECT_NEAR(shifted.y[i], plain.y[i] - 3, 1e-3) << i;
  }
}

TEST(BentOpticsTest, AWindowBeyondTheGridGivesNoTables) {
  BentOptics wide = kOxel2Optics;
  wide.output_width = 500;  // more columns than the dense map has
  EXPECT_EQ(BuildOpticsTables(wide).width, 0);
  BentOptics low = kOxel2Optics;
  low.first_row = 200;  // rows past the extended grid
  EXPECT_EQ(BuildOpticsTables(low).height, 0);
  BentOptics flat = kOxel2Optics;
  flat.cell_width = 0.0f;
  EXPECT_TRUE(BuildOpticsTables(flat).x.empty());
}

// The host's tables for the same design and calibration; the largest difference of any entry.
float LargestDifferenceFromHost(std::string_view profile_name, float scale_x, float scale_y,
                                int offset_x, int offset_y, const BentOptics& optics) {
  const sensor::imaging::ProcessingProfile* found =
      sensor::imaging::FindBuiltInProfile(profile_name);
  if (found == nullptr) return INFINITY;
  sensor::imaging::ProcessingProfile profile = *found;
  profile.scale_x = scale_x;
  profile.scale_y = scale_y;
  profile.offset_x = offset_x;
  profile.offset_y = offset_y;
  sensor::imaging::RemapTables host;
  if (!sensor::imaging::BuildRemapTables(profile, &host)) return INFINITY;
  const OpticsTables ours =
      BuildOpticsTables(WithCalibration(optics, scale_x, scale_y, offset_x, offset_y));
  if (ours.width != host.width || ours.height != host.height) return INFINITY;
  float largest = 0.0f;
  for (size_t i = 0; i < ours.x.size(); ++i) {
    largest = std::max(largest, std::fabs(ours.x[i] - host.x[i]));
    largest = std::max(largest, std::fabs(ours.y[i] - host.y[i]));
  }
  return largest;
}

TEST(BentOpticsTest, AgreesWithTheHostsRemapTables) {
  struct Case {
    const char* what;
    std::string_view profile;
    const BentOptics& optics;
    float scale_x, scale_y;
    int offset_x, offset_y;
  } cases[] = {
      {"oxel2 as built in", "oxel2", kOxel2Optics, 312, 312, 0, 0},
      {"oxel2 with a device's scales", "oxel2", kOxel2Optics, 318, 305, 0, 0},
      {"trefflite as built in", "trefflite", kTreffliteOptics, 359.5f, 370.6f, 0, 0},
      {"trefflite with the type-7 calibration", "trefflite", kTreffliteOptics, 312, 312, 0, 13},
      {"trefflite with other scales and offsets", "trefflite", kTreffliteOptics, 330, 300, 12, -4},
  };
  for (const Case& c : cases) {
    // The same numbers summed in the same order give the same tables; the margin only
    // allows for a compiler that contracts a multiply and add differently.
    EXPECT_LT(LargestDifferenceFromHost(c.profile, c.scale_x, c.scale_y, c.offset_x, c.offset_y,
                                        c.optics),
              1e-4f)
        << c.what;
  }
}

}  // namespace
}  // namespace sim::frame_pair

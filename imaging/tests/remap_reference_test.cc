// The remap tables of the two built-in profiles against a plain reference written from the
// profiles' description: the field values and the calibration grids as published (columns 0 to 5
// of every row, x rows odd and y rows even about the middle node), the grid extension, and the
// cubic B-spline evaluated directly from its formula (rounded to seven significant digits, as the
// weight table holds it) instead of the shared weight table. The type-6 and type-7 models and
// their virtual scanners all correct through these tables, so an error in a grid value, a field
// of a profile, the extension or the weight table would otherwise not show end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/processing_profile.h"
#include "imaging/remap_tables.h"

namespace sensor::imaging {
namespace {

constexpr float kTreffliteHalfX[11][6] = {
    {1.784227f, 1.431344f, 1.075561f, 0.717895f, 0.359186f, 0.0f},
    {1.736117f, 1.3924f, 1.04608f, 0.698133f, 0.349284f, 0.0f},
    {1.690315f, 1.355353f, 1.01807f, 0.679381f, 0.339894f, 0.0f},
    {1.646681f, 1.320092f, 0.991444f, 0.661571f, 0.330979f, 0.0f},
    {1.605086f, 1.286513f, 0.966115f, 0.64464f, 0.322505f, 0.0f},
    {1.56541f, 1.254516f, 0.942f, 0.628526f, 0.31444f, 0.0f},
    {1.527539f, 1.224005f, 0.91902f, 0.613171f, 0.306754f, 0.0f},
    {1.491368f, 1.194886f, 0.897099f, 0.598525f, 0.299421f, 0.0f},
    {1.456796f, 1.167074f, 0.876169f, 0.584541f, 0.292418f, 0.0f},
    {1.423727f, 1.140488f, 0.856167f, 0.571176f, 0.285724f, 0.0f},
    {1.392073f, 1.115052f, 0.837033f, 0.558391f, 0.27932f, 0.0f},
};
constexpr float kTreffliteHalfY[11][6] = {
    {0.642873f, 0.646067f, 0.648337f, 0.649803f, 0.650638f, 0.650916f},
    {0.499945f, 0.502518f, 0.504327f, 0.50551f, 0.506206f, 0.506442f},
    {0.364419f, 0.366473f, 0.367916f, 0.368881f, 0.369465f, 0.369667f},
    {0.235782f, 0.237409f, 0.238562f, 0.239351f, 0.23984f, 0.240012f},
    {0.113564f, 0.114841f, 0.115759f, 0.116402f, 0.116806f, 0.116948f},
    {-0.00267f, -0.001681f, -0.000955f, -0.000439f, -0.000114f, 0.0f},
    {-0.113323f, -0.112571f, -0.112007f, -0.111602f, -0.11135f, -0.111263f},
    {-0.218766f, -0.218211f, -0.217784f, -0.217479f, -0.217293f, -0.217231f},
    {-0.319341f, -0.318953f, -0.318644f, -0.318426f, -0.318299f, -0.318258f},
    {-0.415364f, -0.415118f, -0.414912f, -0.41477f, -0.414694f, -0.414671f},
    {-0.507127f, -0.507003f, -0.506886f, -0.506809f, -0.506776f, -0.506769f},
};
constexpr float kOxel2HalfX[11][6] = {
    {0.903f, 0.723f, 0.542f, 0.361f, 0.181f, 0.0f}, {0.896f, 0.717f, 0.537f, 0.358f, 0.179f, 0.0f},
    {0.888f, 0.71f, 0.532f, 0.355f, 0.177f, 0.0f},  {0.879f, 0.703f, 0.527f, 0.351f, 0.176f, 0.0f},
    {0.87f, 0.696f, 0.522f, 0.348f, 0.174f, 0.0f},  {0.861f, 0.689f, 0.516f, 0.344f, 0.172f, 0.0f},
    {0.852f, 0.681f, 0.51f, 0.34f, 0.17f, 0.0f},    {0.842f, 0.673f, 0.505f, 0.336f, 0.168f, 0.0f},
    {0.832f, 0.665f, 0.499f, 0.332f, 0.166f, 0.0f}, {0.822f, 0.658f, 0.493f, 0.329f, 0.164f, 0.0f},
    {0.812f, 0.649f, 0.487f, 0.325f, 0.162f, 0.0f},
};
constexpr float kOxel2HalfY[11][6] = {
    {-0.657f, -0.652f, -0.648f, -0.646f, -0.644f, -0.644f},
    {-0.526f, -0.522f, -0.518f, -0.515f, -0.514f, -0.513f},
    {-0.397f, -0.392f, -0.388f, -0.386f, -0.384f, -0.383f},
    {-0.268f, -0.263f, -0.259f, -0.257f, -0.255f, -0.254f},
    {-0.14f, -0.135f, -0.131f, -0.129f, -0.127f, -0.127f},
    {-0.013f, -0.009f, -0.005f, -0.002f, -0.001f, 0.0f},
    {0.112f, 0.117f, 0.12f, 0.123f, 0.125f, 0.125f},
    {0.235f, 0.24f, 0.244f, 0.246f, 0.248f, 0.248f},
    {0.357f, 0.362f, 0.365f, 0.368f, 0.369f, 0.37f},
    {0.476f, 0.481f, 0.485f, 0.487f, 0.489f, 0.489f},
    {0.593f, 0.598f, 0.602f, 0.604f, 0.606f, 0.607f},
};

struct PublishedProfile {
  const char* name;
  int origin_x, origin_y;
  float scale_x, scale_y;
  int output_width, output_height;
  float cell_width, cell_height;
  const float (*half_x)[6];
  const float (*half_y)[6];
};

constexpr PublishedProfile kPublished[] = {
    {"trefflite", 610, 170, 359.5f, 370.6f, 433, 300, 43.3f, 32.5f, kTreffliteHalfX,
     kTreffliteHalfY},
    {"oxel2", 340, 210, 312.0f, 312.0f, 315, 354, 31.5f, 35.4f, kOxel2HalfX, kOxel2HalfY},
};

constexpr int kNodes = 11;

// The full 11 x 11 grid from its published half: x rows odd, y rows even about column 5.
std::vector<float> FullGrid(const float (*half)[6], bool odd) {
  std::vector<float> grid(kNodes * kNodes);
  for (int r = 0; r < kNodes; ++r)
    for (int c = 0; c < kNodes; ++c) {
      const int m = c <= 5 ? c : 10 - c;
      const float v = half[r][m];
      grid[size_t(r) * kNodes + c] = (odd && c > 5) ? -v : v;
    }
  return grid;
}

double SevenDigits(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", v);
  return std::strtod(text, nullptr);
}

// The four uniform cubic B-spline weights of the tabulated row for fraction f.
void Weights(double f, double w[4]) {
  const int row = static_cast<int>(f * 10001.0);
  const double t = std::min(row, 10000) / 10000.0;
  w[0] = SevenDigits((1 - t) * (1 - t) * (1 - t) / 6);
  w[1] = SevenDigits((3 * t * t * t - 6 * t * t + 4) / 6);
  w[2] = SevenDigits((-3 * t * t * t + 3 * t * t + 3 * t + 1) / 6);
  w[3] = SevenDigits(t * t * t / 6);
}

struct Tables {
  std::vector<float> x, y;
};

// Extension, dense maps (columns mirrored) and the kept window, written out.
Tables ReferenceTables(const PublishedProfile& p, float scale_x, float scale_y) {
  const std::vector<float> gx = FullGrid(p.half_x, true), gy = FullGrid(p.half_y, false);
  const int e = kNodes + 2;
  std::vector<float> ex(size_t(e) * e, 0.0f), ey(ex.size(), 0.0f);
  auto at = [&](std::vector<float>& g, int r, int c) -> float& { return g[size_t(r) * e + c]; };
  for (int r = 0; r < kNodes; ++r)
    for (int c = 0; c < kNodes; ++c) {
      at(ex, r + 1, c + 1) = gx[size_t(r) * kNodes + c] * scale_x + static_cast<float>(p.origin_x);
      at(ey, r + 1, c + 1) = gy[size_t(r) * kNodes + c] * scale_y + static_cast<float>(p.origin_y);
    }
  for (std::vector<float>* g : {&ex, &ey}) {
    for (int c = 1; c <= kNodes; ++c) {
      at(*g, 0, c) = 2 * at(*g, 1, c) - at(*g, 2, c);
      at(*g, kNodes + 1, c) = 2 * at(*g, kNodes, c) - at(*g, kNodes - 1, c);
    }
    for (int r = 0; r <= kNodes + 1; ++r) {
      at(*g, r, 0) = 2 * at(*g, r, 1) - at(*g, r, 2);
      at(*g, r, kNodes + 1) = 2 * at(*g, r, kNodes) - at(*g, r, kNodes - 1);
    }
  }
  const int dense_columns = static_cast<int>(static_cast<float>(e) * p.cell_width);
  const int first_kept = dense_columns - p.output_width;
  Tables t;
  t.x.resize(size_t(p.output_width) * p.output_height);
  t.y.resize(t.x.size());
  for (int i = 0; i < p.output_height; ++i) {
    for (int k = 0; k < p.output_width; ++k) {
      const int j = dense_columns - 1 - (first_kept + k);  // mirrored
      const float u = static_cast<float>(j) / p.cell_width;
      const float v = static_cast<float>(i) / p.cell_height;
      const int iu = static_cast<int>(u), iv = static_cast<int>(v);
      double wu[4], wv[4];
      Weights(u - static_cast<float>(iu), wu);
      Weights(v - static_cast<float>(iv), wv);
      float sx = 0.0f, sy = 0.0f;
      for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
          const float w = static_cast<float>(wv[a] * wu[b]);
          sx += w * at(ex, iv + a, iu + b);
          sy += w * at(ey, iv + a, iu + b);
        }
      t.x[size_t(i) * p.output_width + k] = sx;
      t.y[size_t(i) * p.output_width + k] = sy;
    }
  }
  return t;
}

TEST(RemapReferenceTest, BuiltInProfilesHoldThePublishedValues) {
  for (const PublishedProfile& p : kPublished) {
    SCOPED_TRACE(p.name);
    const ProcessingProfile* profile = FindBuiltInProfile(p.name);
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->origin_x, p.origin_x);
    EXPECT_EQ(profile->origin_y, p.origin_y);
    EXPECT_EQ(profile->centre_x, 0.0f);
    EXPECT_EQ(profile->centre_y, 0.0f);
    EXPECT_EQ(profile->grid_columns, kNodes);
    EXPECT_EQ(profile->grid_rows, kNodes);
    EXPECT_EQ(profile->trim_columns, 0);
    EXPECT_EQ(profile->trim_rows, 0);
    EXPECT_EQ(profile->scale_x, p.scale_x);
    EXPECT_EQ(profile->scale_y, p.scale_y);
    EXPECT_EQ(profile->output_width, p.output_width);
    EXPECT_EQ(profile->output_height, p.output_height);
    EXPECT_EQ(profile->offset_x, 0);
    EXPECT_EQ(profile->offset_y, 0);
    EXPECT_EQ(profile->crop_shift_x, 0);
    EXPECT_EQ(profile->first_row, 0);
    EXPECT_EQ(profile->cell_width, p.cell_width);
    EXPECT_EQ(profile->cell_height, p.cell_height);
    const std::vector<float> gx = FullGrid(p.half_x, true), gy = FullGrid(p.half_y, false);
    for (size_t n = 0; n < gx.size(); ++n) {
      ASSERT_EQ(profile->grid_x[n], gx[n]) << "x node " << n;
      ASSERT_EQ(profile->grid_y[n], gy[n]) << "y node " << n;
    }
  }
}

TEST(RemapReferenceTest, BuiltInTablesMatchThePlainReference) {
  // Each profile as built in, and "oxel2" at the type-6 model's blank-memory calibration.
  const struct {
    const PublishedProfile* published;
    float scale_x, scale_y;
  } cases[] = {{&kPublished[0], 359.5f, 370.6f},
               {&kPublished[1], 312.0f, 312.0f},
               {&kPublished[1], 312.0f, 308.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.published->name << " at " << c.scale_x << " x " << c.scale_y);
    ProcessingProfile profile = *FindBuiltInProfile(c.published->name);
    profile.scale_x = c.scale_x;
    profile.scale_y = c.scale_y;
    RemapTables tables;
    ASSERT_TRUE(BuildRemapTables(profile, &tables));
    ASSERT_EQ(tables.width, c.published->output_width);
    ASSERT_EQ(tables.height, c.published->output_height);
    const Tables expected = ReferenceTables(*c.published, c.scale_x, c.scale_y);
    double worst = 0.0;
    for (size_t n = 0; n < expected.x.size(); ++n) {
      worst = std::max(worst, double(std::fabs(tables.x[n] - expected.x[n])));
      worst = std::max(worst, double(std::fabs(tables.y[n] - expected.y[n])));
    }
    // The two agree to the bit today; the bound only allows another order of the float sums.
    // A wrong node, weight row or extension is off by far more.
    EXPECT_LT(worst, 0.01) << "largest difference in pixels";
  }
}

}  // namespace
}  // namespace sensor::imaging

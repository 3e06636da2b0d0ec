// The virtual scanner's scene: dark without light, a smooth field as the
// background, a finger mapped so the model's warp brings it to 500 dpi.
#include "sim/tarnholt/tarnholt_scene.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace sim::tarnholt {
namespace {

// A 100 x 100 print, white with a black bar 10 pixels wide from column 45,
// touching everywhere.
std::shared_ptr<const sim::fingerprint::Impression> BarPrint() {
  auto print = std::make_shared<sim::fingerprint::Impression>();
  print->image = sim::fingerprint::GrayImage(100, 100, 255);
  print->contact = sim::fingerprint::Grid<uint8_t>(100, 100, 1);
  for (int y = 0; y < 100; ++y)
    for (int x = 45; x < 55; ++x) print->image.at(x, y) = 0;
  return print;
}

ImageRequest Still(int width, int height, bool light = true) {
  ImageRequest request;
  request.command = 10;
  request.window_width = width;
  request.window_height = height;
  request.light_on = light;
  return request;
}

uint8_t At(const ScriptedImage& image, int x, int y) {
  return image.pixels[static_cast<size_t>(y) * image.width + x];
}

TEST(TarnholtSceneTest, DarkWithoutLightAndASmoothFieldWithout) {
  TarnholtScene scene(SceneGeometryFor(0x1010));
  const ScriptedImage dark = scene.Render(Still(250, 150, false));
  ASSERT_EQ(dark.pixels.size(), 250u * 150u);
  for (uint8_t v : dark.pixels) ASSERT_LT(v, 16);

  const ScriptedImage field = scene.Render(Still(250, 150));
  EXPECT_EQ(field.width, 250);
  EXPECT_GT(At(field, 125, 75), At(field, 0, 0) + 40) << "bright middle, darker corners";
  for (int y = 0; y < 150; ++y) {
    for (int x = 1; x < 250; ++x) {
      ASSERT_LE(std::abs(At(field, x, y) - At(field, x - 1, y)), 2) << "smooth at " << x;
    }
  }
}

TEST(TarnholtSceneTest, FingerIsStretchedSoTheWarpBringsItTo500Dpi) {
  TarnholtScene scene(SceneGeometryFor(0x1010));  // 2500 x 1500 becomes 1600 x 1500
  scene.SetFinger(BarPrint());
  const ScriptedImage still = scene.Render(Still(2500, 1500));
  const ScriptedImage empty = TarnholtScene(SceneGeometryFor(0x1010)).Render(Still(2500, 1500));
  int first = -1, darkened = 0;
  for (int x = 0; x < 2500; ++x) {
    if (At(still, x, 750) < At(empty, x, 750)) {
      if (first < 0) first = x;
      ++darkened;
    }
  }
  // The bar lies at output columns 795..804: raw columns times 1600 / 2500.
  EXPECT_NEAR(first, 795 * 2500 / 1600, 1);
  EXPECT_NEAR(darkened, 10 * 2500 / 1600, 1) << "10 output pixels wide";
  int rows = 0;
  for (int y = 0; y < 1500; ++y) rows += At(still, first + 2, y) < At(empty, first + 2, y);
  EXPECT_EQ(rows, 100) << "no stretch upwards: the warp keeps the height";

  // The preview samples the same scene at half resolution.
  ImageRequest preview = Still(1250, 750);
  preview.command = 5;
  preview.subsample = 2;
  const ScriptedImage half = scene.Render(preview);
  EXPECT_LT(At(half, (first + 8) / 2, 375), At(empty, first + 8, 750) / 2);

  scene.SetFinger(nullptr);
  EXPECT_EQ(scene.Render(Still(2500, 1500)).pixels, empty.pixels) << "finger lifted";
}

}  // namespace
}  // namespace sim::tarnholt

/*
 * Builds the shared inputs of the template tests: row-major images of one byte per pixel made from
 * the fingerprint fixture, and minutia sets filled by formula. Nothing here is random, so a test
 * gets the same input on every run.
 */
#include "scanner_api/templates/tests/template_test_images.h"

#include "engine/core/row_image.h"
#include "engine/extract/tests/test_images.h"

namespace scanner_api::testing {

TestImage FixtureInFrame(int width, int height, int left, int top) {
  const engine::RowImage fixture = engine::testing::FingerprintFixture();
  TestImage image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height, 255)};
  for (int y = 0; y < fixture.height(); ++y) {
    for (int x = 0; x < fixture.width(); ++x) {
      const int fx = x + left, fy = y + top;
      // Offsets may be negative: with top = -10, fixture row 9 is dropped and row 10 becomes row 0
      // of the frame.
      if (fx < 0 || fy < 0 || fx >= width || fy >= height) continue;
      image.pixels[static_cast<size_t>(fy) * width + fx] = fixture[y][x];
    }
  }
  return image;
}

TestImage TurnedFixture() {
  const engine::RowImage fixture = engine::testing::FingerprintFixture();
  const int width = fixture.height(), height = fixture.width();
  TestImage image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // A clockwise turn: the top-left pixel comes from the fixture's bottom-left one.
      image.pixels[static_cast<size_t>(y) * width + x] = fixture[fixture.height() - 1 - x][y];
    }
  }
  return image;
}

std::unique_ptr<engine::MinutiaSet> SpreadMinutiae(int count, int width, int height) {
  std::unique_ptr<engine::MinutiaSet> set;
  std::unique_ptr<engine::ExtractionInfo> info;
  engine::CreateMinutiaSet(&set, &info);
  const int columns = 16;
  for (int i = 0; i < count; ++i) {
    // For 33 minutiae in 288 x 340, x runs from 8 to 263 in steps of 17, and y takes the values 8,
    // 116 and 224.
    set->x[i] = static_cast<int16_t>(8 + (i % columns) * (width - 16) / columns);
    set->y[i] = static_cast<int16_t>(8 + (i / columns) * (height - 16) / (count / columns + 1));
    set->angle[i] = static_cast<int16_t>((i * 37) % 360);
    set->quality[i] = static_cast<uint8_t>(20 + i % 50);
    set->type[i] = static_cast<uint8_t>(i % 2);
  }
  set->count = count;
  // Blocks of 16 pixels, rounded up: 288 x 340 gives 18 x 22.
  set->blockWidth = static_cast<uint8_t>((width + 15) / 16);
  set->blockHeight = static_cast<uint8_t>((height + 15) / 16);
  for (int r = 0; r < set->blockHeight; ++r) {
    for (int c = 0; c < set->blockWidth; ++c)
      set->blockMap[r][c] = static_cast<uint8_t>((r + c) % 120);
  }
  return set;
}

}  // namespace scanner_api::testing

// An 8-bit gray image as the extraction API hands images around: one byte
// per pixel, rows from top to bottom without padding.
#pragma once

#include <cstdint>
#include <vector>

namespace image_api {

struct GrayImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width x height bytes
};

}  // namespace image_api

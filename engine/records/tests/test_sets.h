// MinutiaSets and files for the record tests.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/minutia_set.h"

namespace engine::records_testing {

// {x, y, angle, type} per minutia, with a block map of 32 x 32 blocks.
inline MinutiaSet SetOf(const std::vector<std::array<int, 4>>& minutiae) {
  MinutiaSet set;
  InitMinutiaSet(&set, static_cast<int>(minutiae.size()));
  for (size_t i = 0; i < minutiae.size(); ++i) {
    set.x[i] = static_cast<int16_t>(minutiae[i][0]);
    set.y[i] = static_cast<int16_t>(minutiae[i][1]);
    set.angle[i] = static_cast<int16_t>(minutiae[i][2]);
    set.type[i] = static_cast<uint8_t>(minutiae[i][3]);
  }
  set.blockWidth = set.blockHeight = 32;
  for (auto& row : set.blockMap) row.fill(40);
  return set;
}

// n minutiae on a grid inside 400 x 400 pixels, angles and types varying.
inline MinutiaSet GridSet(int n) {
  std::vector<std::array<int, 4>> m;
  for (int i = 0; i < n; ++i)
    m.push_back({20 + (i * 37) % 360, 20 + (i * 53) % 370, (i * 29) % 360, i % 2});
  return SetOf(m);
}

inline std::vector<uint8_t> ReadDataFile(const std::string& name) {
  std::ifstream in(std::string(KIT_SOURCE_DIR) + "/engine/records/tests/data/" + name,
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace engine::records_testing

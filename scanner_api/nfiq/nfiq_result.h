// What an NFIQ run hands to the quality formulas: the class 1 (best) .. 5
// (worst), the block quality map (one level 0..4 per 8 x 8 block, 0 for
// background) with its size in blocks, and a reliability 0..1 per minutia.
// The scanner API's quality functions only see this record, so tests can
// inject any result and the estimator behind it can be replaced.
#pragma once

#include <cstdint>
#include <vector>

namespace scanner_api::nfiq {

inline constexpr int kBestClass = 1;
inline constexpr int kWorstClass = 5;
inline constexpr int kBlockSide = 8;
inline constexpr int kMaxLevel = 4;

struct NfiqResult {
  // 0 on success; negative when the image could not be rated (the class is
  // then kWorstClass).
  int status = 0;
  int nfiqClass = kWorstClass;
  int mapWidth = 0;
  int mapHeight = 0;
  std::vector<uint8_t> blockMap;    // mapWidth x mapHeight levels, rows top to bottom
  std::vector<double> reliability;  // one per minutia found
};

}  // namespace scanner_api::nfiq

// Geometry of the WSQ wavelet decomposition: the 20 nodes that are split in
// turn and the 64 subbands they leave, as rectangles of the W x H
// coefficient plane. Derived from the image size alone, so encoder and
// decoder agree on every rectangle for any size, odd ones included.
#pragma once

#include <array>

namespace platform::wsq::internal {

struct Rect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
};

inline constexpr int kNodeCount = 20;
inline constexpr int kSubbandCount = 64;
// Subbands 60..63 (the finest diagonal quarter) are never coded.
inline constexpr int kCodedSubbandCount = 60;

struct Node {
  Rect rect;
  bool invert_h = false;  // high band on the left
  bool invert_v = false;  // high band on top
};

class SubbandLayout {
 public:
  SubbandLayout(int width, int height);

  const Node& node(int i) const { return nodes_[i]; }
  const Rect& subband(int k) const { return subbands_[k]; }

 private:
  std::array<Node, kNodeCount> nodes_{};
  std::array<Rect, kSubbandCount> subbands_{};
};

// The three entropy-coded blocks: subbands [first, last] and their table.
struct BlockRange {
  int first;
  int last;
};
inline constexpr std::array<BlockRange, 3> kBlocks = {{{0, 18}, {19, 51}, {52, 59}}};

}  // namespace platform::wsq::internal

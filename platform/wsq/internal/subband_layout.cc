#include "platform/wsq/internal/subband_layout.h"

namespace platform::wsq::internal {

namespace {

// A quadrant is either a further node or a subband.
struct Child {
  bool is_node;
  int index;
};
constexpr Child N(int i) { return {true, i}; }
constexpr Child S(int k) { return {false, k}; }

// Children of each node, listed top-left, top-right, bottom-left,
// bottom-right by position. Node 0's bottom-right quadrant is subbands 60..63,
// which are not coded; it is recorded as subband 60 spanning the quadrant.
constexpr std::array<std::array<Child, 4>, kNodeCount> kChildren = {{
    {N(1), N(2), N(3), S(60)},     // 0
    {N(14), N(4), N(5), S(51)},    // 1
    {S(52), S(53), S(54), S(55)},  // 2
    {S(56), S(57), S(58), S(59)},  // 3
    {N(6), N(7), N(8), N(9)},      // 4
    {N(10), N(11), N(12), N(13)},  // 5
    {S(19), S(20), S(21), S(22)},  // 6
    {S(23), S(24), S(25), S(26)},  // 7
    {S(27), S(28), S(29), S(30)},  // 8
    {S(31), S(32), S(33), S(34)},  // 9
    {S(35), S(36), S(37), S(38)},  // 10
    {S(39), S(40), S(41), S(42)},  // 11
    {S(43), S(44), S(45), S(46)},  // 12
    {S(47), S(48), S(49), S(50)},  // 13
    {N(15), N(16), N(17), N(18)},  // 14
    {N(19), S(4), S(5), S(6)},     // 15
    {S(7), S(8), S(9), S(10)},     // 16
    {S(11), S(12), S(13), S(14)},  // 17
    {S(15), S(16), S(17), S(18)},  // 18
    {S(0), S(1), S(2), S(3)},      // 19
}};

// Splits n samples: the low band gets the extra one; `inverted` puts the
// high band first.
int FirstPart(int n, bool inverted) { return inverted ? n / 2 : (n + 1) / 2; }

}  // namespace

SubbandLayout::SubbandLayout(int width, int height) {
  nodes_[0] = {{0, 0, width, height}, false, false};
  // Parents come before their children in index order.
  for (int i = 0; i < kNodeCount; ++i) {
    const Node& parent = nodes_[i];
    const Rect& r = parent.rect;
    int left = FirstPart(r.w, parent.invert_h);
    int top = FirstPart(r.h, parent.invert_v);
    const std::array<Rect, 4> quads = {{{r.x, r.y, left, top},
                                        {r.x + left, r.y, r.w - left, top},
                                        {r.x, r.y + top, left, r.h - top},
                                        {r.x + left, r.y + top, r.w - left, r.h - top}}};
    for (int q = 0; q < 4; ++q) {
      const Child& c = kChildren[i][q];
      if (c.is_node) {
        nodes_[c.index] = {quads[q], q == 1 || q == 3, q == 2 || q == 3};
      } else {
        subbands_[c.index] = quads[q];
      }
    }
  }
}

}  // namespace platform::wsq::internal

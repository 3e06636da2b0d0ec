/*
 * Edits a skeleton in place, either joining ridge endings that point at each other or clearing
 * small defects around bifurcations. Both scans run row by row and change pixels as they go, so
 * later positions see earlier repairs. Bifurcation repair walks three branches out of a junction
 * into a BranchSet, compares their ends and angles, then decides which pixels to clear or redraw.
 * The walks erase the pixels they pass, which keeps them from turning back, so each path through
 * the code must put back the pixels it wants to keep.
 */
#include "engine/extract/skeleton_repair.h"

#include <algorithm>
#include <vector>

#include "engine/core/lookup_tables.h"

namespace engine {
namespace {

constexpr int kJoinTraceSteps = 10;
constexpr int kJoinMinSteps = 3;       // a shorter ridge is never joined
// The folded difference must exceed this value: 165 passes and 164 does not, so a direction may be
// at most 15 degrees off straight.
constexpr int kFacingTolerance = 164;  // degrees off straight ahead: 16
constexpr int kLoopKeepLength = 20;    // longer loop branches are kept
// Together with the lower limit in RepairTowards, a rung has 3 to 5 points, both junction pixels
// included.
constexpr int kRungMaxPoints = 6;
constexpr int kRungParallel = 60;  // degrees

// Bit 0x80 of a mask byte marks background; the lower bits are ignored here.
bool IsForeground(uint8_t** mask, int column, int row) { return (mask[row][column] & 0x80) == 0; }

// Index 0 is the start, which the branches share, so comparing it would stop a later branch at
// once. A walk that stops at a junction leaves its last pixel as ridge, and that pixel is where a
// later branch can meet it.
bool HitsEarlierBranch(const BranchSet& set, int current, PixelPoint p) {
  for (int b = 0; b < current; ++b) {
    const Branch& br = set.branch[b];
    for (int i = 2; i < br.count; ++i) {
      if (br.points[i] == p) return true;
    }
  }
  return false;
}

// True when two edge neighbours around one corner of the start are both ridge, for example up and
// right. Such pixels touch diagonally, so a walk could cross from one to the other.
bool TouchingSidesAreRidge(uint8_t** image, PixelPoint s) {
  const bool up = image[s.row - 1][s.column] == kRidge;
  const bool right = image[s.row][s.column + 1] == kRidge;
  const bool down = image[s.row + 1][s.column] == kRidge;
  const bool left = image[s.row][s.column - 1] == kRidge;
  return (up && right) || (right && down) || (down && left) || (left && up);
}

// Two side pixels of the start temporarily made background during the
// second step of a branch, so the walk does not slip into a sibling branch.
struct SideBlock {
  PixelPoint pixel[2];
  uint8_t saved[2] = {0, 0};
  bool active = false;

  // The old values are saved before overwriting. A second Block without a Release between them
  // would replace the saved values.
  void Block(uint8_t** image, PixelPoint a, PixelPoint b) {
    pixel[0] = a;
    pixel[1] = b;
    for (int i = 0; i < 2; ++i) {
      saved[i] = image[pixel[i].row][pixel[i].column];
      image[pixel[i].row][pixel[i].column] = kBackground;
    }
    active = true;
  }
  // Does nothing when inactive, so it can run after the second step and again on exit.
  void Release(uint8_t** image) {
    if (!active) return;
    for (int i = 0; i < 2; ++i) image[pixel[i].row][pixel[i].column] = saved[i];
    active = false;
  }
};

// Reads the crossing number with the arriving pixel already erased: a bifurcation of 3 then shows
// 2, and 0 means nothing is left to follow.
int CrossingStatus(int crossing) {
  if (crossing == 0) return 0;
  return crossing == 2 ? 2 : -1;
}

// Walks from the start, recording and erasing up to kBranchPoints pixels. Earlier branches must
// still be erased, since that is what sends this walk into a new direction.
void TraceOneBranch(uint8_t** image, int width, int height, BranchSet& set, int b) {
  Branch& br = set.branch[b];
  br = Branch{};
  const PixelPoint s = set.start;
  PixelPoint p = s;
  SideBlock block;
  bool finished = false;
  for (int i = 0; i < kBranchPoints && !finished; ++i) {
    // Leaves a two-pixel margin, so the neighbour reads stay inside the image. The pixel is not
    // recorded, and the status stays 0.
    if (p.column < 2 || p.column >= width - 2 || p.row < 2 || p.row >= height - 2) break;
    // No transition around the start means no branch is left to walk; count stays 0.
    if (i == 0 && CrossingNumber(image, p.column, p.row) == 0) break;
    br.points[br.count++] = p;
    if (HitsEarlierBranch(set, b, p)) {
      image[p.row][p.column] = kBackground;
      br.status = 2;
      break;
    }
    // The first two points skip this test because sibling branches beside the start would add
    // transitions. From the third on, a plain ridge pixel shows 1, its predecessor being erased.
    if (i >= 2) {
      const int crossing = CrossingNumber(image, p.column, p.row);
      if (crossing != 1) {
        br.status = CrossingStatus(crossing);
        break;
      }
    }
    // Must be read before the start pixel is cleared and the walk moves on.
    const bool guard_sides = i == 0 && TouchingSidesAreRidge(image, s);
    image[p.row][p.column] = kBackground;
    const PixelPoint before = p;
    const bool moved = StepToRidgeNeighbour(image, p);
    if (i == 1) block.Release(image);
    if (!moved) {
      br.status = 0;
      finished = true;
    } else if (guard_sides && p.column == before.column) {
      block.Block(image, {s.column - 1, s.row}, {s.column + 1, s.row});
    } else if (guard_sides && p.row == before.row) {
      block.Block(image, {s.column, s.row - 1}, {s.column, s.row + 1});
    }
    // The point limit was reached with ridge still ahead.
    if (!finished && i == kBranchPoints - 1) br.status = 1;
  }
  // Covers walks that stop before their second step could release the side pixels.
  block.Release(image);
}

// Point 0 is the junction, so clearing a non-empty branch clears the junction pixel too.
void SetBranch(uint8_t** image, const Branch& br, uint8_t value) {
  for (int i = 0; i < br.count; ++i) image[br.points[i].row][br.points[i].column] = value;
}

void SetAll(uint8_t** image, const BranchSet& set, uint8_t value) {
  for (const Branch& br : set.branch) SetBranch(image, br, value);
}

const PixelPoint* LastPoint(const Branch& br) {
  return br.count == 0 ? nullptr : &br.points[br.count - 1];
}

bool SameEnd(const Branch& a, const Branch& b) {
  const PixelPoint* pa = LastPoint(a);
  const PixelPoint* pb = LastPoint(b);
  return pa != nullptr && pb != nullptr && *pa == *pb;
}

// A small loop: two consecutive branches ending on the same point.
bool RemoveSmallLoop(uint8_t** image, const BranchSet& set) {
  int first = -1;
  // The pairs are 0-1, 1-2 and 2-0; when several match, the last one wins.
  for (int a = 0; a < 3; ++a) {
    if (SameEnd(set.branch[a], set.branch[(a + 1) % 3])) first = a;
  }
  if (first < 0) return false;
  const int second = (first + 1) % 3;
  const int longer = set.branch[second].count > set.branch[first].count ? second : first;
  // The branches arrive here erased, so removing the longer one just means not restoring it. With
  // 19 points it stays erased, with 20 all three branches come back.
  const bool erase = set.branch[longer].count < kLoopKeepLength;
  for (int b = 0; b < 3; ++b) {
    if (b != longer || !erase) SetBranch(image, set.branch[b], kRidge);
  }
  return true;
}

// Falls back to 0 when no branch holds the point.
int BranchContaining(const BranchSet& set, PixelPoint p) {
  for (int b = 0; b < 3; ++b) {
    const Branch& br = set.branch[b];
    for (int i = 0; i < br.count; ++i) {
      if (br.points[i] == p) return b;
    }
  }
  return 0;
}

// Looks for a third corner that both S and T reach. The three sides are then replaced by lines
// from their centre, turning three close junctions into one.
bool TryTriangle(uint8_t** image, const BranchSet& s_set, int l, const BranchSet& t_set) {
  for (int o = 0; o < 3; ++o) {
    if (o == l) continue;
    for (int k = 0; k < 3; ++k) {
      if (!SameEnd(s_set.branch[o], t_set.branch[k])) continue;
      // The sides are cleared before drawing, since the new lines may reuse some of their pixels.
      SetBranch(image, s_set.branch[l], kBackground);
      SetBranch(image, s_set.branch[o], kBackground);
      SetBranch(image, t_set.branch[k], kBackground);
      const PixelPoint a = *LastPoint(s_set.branch[l]);
      const PixelPoint b = *LastPoint(s_set.branch[o]);
      const PixelPoint c = s_set.start;
      // Integer mean of the corners: (10,10), (16,10) and (13,16) give (13,12).
      const PixelPoint centre{(a.column + b.column + c.column) / 3, (a.row + b.row + c.row) / 3};
      for (const PixelPoint& end : {a, b, c})
        DrawLine(centre.column, centre.row, end.column, end.row, image);
      return true;
    }
  }
  return false;
}

// Clearing the bridge also removes both junction pixels. Restoring the first points of the other S
// branches and the other T branches closes the two ridges again.
void RemoveBridge(uint8_t** image, const BranchSet& s_set, int l, const BranchSet& t_set, int k) {
  SetBranch(image, s_set.branch[l], kBackground);
  for (int b = 0; b < 3; ++b) {
    if (b == l) continue;
    const Branch& br = s_set.branch[b];
    for (int i = 0; i < std::min(br.count, 3); ++i)
      image[br.points[i].row][br.points[i].column] = kRidge;
  }
  for (int b = 0; b < 3; ++b) {
    if (b != k) SetBranch(image, t_set.branch[b], kRidge);
  }
}

// Angle difference of the two branches other than `skip`.
int OtherPairDifference(const BranchSet& set, int skip) {
  int a = -1, b = -1;
  for (int i = 0; i < 3; ++i) {
    if (i == skip) continue;
    (a < 0 ? a : b) = i;
  }
  return AngleDifference(set.branch[a].angle, set.branch[b].angle);
}

// Handles one branch L of S that reached another junction T. True when the
// repair of S is complete.
bool RepairTowards(int width, int height, uint8_t** image, const BranchSet& s_set, int l,
                   int short_branches, int bridge_length) {
  const Branch& lb = s_set.branch[l];
  if (lb.count == 0) return false;
  const PixelPoint t = *LastPoint(lb);
  BranchSet t_set;
  // Traced with restore 1, so the image is whole again for the tests below.
  TraceBranches(image, width, height, t.column, t.row, t_set, 1);
  if (short_branches >= 2 && TryTriangle(image, s_set, l, t_set)) return true;
  // The middle of the connecting branch identifies which branch of T leads back to S.
  const int k = BranchContaining(t_set, lb.points[lb.count / 2]);
  if (lb.count < bridge_length && ClassifyJunction(s_set) == 2 && ClassifyJunction(t_set) == 2) {
    RemoveBridge(image, s_set, l, t_set, k);
    return true;
  }
  if (lb.count < kRungMaxPoints && lb.count > 2 && OtherPairDifference(s_set, l) <= kRungParallel &&
      OtherPairDifference(t_set, k) <= kRungParallel) {
    // Clears the inner points and keeps both ends, which belong to the ridges: with 5 points, 1 to
    // 3 go. The result stays false, so the caller goes on to its next branch.
    for (int i = 1; i < lb.count - 1; ++i)
      image[lb.points[i].row][lb.points[i].column] = kBackground;
  }
  return false;
}

}  // namespace

void TraceBranches(uint8_t** skeleton, int width, int height, int column, int row, BranchSet& set,
                   int restore) {
  set = BranchSet{};
  set.start = {column, row};
  // Order matters: each branch is walked with the earlier ones still erased, and pixels are
  // restored after the third.
  for (int b = 0; b < 3; ++b) TraceOneBranch(skeleton, width, height, set, b);
  SetAll(skeleton, set, restore ? kRidge : kBackground);
  for (Branch& br : set.branch) {
    const PixelPoint* last = LastPoint(br);
    br.angle = last == nullptr ? 0 : PointAngle(column, row, last->column, last->row);
  }
  set.diff01 = AngleDifference(set.branch[0].angle, set.branch[1].angle);
  set.diff12 = AngleDifference(set.branch[1].angle, set.branch[2].angle);
  set.diff02 = AngleDifference(set.branch[0].angle, set.branch[2].angle);
}

// Puts the largest of the three differences in m and the other two in o1 and o2. Branches at 0, 90
// and 180 degrees give 180, 90, 90 and return 1; 0, 150 and 255 give 150, 105, 105 and return 2.
int ClassifyJunction(const BranchSet& set) {
  int m = set.diff01, o1 = set.diff12, o2 = set.diff02;
  if (set.diff02 > set.diff01 && set.diff02 > set.diff12) {
    m = set.diff02, o1 = set.diff01, o2 = set.diff12;
  } else if (set.diff12 > set.diff01) {
    m = set.diff12, o1 = set.diff01, o2 = set.diff02;
  }
  auto within = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
  if (m > 165 && within(o1, 76, 104) && within(o2, 76, 104)) return 1;
  if (m <= 140 || !within(o1, 46, 139) || !within(o2, 46, 139)) return -1;
  return 2;
}

// The trace leaves the branches erased, so the exit without a junction restores them,
// RemoveSmallLoop restores what it keeps, and the remaining path restores them before
// RepairTowards.
void RepairBifurcation(int width, int height, uint8_t** skeleton, int column, int row,
                       int short_length, int bridge_length) {
  BranchSet set;
  TraceBranches(skeleton, width, height, column, row, set, 0);
  const bool reaches_junction = std::any_of(std::begin(set.branch), std::end(set.branch),
                                            [](const Branch& b) { return b.status == 2; });
  if (!reaches_junction) {
    SetAll(skeleton, set, kRidge);
    return;
  }
  if (RemoveSmallLoop(skeleton, set)) return;
  SetAll(skeleton, set, kRidge);
  const int short_branches =
      static_cast<int>(std::count_if(std::begin(set.branch), std::end(set.branch),
                                     [&](const Branch& b) { return b.count <= short_length; }));
  for (int l = 0; l < 3; ++l) {
    if (set.branch[l].status != 2) continue;
    if (RepairTowards(width, height, skeleton, set, l, short_branches, bridge_length)) {
      return;
    }
  }
}

void RepairBifurcations(int width, int height, uint8_t** skeleton, uint8_t** mask, int short_length,
                        int bridge_length) {
  for (int y = 1; y < height - 1; ++y) {
    for (int x = 1; x < width - 1; ++x) {
      if (skeleton[y][x] != kRidge || !IsForeground(mask, x, y)) continue;
      if (CrossingNumber(skeleton, x, y) == 3) {
        RepairBifurcation(width, height, skeleton, x, y, short_length, bridge_length);
      }
    }
  }
}

// Joins an ending to the first match in row order, which need not be the nearest.
void JoinFacingEndings(int width, int height, uint8_t** skeleton, uint8_t** mask, int radius) {
  std::vector<PixelPoint> erased, scratch;
  for (int y = 1; y < height - 1; ++y) {
    for (int x = 1; x < width - 1; ++x) {
      if (skeleton[y][x] != kRidge || !IsForeground(mask, x, y)) continue;
      if (CrossingNumber(skeleton, x, y) != 1) continue;
      const PixelPoint e{x, y};
      erased.clear();
      // The ending's own ridge stays erased during the search, so it can neither block a path nor
      // offer its walked pixels as candidates.
      const RidgeTrace own = TraceRidge(width, height, skeleton, e, kJoinTraceSteps, erased);
      if (own.steps > kJoinMinSteps) {
        const int a = PointAngle(e.column, e.row, own.end.column, own.end.row);
        bool joined = false;
        for (int r = std::max(y - radius, 1); r <= std::min(y + radius, height - 2) && !joined;
             ++r) {
          for (int c = std::max(x - radius, 1); c <= std::min(x + radius, width - 2) && !joined;
               ++c) {
            if (skeleton[r][c] != kRidge || CrossingNumber(skeleton, c, r) != 1) continue;
            if (PathIsBlocked(x, y, c, r, skeleton)) continue;
            const int facing = PointAngle(x, y, c, r);
            // The angle a points back along the ridge, so a candidate straight ahead differs by
            // 180. With a = 180, facing 10 passes (170) and facing 20 fails (160).
            if (AngleDifference(facing, a) <= kFacingTolerance) continue;
            scratch.clear();
            const RidgeTrace other =
                TraceRidge(width, height, skeleton, {c, r}, kJoinTraceSteps, scratch);
            // Must come before the exits below, or a rejected candidate would lose its ridge.
            RestoreRidge(skeleton, scratch);
            if (other.steps <= kJoinMinSteps) continue;
            const int z = PointAngle(c, r, other.end.column, other.end.row);
            // The same test seen from the candidate: its ridge must run away from the line back to
            // the first ending.
            if (AngleDifference(z, (facing + 180) % 360) <= kFacingTolerance) continue;
            const std::vector<PixelPoint> path = StraightPath(e, {c, r});
            // The last path point is the candidate, which is ridge already.
            for (size_t i = 0; i + 1 < path.size(); ++i)
              skeleton[path[i].row][path[i].column] = kRidge;
            joined = true;
          }
        }
      }
      // Runs whether or not a partner was found, and also for ridges too short to join.
      RestoreRidge(skeleton, erased);
    }
  }
}

}  // namespace engine

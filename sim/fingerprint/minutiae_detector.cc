#include "sim/fingerprint/minutiae_detector.h"

#include <array>
#include <cmath>
#include <numbers>
#include <utility>

#include "sim/fingerprint/internal/mask_geometry.h"
#include "sim/fingerprint/point.h"
#include "sim/fingerprint/thinning.h"

namespace sim::fingerprint {
namespace {

// Eight neighbours in circular order, starting east.
constexpr std::array<int, 8> kDx = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr std::array<int, 8> kDy = {0, -1, -1, -1, 0, 1, 1, 1};

struct Pixel {
  int x;
  int y;
  bool operator==(const Pixel&) const = default;
};

// Runs of consecutive skeleton pixels on the ring around (x, y): one run
// per branch leaving the pixel (the crossing number).
std::vector<std::vector<Pixel>> BranchRuns(const Grid<uint8_t>& skeleton, int x, int y) {
  std::vector<std::vector<Pixel>> runs;
  int first = 0;
  // Start just after an empty ring pixel, so no run is split in two.
  while (first < 8 && skeleton.Get(x + kDx[first], y + kDy[first], 0)) ++first;
  if (first == 8) return runs;  // enclosed: not a line pixel
  for (int k = 1; k <= 8; ++k) {
    const int i = (first + k) % 8;
    if (!skeleton.Get(x + kDx[i], y + kDy[i], 0)) continue;
    const int prev = (i + 7) % 8;
    if (!skeleton.Get(x + kDx[prev], y + kDy[prev], 0)) runs.emplace_back();
    runs.back().push_back({x + kDx[i], y + kDy[i]});
  }
  return runs;
}

// Walks along the skeleton from `start`, never stepping back onto `visited`.
Pixel Trace(const Grid<uint8_t>& skeleton, Pixel start, std::vector<Pixel> visited, int steps) {
  Pixel at = start;
  visited.push_back(at);
  for (int s = 1; s < steps; ++s) {
    bool moved = false;
    // Edge neighbours first (even indices), so diagonal shortcuts of a
    // staircase do not skip a pixel and turn back.
    for (int pass = 0; pass < 2 && !moved; ++pass) {
      for (int i = pass; i < 8; i += 2) {
        const Pixel next{at.x + kDx[i], at.y + kDy[i]};
        if (!skeleton.Get(next.x, next.y, 0)) continue;
        bool seen = false;
        for (const Pixel& v : visited) seen = seen || v == next;
        if (seen) continue;
        visited.push_back(next);
        at = next;
        moved = true;
        break;
      }
    }
    if (!moved) break;
  }
  return at;
}

double NormaliseAngle(double a) {
  a = std::fmod(a, 2 * std::numbers::pi);
  return a < 0 ? a + 2 * std::numbers::pi : a;
}

// Far end of branch `branch` leaving `centre`. The trace may not step onto
// any other ring pixel, so it cannot slip round into a neighbouring branch
// or turn back; it starts from each pixel of the branch's run in turn (a run
// can hold a dead-end corner pixel) and the longest reach wins.
Point BranchEnd(const Grid<uint8_t>& skeleton, Pixel centre,
                const std::vector<std::vector<Pixel>>& runs, size_t branch, int steps) {
  const Point c{centre.x + 0.5, centre.y + 0.5};
  Point best = c;
  for (const Pixel& start : runs[branch]) {
    std::vector<Pixel> blocked = {centre};
    for (const auto& run : runs) {
      for (const Pixel& p : run) {
        if (!(p == start)) blocked.push_back(p);
      }
    }
    const Pixel end = Trace(skeleton, start, blocked, steps);
    const Point e{end.x + 0.5, end.y + 0.5};
    if (Distance(c, e) > Distance(c, best)) best = e;
  }
  return best;
}

// Ridge flow axis (mod pi) around (x, y), from the averaged squared
// gradients of the binary pattern. Traced branches alone are unreliable near
// a fork, where they splay out before running along the flow.
double FlowAxis(const Grid<uint8_t>& ridges, int x, int y) {
  constexpr int kRadius = 8;
  double gxx = 0;
  double gyy = 0;
  double gxy = 0;
  for (int py = y - kRadius; py <= y + kRadius; ++py) {
    for (int px = x - kRadius; px <= x + kRadius; ++px) {
      const double gx = ridges.Get(px + 1, py, 0) - ridges.Get(px - 1, py, 0);
      const double gy = ridges.Get(px, py - 1, 0) - ridges.Get(px, py + 1, 0);  // upwards
      gxx += gx * gx;
      gyy += gy * gy;
      gxy += gx * gy;
    }
  }
  return 0.5 * std::atan2(2 * gxy, gxx - gyy) + std::numbers::pi / 2;
}

// Of the two senses along the flow axis, the one nearer `hint`.
double AlongAxis(double axis, double hint) {
  return std::cos(hint - axis) >= 0 ? axis : axis + std::numbers::pi;
}

// A fork points along the flow towards its stem, away from the side where
// two branches leave.
double BifurcationAngle(double axis, Point centre, const std::array<Point, 3>& ends) {
  int forward = 0;
  for (const Point& end : ends) forward += std::cos(AngleOf(centre, end) - axis) >= 0;
  return forward >= 2 ? axis + std::numbers::pi : axis;
}

// A fork on a skeleton can show as two or three touching branch pixels; they
// are one minutia, not a crowd of artefacts.
std::vector<Minutia> MergeTouching(const std::vector<Minutia>& found) {
  constexpr double kTouching = 2.0;
  std::vector<Minutia> merged;
  for (const Minutia& m : found) {
    bool duplicate = false;
    for (const Minutia& k : merged) {
      duplicate = duplicate || (k.type == m.type && Distance({k.x, k.y}, {m.x, m.y}) <= kTouching);
    }
    if (!duplicate) merged.push_back(m);
  }
  return merged;
}

std::vector<Minutia> DropCrowded(const std::vector<Minutia>& found, double min_separation) {
  std::vector<bool> drop(found.size(), false);
  for (size_t i = 0; i < found.size(); ++i) {
    for (size_t j = i + 1; j < found.size(); ++j) {
      if (Distance({found[i].x, found[i].y}, {found[j].x, found[j].y}) < min_separation) {
        drop[i] = drop[j] = true;
      }
    }
  }
  std::vector<Minutia> kept;
  for (size_t i = 0; i < found.size(); ++i) {
    if (!drop[i]) kept.push_back(found[i]);
  }
  return kept;
}

}  // namespace

MinutiaeDetector::MinutiaeDetector(DetectorSettings settings) : settings_(settings) {}

std::vector<Minutia> MinutiaeDetector::Detect(const Grid<uint8_t>& ridges,
                                              const Grid<uint8_t>& valid) const {
  const Grid<uint8_t> skeleton = Thin(ridges);
  std::vector<Minutia> found;
  for (int y = 0; y < skeleton.height(); ++y) {
    for (int x = 0; x < skeleton.width(); ++x) {
      if (!skeleton.at(x, y)) continue;
      const std::vector<std::vector<Pixel>> runs = BranchRuns(skeleton, x, y);
      if (runs.size() != 1 && runs.size() != 3) continue;
      if (!internal::InsideWithMargin(valid, {x + 0.5, y + 0.5}, settings_.edge_margin)) continue;
      const Point centre{x + 0.5, y + 0.5};
      const double axis = FlowAxis(ridges, x, y);
      if (runs.size() == 1) {
        const Point end = BranchEnd(skeleton, {x, y}, runs, 0, settings_.trace_length);
        // An ending points out of its ridge, away from the traced body.
        const double outward = AngleOf(centre, end) + std::numbers::pi;
        found.push_back(
            {centre.x, centre.y, NormaliseAngle(AlongAxis(axis, outward)), MinutiaType::kEnding});
        continue;
      }
      std::array<Point, 3> ends;
      for (int b = 0; b < 3; ++b) {
        ends[b] = BranchEnd(skeleton, {x, y}, runs, b, settings_.trace_length);
      }
      found.push_back({centre.x, centre.y, NormaliseAngle(BifurcationAngle(axis, centre, ends)),
                       MinutiaType::kBifurcation});
    }
  }
  return DropCrowded(MergeTouching(found), settings_.min_separation);
}

}  // namespace sim::fingerprint

/*
 * Checks the detector on hand-drawn ridge masks whose endings and forks are known in advance.
 * DrawRidge paints thick segments into an empty grid, and Detect reads that grid together with a
 * mask of valid pixels. One test compares position, type and direction of what is found; the other
 * counts what is left once edge cuts and small artefacts are dropped.
 */
#include "sim/fingerprint/minutiae_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "sim/fingerprint/tests/print_measures.h"
#include "sim/fingerprint/tests/test_angles.h"

namespace sim::fingerprint {
namespace {

using test_angles::kDegree;

// Draws a ridge `half_width` pixels either side of the segment a-b.
void DrawRidge(Grid<uint8_t>& g, Point a, Point b, double half_width) {
  // The two points must differ, because a zero length would make t / length 0 / 0.
  const double length = Distance(a, b);
  for (double t = 0; t <= length; t += 0.25) {
    const Point c = a + (b - a) * (t / length);
    for (int y = static_cast<int>(c.y - half_width); y <= static_cast<int>(c.y + half_width); ++y) {
      for (int x = static_cast<int>(c.x - half_width); x <= static_cast<int>(c.x + half_width);
           ++x) {
        // Distance is taken from the pixel's centre, so a half width of 1.6 around y = 40 fills
        // the four rows 38 to 41. The Contains test lets a segment start or end outside the grid.
        if (g.Contains(x, y) && Distance({x + 0.5, y + 0.5}, c) <= half_width) g.at(x, y) = 1;
      }
    }
  }
}

struct Expected {
  Point at;
  // Counter-clockwise as viewed, with 0 to the right. A branch rising 15 pixels over 40 has an
  // angle of about 20 degrees, and its mirror image below about 340.
  double angle_degrees;
  MinutiaType type;
};

struct PatternCase {
  std::vector<std::pair<Point, Point>> ridges;
  std::vector<Expected> expected;
  const char* reason;
};

TEST(MinutiaeDetectorTest, FindsEndingsAndForksWithTheirDirections) {
  const PatternCase cases[] = {
      {{{{30, 40}, {90, 40}}},
       {{{30, 40}, 180, MinutiaType::kEnding}, {{90, 40}, 0, MinutiaType::kEnding}},
       "a straight ridge: each end points out of the ridge"},
      {{{{60, 15}, {60, 65}}},
       {{{60, 15}, 90, MinutiaType::kEnding}, {{60, 65}, 270, MinutiaType::kEnding}},
       "a vertical ridge: up is 90 degrees as viewed"},
      {{{{20, 40}, {60, 40}}, {{60, 40}, {100, 25}}, {{60, 40}, {100, 55}}},
       {{{20, 40}, 180, MinutiaType::kEnding},
        {{60, 40}, 180, MinutiaType::kBifurcation},
        {{100, 25}, 20, MinutiaType::kEnding},
        {{100, 55}, 340, MinutiaType::kEnding}},
       "a fork opening right: the fork points back along its stem"},
  };
  for (const PatternCase& c : cases) {
    Grid<uint8_t> ridges(120, 80, 0);
    for (const auto& [a, b] : c.ridges) DrawRidge(ridges, a, b, 1.6);
    const Grid<uint8_t> valid(120, 80, 1);
    // The drawn ends stay at least 15 pixels from the border, so a margin of 5 removes none of
    // them.
    const auto found = MinutiaeDetector({.edge_margin = 5}).Detect(ridges, valid);
    // Equal counts matter because the loop below looks only for expected points and would not
    // notice extra ones.
    ASSERT_EQ(found.size(), c.expected.size()) << c.reason;
    for (const Expected& e : c.expected) {
      bool seen = false;
      for (const Minutia& m : found) {
        // Thick ridges blur the exact spot, so a match may lie up to 4 pixels away, but its type
        // must agree.
        if (Distance({m.x, m.y}, e.at) > 4 || m.type != e.type) continue;
        seen = true;
        EXPECT_LT(testing::DirectionDifference(m.angle, e.angle_degrees * kDegree), 25 * kDegree)
            << c.reason << ": at " << e.at.x << "," << e.at.y << " got " << m.angle / kDegree;
      }
      EXPECT_TRUE(seen) << c.reason << ": nothing at " << e.at.x << "," << e.at.y;
    }
  }
}

TEST(MinutiaeDetectorTest, DropsWhatTheEdgeOrAnArtefactExplains) {
  struct Case {
    std::vector<std::pair<Point, Point>> ridges;
    size_t expected;
    const char* reason;
  } cases[] = {
      {{{{-10, 40}, {130, 40}}}, 0, "a ridge cut by the edge has no ending"},
      {{{{20, 40}, {58, 40}}, {{62, 40}, {100, 40}}}, 2, "a 3-pixel gap: the facing ends drop"},
      {{{{20, 40}, {100, 40}}, {{60, 40}, {60, 37}}}, 2, "a stub of a few pixels is no fork"},
  };
  for (const Case& c : cases) {
    Grid<uint8_t> ridges(120, 80, 0);
    for (const auto& [a, b] : c.ridges) DrawRidge(ridges, a, b, 1.6);
    // All pixels are valid, which leaves the image border as the only edge that can cut a ridge.
    const Grid<uint8_t> valid(120, 80, 1);
    EXPECT_EQ(MinutiaeDetector().Detect(ridges, valid).size(), c.expected) << c.reason;
  }
}

}  // namespace
}  // namespace sim::fingerprint

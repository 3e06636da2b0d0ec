/*
 * Peels a mask down to thin lines by clearing border pixels. Thin works on a copy and repeats both
 * ThinPass variants until neither clears a pixel; Removable judges each set pixel by its eight
 * neighbours.
 */
#include "sim/fingerprint/thinning.h"

#include <array>
#include <utility>
#include <vector>

namespace sim::fingerprint {
namespace {

// Neighbours P2..P9 clockwise from north, as the Zhang-Suen rules name them.
constexpr std::array<int, 8> kNeighbourDx = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr std::array<int, 8> kNeighbourDy = {-1, -1, 0, 1, 1, 1, 0, -1};

bool Removable(const Grid<uint8_t>& g, int x, int y, bool first_pass) {
  std::array<int, 8> p{};
  int count = 0;
  for (int i = 0; i < 8; ++i) {
    p[i] = g.Get(x + kNeighbourDx[i], y + kNeighbourDy[i], 0);
    count += p[i];
  }
  // None or one neighbour means an isolated pixel or a line end, seven or eight a pixel almost or
  // fully enclosed; these stay.
  if (count < 2 || count > 6) return false;
  int transitions = 0;
  // Counts 0-to-1 steps around the ring, wrapping from p[7] to p[0]; two or more mean the pixel
  // joins separate branches.
  for (int i = 0; i < 8; ++i) transitions += (p[i] == 0 && p[(i + 1) % 8] == 1);
  if (transitions != 1) return false;
  // p[0]=P2 (north), p[2]=P4 (east), p[4]=P6 (south), p[6]=P8 (west).
  if (first_pass) return p[0] * p[2] * p[4] == 0 && p[2] * p[4] * p[6] == 0;
  return p[0] * p[2] * p[6] == 0 && p[0] * p[4] * p[6] == 0;
}

bool ThinPass(Grid<uint8_t>& g, bool first_pass, std::vector<std::pair<int, int>>& scratch) {
  scratch.clear();
  for (int y = 0; y < g.height(); ++y) {
    for (int x = 0; x < g.width(); ++x) {
      if (g.at(x, y) && Removable(g, x, y, first_pass)) scratch.emplace_back(x, y);
    }
  }
  // Cleared only after the whole scan, so every decision in a sub-pass sees the same grid.
  for (const auto& [x, y] : scratch) g.at(x, y) = 0;
  return !scratch.empty();
}

}  // namespace

Grid<uint8_t> Thin(const Grid<uint8_t>& mask) {
  Grid<uint8_t> g = mask;
  std::vector<std::pair<int, int>> scratch;
  bool changed = true;
  while (changed) {
    const bool a = ThinPass(g, true, scratch);
    const bool b = ThinPass(g, false, scratch);
    changed = a || b;
  }
  return g;
}

}  // namespace sim::fingerprint

/*
 * Spreads the grey levels of the finger area over the full range and leaves the rest of the image
 * alone. Blocks with enough gradient are flagged, and the flags are cleaned until one filled
 * region around the largest group remains. A histogram over the flagged blocks then gives a lookup
 * table that is applied to the same pixels. FlagGrid is the view of the flags that the cleaning
 * steps share, and GroupLabels finds the largest group for them.
 */
#include "engine/extract/histogram_equalisation.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <vector>

namespace engine {
namespace {

constexpr int kMaxLabel = 1023;  // labels 2..1023: at most 1022 groups

// A view that does not own the flags, so the array must outlive it. Reads outside the grid give
// false, which lets the neighbour tests run at the edges without checks; Set has no such guard.
class FlagGrid {
 public:
  FlagGrid(uint8_t* flags, int across, int down) : f_(flags), across_(across), down_(down) {}
  bool At(int x, int y) const {
    return x >= 0 && y >= 0 && x < across_ && y < down_ && f_[y * across_ + x] != 0;
  }
  void Set(int x, int y, bool on) { f_[y * across_ + x] = on ? 1 : 0; }
  int SideNeighbours(int x, int y) const {
    return At(x - 1, y) + At(x + 1, y) + At(x, y - 1) + At(x, y + 1);
  }
  int across() const { return across_; }
  int down() const { return down_; }

 private:
  uint8_t* f_;
  int across_, down_;
};

// Labelling of groups by vertical runs, joining runs found by a sideways
// search (see KeepLargestGroup).
class GroupLabels {
 public:
  GroupLabels(const FlagGrid& grid)
      : grid_(grid),
        label_(static_cast<size_t>(grid.across()) * grid.down(), 0),
        parent_(kMaxLabel + 1),
        cells_(kMaxLabel + 1, 0) {
    std::iota(parent_.begin(), parent_.end(), 0);
  }

  void Build() {
    int next = 2;
    for (int y = 0; y < grid_.down(); ++y) {
      for (int x = 0; x < grid_.across(); ++x) {
        // Label 0 means not labelled. Once the labels run out, flagged cells that no search has
        // reached keep 0, and KeepLargestGroup clears them.
        if (!grid_.At(x, y) || Label(x, y) != 0 || next > kMaxLabel) continue;
        const int group = next++;
        const int bottom = LabelRun(x, y, group);
        Search(x, y, bottom, group, +1);
        Search(x, y, bottom, group, -1);
      }
    }
  }

  // Representative label of the group with most cells (smallest on ties).
  int Largest() {
    std::vector<int> totals(kMaxLabel + 1, 0);
    // Cells are counted per label while labelling, so the counts of joined labels are first added
    // up at their representative. The result is 0 when no cell was labelled.
    for (int l = 2; l <= kMaxLabel; ++l) totals[Find(l)] += cells_[l];
    int best = 0;
    for (int l = 2; l <= kMaxLabel; ++l) {
      if (totals[l] > (best == 0 ? 0 : totals[best])) best = l;
    }
    return best;
  }

  bool InGroup(int x, int y, int group) {
    const int l = Label(x, y);
    return l != 0 && Find(l) == group;
  }

 private:
  int& Label(int x, int y) { return label_[static_cast<size_t>(y) * grid_.across() + x]; }

  // Returns the last row of the run, inclusive. The starting cell must be flagged.
  int LabelRun(int x, int y, int group) {
    int row = y;
    for (; row < grid_.down() && grid_.At(x, row); ++row) {
      Label(x, row) = group;
      ++cells_[group];
    }
    return row - 1;
  }

  // Walks away column by column, looking from one row above the current run to two rows below it:
  // a run over rows 3 to 5 looks at rows 2 to 7. Only the first flagged row in that window is
  // followed, and its run becomes the next window.
  void Search(int x, int top, int bottom, int group, int step) {
    for (int c = x + step; c >= 0 && c < grid_.across(); c += step) {
      int found = -1;
      for (int r = std::max(top - 1, 0); r <= std::min(bottom + 2, grid_.down() - 1); ++r) {
        if (grid_.At(c, r)) {
          found = r;
          break;
        }
      }
      // An empty column does not end the search; the window stays as it is, so a group can reach
      // across a gap of several columns.
      if (found < 0) continue;
      if (Label(c, found) != 0) {
        Join(Label(c, found), group);
        return;
      }
      top = found;
      bottom = LabelRun(c, found, group);
    }
  }

  int Find(int l) {
    while (parent_[l] != l) l = parent_[l] = parent_[parent_[l]];
    return l;
  }
  void Join(int a, int b) {
    a = Find(a), b = Find(b);
    if (a == b) return;
    // The smaller label becomes the parent, so a group is represented by its smallest label.
    if (a < b) std::swap(a, b);
    parent_[a] = b;
  }

  const FlagGrid& grid_;
  std::vector<int> label_;
  std::vector<int> parent_;
  std::vector<int> cells_;
};

// Works in place, so a cleared flag already counts as missing for the cells after it. A separate
// horizontal line one block high vanishes entirely from its left end, whereas a 2 x 2 square
// stays, as each of its cells has two neighbours.
void DropLoneFlags(FlagGrid& g) {
  for (int y = 0; y < g.down(); ++y) {
    for (int x = 0; x < g.across(); ++x) {
      if (g.At(x, y) && g.SideNeighbours(x, y) <= 1) g.Set(x, y, false);
    }
  }
}

// Three of the four side neighbours must be set. Cells outside count as unset, so a corner of the
// grid is never filled.
void FillGaps(FlagGrid& g) {
  for (int y = 0; y < g.down(); ++y) {
    for (int x = 0; x < g.across(); ++x) {
      if (!g.At(x, y) && g.SideNeighbours(x, y) > 2) g.Set(x, y, true);
    }
  }
}

void KeepLargestGroup(FlagGrid& g) {
  GroupLabels labels(g);
  labels.Build();
  const int keep = labels.Largest();
  for (int y = 0; y < g.down(); ++y) {
    for (int x = 0; x < g.across(); ++x) {
      if (g.At(x, y) && (keep == 0 || !labels.InGroup(x, y, keep))) g.Set(x, y, false);
    }
  }
}

void Dilate(FlagGrid& g, uint8_t* flags) {
  // Neighbours are read from a copy, which limits the growth to one block. Reading the live flags
  // would let a fresh flag spread on through the scan. The array passed in must be the one g looks
  // at.
  const std::vector<uint8_t> before(flags, flags + static_cast<size_t>(g.across()) * g.down());
  const FlagGrid old(const_cast<uint8_t*>(before.data()), g.across(), g.down());
  for (int y = 0; y < g.down(); ++y) {
    for (int x = 0; x < g.across(); ++x) {
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; ++dy) {
        for (int dx = -1; dx <= 1 && !near; ++dx) near = (dx || dy) && old.At(x + dx, y + dy);
      }
      if (near) g.Set(x, y, true);
    }
  }
}

void FillBetween(FlagGrid& g) {
  for (int y = 0; y < g.down(); ++y) {
    int first = -1, last = -1;
    for (int x = 0; x < g.across(); ++x) {
      if (g.At(x, y)) last = x, first = first < 0 ? x : first;
    }
    // In an empty row first and last are both -1, so the loop does not run. The column pass below
    // works on the rows already filled here.
    for (int x = std::max(first, 0); x <= last; ++x) g.Set(x, y, true);
  }
  for (int x = 0; x < g.across(); ++x) {
    int first = -1, last = -1;
    for (int y = 0; y < g.down(); ++y) {
      if (g.At(x, y)) last = y, first = first < 0 ? y : first;
    }
    for (int y = std::max(first, 0); y <= last; ++y) g.Set(x, y, true);
  }
}

int BlockGradient(uint8_t** p, int x0, int y0) {
  int sum = 0;
  // The outermost pixels of the block are left out, so the 3x3 window stays inside the block and
  // needs no margin in the image. A flat block gives 0.
  for (int y = y0 + 1; y < y0 + kTextureBlock - 1; ++y) {
    for (int x = x0 + 1; x < x0 + kTextureBlock - 1; ++x) {
      const int gy = (p[y - 1][x - 1] + 2 * p[y - 1][x] + p[y - 1][x + 1]) -
                     (p[y + 1][x - 1] + 2 * p[y + 1][x] + p[y + 1][x + 1]);
      const int gx = (p[y - 1][x - 1] + 2 * p[y][x - 1] + p[y + 1][x - 1]) -
                     (p[y - 1][x + 1] + 2 * p[y][x + 1] + p[y + 1][x + 1]);
      sum += std::abs(gy) + std::abs(gx);
    }
  }
  return sum;
}

}  // namespace

void MarkTexturedBlocks(const ExtractorContext* ctx, uint8_t** image, uint8_t* flags, int width,
                        int height) {
  const int across = width / kTextureBlock, down = height / kTextureBlock;
  for (int by = 0; by < down; ++by) {
    for (int bx = 0; bx < across; ++bx) {
      const int sum = BlockGradient(image, bx * kTextureBlock, by * kTextureBlock);
      flags[by * across + bx] = sum >= 72 * ctx->textureThreshold ? 1 : 0;
    }
  }
  CleanBlockFlags(flags, across, down);
}

void CleanBlockFlags(uint8_t* flags, int blocks_across, int blocks_down) {
  if (blocks_across <= 0 || blocks_down <= 0) return;
  FlagGrid g(flags, blocks_across, blocks_down);
  // The order matters: stray flags go before groups are formed, and the largest group is chosen
  // before the dilation, which could otherwise merge it with its neighbours or grow groups that
  // are dropped anyway.
  DropLoneFlags(g);
  FillGaps(g);
  KeepLargestGroup(g);
  Dilate(g, flags);
  FillBetween(g);
}

void EqualiseTexturedBlocks(const ExtractorContext* ctx, int width, int height, uint8_t** image) {
  const int across = width / kTextureBlock, down = height / kTextureBlock;
  if (across <= 0 || down <= 0) return;
  std::vector<uint8_t> flags(static_cast<size_t>(across) * down);
  MarkTexturedBlocks(ctx, image, flags.data(), width, height);
  int64_t histogram[256] = {};
  auto for_each_textured = [&](auto visit) {
    for (int by = 0; by < down; ++by) {
      for (int bx = 0; bx < across; ++bx) {
        if (!flags[by * across + bx]) continue;
        for (int y = by * kTextureBlock; y < (by + 1) * kTextureBlock; ++y) {
          for (int x = bx * kTextureBlock; x < (bx + 1) * kTextureBlock; ++x) visit(image[y][x]);
        }
      }
    }
  };
  for_each_textured([&](uint8_t& p) { ++histogram[p]; });
  int64_t total = 0;
  for (int64_t h : histogram) total += h;
  uint8_t table[256] = {};
  int64_t cumulative = 0;
  for (int v = 0; v < 256 && total > 0; ++v) {
    cumulative += histogram[v];
    // Scales the cumulative share to 0 to 255 with rounding. With 1000 pixels, a cumulative count
    // of 500 gives 128 - 1 = 127 and the full count gives 255; a count of 1 gives -1, which the
    // clamp lifts to 0.
    table[v] = static_cast<uint8_t>(
        std::clamp<int64_t>((cumulative * 256 + total / 2) / total - 1, 0, 255));
  }
  // May only run after the histogram is complete, since it overwrites the pixels that were
  // counted. If no block is flagged, the table stays zero and is applied to nothing.
  for_each_textured([&](uint8_t& p) { p = table[p]; });
}

}  // namespace engine

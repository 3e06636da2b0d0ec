/*
 * Compares CompensateBackground byte for byte with a slow, direct model of the same arithmetic,
 * and pins its edge cases. MakeScene produces a repeatable background and frame, Compensate runs
 * the real function into a prefilled buffer, and NaiveCompensation computes the expected image.
 * The model first finds brightness offsets, then builds coarse grids with one cell per 2 x 2 pixel
 * block, and finally stretches every pixel using its block's values. The remaining tests cover
 * identical, tiny and odd-sized frames, workspace reuse and rejected arguments.
 */
#include "diag/tarnholt/compensate_background.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace diag::tarnholt {
namespace {

using Bytes = std::vector<uint8_t>;

// A plain reading of the compensation, written without integral tables or
// sliding windows: every 9 x 9 sum, minimum and maximum is taken cell by
// cell. Rows hold `columns` bytes; the block area is 2p x 2q.
class NaiveCompensation {
 public:
  // Keeps references to both images, so they must outlive the object. Halving rounds down, which
  // leaves an odd last row or column outside the block area.
  NaiveCompensation(const Bytes& background, const Bytes& frame, int rows, int columns, float g,
                    float l)
      : bg_(background),
        fr_(frame),
        rows_(rows),
        cols_(columns),
        p_(rows / 2),
        q_(columns / 2),
        g_(g),
        l_(l) {}

  // Takes the output by value, prefilled by the caller, so that bytes the compensation never
  // writes keep their fill and can be compared too.
  Bytes Run(Bytes output) {
    // Has to run first, because Quot adds the offsets to every pixel it reads.
    Offsets();
    // Each cell samples only the top-left pixel of its 2 x 2 block; the other three pixels enter
    // only in the final loop.
    Grid quotient(Cells(), 0);
    for (int i = 0; i < p_; ++i)
      for (int j = 0; j < q_; ++j)
        quotient[Cell(i, j)] = Quot(Px(fr_, 2 * i, 2 * j), Px(bg_, 2 * i, 2 * j));
    Grid mean(Cells(), 255);
    // Starts with the range reversed so the first interior cell sets both ends. Border cells are
    // copies of interior ones and could not widen it.
    int m_min = 255, m_max = 0;
    ForInterior([&](int i, int j) {
      int sum = 0;
      for (int y = -4; y <= 4; ++y)
        for (int x = -4; x <= 4; ++x) sum += quotient[Cell(i + y, j + x)];
      mean[Cell(i, j)] = sum / 81;
      m_min = std::min(m_min, sum / 81);
      m_max = std::max(m_max, sum / 81);
    });
    // The next pass reads up to four cells beyond the interior, so the border must be filled
    // before it. The same holds for lo and hi below.
    Border(mean);
    Grid lo(Cells(), 128), hi(Cells(), 128);
    ForInterior([&](int i, int j) {
      int a = 255, b = 0;
      for (int y = -4; y <= 4; ++y)
        for (int x = -4; x <= 4; ++x) {
          a = std::min(a, mean[Cell(i + y, j + x)]);
          b = std::max(b, mean[Cell(i + y, j + x)]);
        }
      lo[Cell(i, j)] = a;
      hi[Cell(i, j)] = b;
    });
    Border(lo);
    Border(hi);
    // Averaging the local minima and maxima smooths their steps, giving each block a gradual local
    // range from s to t.
    Grid s_min(Cells(), 128), s_max(Cells(), 128);
    ForInterior([&](int i, int j) {
      int a = 0, b = 0;
      for (int y = -4; y <= 4; ++y)
        for (int x = -4; x <= 4; ++x) {
          a += lo[Cell(i + y, j + x)];
          b += hi[Cell(i + y, j + x)];
        }
      s_min[Cell(i, j)] = a / 81;
      s_max[Cell(i, j)] = b / 81;
    });
    Border(s_min);
    Border(s_max);
    for (int i = 0; i < p_; ++i) {
      for (int j = 0; j < q_; ++j) {
        const int s = s_min[Cell(i, j)], t = s_max[Cell(i, j)];
        // Fades the stretch out where the local minimum is nearly white: s of 243 or less gives 0,
        // 249 gives 128 and 255 gives 255, at which point only the plain quotient remains.
        const int k = std::clamp((s - 255) * 255 / 12 + 255, 0, 255);
        // Reduces the weights in darker areas: s of 178 or less gives 0.6, and 230 or more gives
        // 1.
        const float level = std::clamp((s - 100) / 130.0f, 0.6f, 1.0f);
        // A positive weight falls less than a negative one. At level 0.6 it keeps 1.4 * 0.6 = 0.84
        // of its value, a negative one 0.6.
        const float wg = g_ > 0 ? (2 - level) * g_ * level : g_ * level;
        const float wl = l_ > 0 ? (2 - level) * l_ * level : l_ * level;
        for (int y = 2 * i; y < 2 * i + 2; ++y) {
          for (int x = 2 * j; x < 2 * j + 2; ++x) {
            const int v = Quot(Px(fr_, y, x), Px(bg_, y, x));
            // This is the change the stretch would make, not the stretched value. With a range of
            // 100 to 200, v = 150 maps to 127, so gt is -23. An empty range gives 0 and avoids
            // dividing by zero; lt treats s and t alike.
            const int gt =
                m_min < m_max ? std::clamp((v - m_min) * 255 / (m_max - m_min) - v, -255, 255) : 0;
            const int lt = s < t ? std::clamp((v - s) * 255 / (t - s) - v, -255, 255) : 0;
            // The blend factors add up to 255 but the divisor is 256, so an unstretched 255 comes
            // out as 254.
            const float r = ((gt * wg + v + lt * wl) * (255 - k) + static_cast<float>(v * k)) / 256;
            output[static_cast<size_t>(y * cols_ + x)] =
                static_cast<uint8_t>(std::clamp(r, 0.0f, 255.0f));
          }
        }
      }
    }
    // Overwrites the first ten rows across the full width, including an odd last column. It comes
    // last so that the pixel loop cannot undo it.
    std::fill(output.begin(), output.begin() + 10 * cols_, 255);
    return output;
  }

 private:
  using Grid = std::vector<int>;
  size_t Cells() const { return static_cast<size_t>(p_ * q_); }
  size_t Cell(int i, int j) const { return static_cast<size_t>(i * q_ + j); }
  int Px(const Bytes& b, int y, int x) const { return b[static_cast<size_t>(y * cols_ + x)]; }
  // Visits the cells whose 9 x 9 window lies wholly inside the grid. With fewer than nine cells on
  // a side there are none.
  template <typename F>
  void ForInterior(F f) {
    for (int i = 4; i <= p_ - 5; ++i)
      for (int j = 4; j <= q_ - 5; ++j) f(i, j);
  }
  // Four border columns of the inner rows, then four border rows.
  void Border(Grid& g) const {
    for (int i = 4; i <= p_ - 5; ++i)
      for (int j = 0; j < 4; ++j) {
        g[Cell(i, j)] = g[Cell(i, 4)];
        g[Cell(i, q_ - 1 - j)] = g[Cell(i, q_ - 5)];
      }
    // Copies whole rows, so the corners pick up the side columns filled just before. Running this
    // loop first would leave the corners with stale values.
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < q_; ++j) {
        g[Cell(i, j)] = g[Cell(4, j)];
        g[Cell(p_ - 1 - i, j)] = g[Cell(p_ - 5, j)];
      }
  }
  void Offsets() {
    long sb = 0, sf = 0, n = 0;
    for (int i = 0; i < p_; ++i)
      for (int j = 0; j < q_; ++j) {
        const int b = Px(bg_, 2 * i, 2 * j), f = Px(fr_, 2 * i, 2 * j);
        // Only samples slightly darker than the background count, which keeps dark finger pixels
        // out of both means.
        if (b - f > 0 && b - f < 16) sb += b, sf += f, ++n;
      }
    // With no counted samples the sums are 0 and both offsets become 245.
    n = std::max(n, 1L);
    // Shifts the mean to 245: a frame mean of 195 gives an offset of 50. Means above 245 give a
    // negative offset.
    of_ = 255 - static_cast<int>(sf / n + 10);
    ob_ = 255 - static_cast<int>(sb / n + 10);
  }
  // With offsets 50 and 45, f = 110 and b = 200 give 160 * 255 / 245 = 166. The divisor is held at
  // 1 or more because a negative offset can push b to 0 or below.
  int Quot(int f, int b) const {
    const int a = std::max(0, std::min(255, f + of_));
    const int d = std::max(1, std::min(255, b + ob_));
    return std::min(255, a * 255 / d);
  }

  const Bytes& bg_;
  const Bytes& fr_;
  int rows_, cols_, p_, q_;
  float g_, l_;
  int of_ = 0, ob_ = 0;
};

// A shaded background and a frame with a striped "finger" patch that is
// clearly darker, and elsewhere a little darker than the background.
struct Scene {
  Bytes background;
  Bytes frame;
};

Scene MakeScene(int rows, int columns, uint32_t seed, int base = 200) {
  // The fixed seed repeats the scene on one standard library. The distribution's output may differ
  // between libraries, so tests should not rely on exact pixel values.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-6, 6);
  Scene s{Bytes(static_cast<size_t>(rows * columns)), Bytes(static_cast<size_t>(rows * columns))};
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) {
      const int b = std::clamp(base + (x * 30) / columns - (y * 20) / rows + noise(rng), 0, 255);
      const bool finger = y > rows / 3 && y < 2 * rows / 3 && x > columns / 4 && x < columns / 2;
      // Stripes are three pixels wide, 90 or 20 below the background, and both miss the window of
      // 1 to 15 used for the offsets. Other pixels lie 2 to 8 below and are counted, unless
      // clamping at 0 shortens the gap.
      const int f = finger ? ((x / 3) % 2 ? b - 90 : b - 20) : b - 5 + noise(rng) / 2;
      s.background[static_cast<size_t>(y * columns + x)] = static_cast<uint8_t>(b);
      s.frame[static_cast<size_t>(y * columns + x)] = static_cast<uint8_t>(std::clamp(f, 0, 255));
    }
  }
  return s;
}

Bytes Compensate(const Scene& s, int rows, int columns, float g, float l, uint8_t fill = 77) {
  Bytes out(static_cast<size_t>(rows * columns), fill);
  CompensateBackground(s.background.data(), s.frame.data(), out.data(), rows, columns, g, l);
  return out;
}

TEST(CompensateBackgroundTest, MatchesTheNaiveReadingOnNonSquareFrames) {
  struct Case {
    int rows, columns;
    uint32_t seed;
    int base;
    const char* why;
  } cases[] = {
      {46, 38, 1, 200, "taller than wide"},
      {30, 64, 2, 180, "wider than tall"},
      {18, 18, 3, 200, "the smallest frame with an interior (one cell)"},
      {37, 41, 4, 190, "odd sides: the even block area only"},
      {40, 52, 5, 252, "means above 245: negative offsets, clamped quotients"},
      {36, 40, 6, 20, "dark background: the divisor floor"},
  };
  for (const Case& c : cases) {
    const Scene s = MakeScene(c.rows, c.columns, c.seed, c.base);
    // The second pair has a negative global weight, so both branches of the weight formula are
    // exercised.
    for (const auto& [g, l] :
         {std::pair{kGlobalStretchWeight, kLocalStretchWeight}, std::pair{-0.2f, 0.5f}}) {
      const Bytes expected = NaiveCompensation(s.background, s.frame, c.rows, c.columns, g, l)
                                 .Run(Bytes(static_cast<size_t>(c.rows * c.columns), 77));
      EXPECT_EQ(Compensate(s, c.rows, c.columns, g, l), expected)
          << c.why << " (" << c.rows << " x " << c.columns << ", g " << g << ")";
    }
  }
}

// No sample differs, so both offsets are 245 and every quotient saturates at 255. Both ranges are
// then empty, no stretch applies, and 255 * 255 / 256 truncates to 254.
TEST(CompensateBackgroundTest, IdenticalFramesGive254BelowTheWhiteRows) {
  const int rows = 30, columns = 44;
  Scene s = MakeScene(rows, columns, 9);
  s.frame = s.background;
  const Bytes out = Compensate(s, rows, columns, kGlobalStretchWeight, kLocalStretchWeight);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) {
      ASSERT_EQ(out[static_cast<size_t>(y * columns + x)], y < 10 ? 255 : 254)
          << "at " << x << ", " << y;
    }
  }
}

TEST(CompensateBackgroundTest, ZeroWeightsKeepTheQuotientScaledBy255Over256) {
  const int rows = 26, columns = 34;
  const Scene s = MakeScene(rows, columns, 11);
  const Bytes plain = Compensate(s, rows, columns, 0, 0);
  const Bytes expected =
      NaiveCompensation(s.background, s.frame, rows, columns, 0, 0).Run(Bytes(plain.size(), 77));
  EXPECT_EQ(plain, expected);
  // The quotient of a finger pixel is well below 255 and survives as v * 255 / 256.
  const size_t inside = static_cast<size_t>((rows / 2) * columns + columns / 3);
  // Row 13, column 11 lies in the patch, and 11 / 3 = 3 is odd, so this is a stripe 90 below the
  // background.
  EXPECT_LT(plain[inside], 200);
}

TEST(CompensateBackgroundTest, FramesWithoutAnInteriorPassUnchanged) {
  struct Case {
    int rows, columns;
    const char* why;
  } cases[] = {
      {17, 40, "17 rows: 8 cells"},
      {40, 17, "17 columns"},
      {10, 10, "tiny"},
      {1, 1, "one pixel"},
  };
  for (const Case& c : cases) {
    const Scene s = MakeScene(c.rows, c.columns, 3);
    // The output equals the frame everywhere, so neither the white rows nor the 77 fill may
    // appear.
    EXPECT_EQ(Compensate(s, c.rows, c.columns, 0.35f, 0.05f), s.frame) << c.why;
  }
}

TEST(CompensateBackgroundTest, OddLastRowAndColumnKeepTheirBytes) {
  const int rows = 37, columns = 41;
  const Scene s = MakeScene(rows, columns, 4);
  const Bytes out = Compensate(s, rows, columns, 0.35f, 0.05f, /*fill=*/77);
  for (int x = 0; x < columns; ++x) EXPECT_EQ(out[static_cast<size_t>(36 * columns + x)], 77);
  // Starts at row 10 because the white rows also cover column 40.
  for (int y = 10; y < rows; ++y) EXPECT_EQ(out[static_cast<size_t>(y * columns + 40)], 77);
}

TEST(CompensateBackgroundTest, AReusedWorkspaceGivesTheSameImages) {
  CompensationWorkspace workspace;
  // Goes from one size to another and back, so leftovers from a different grid shape would show up
  // in the later images.
  for (const auto& [rows, columns] : {std::pair{46, 38}, std::pair{30, 64}, std::pair{46, 38}}) {
    const Scene s = MakeScene(rows, columns, 21);
    Bytes reused(static_cast<size_t>(rows * columns), 77);
    CompensateBackground(s.background.data(), s.frame.data(), reused.data(), rows, columns,
                         kGlobalStretchWeight, kLocalStretchWeight, &workspace);
    EXPECT_EQ(reused, Compensate(s, rows, columns, kGlobalStretchWeight, kLocalStretchWeight))
        << rows << " x " << columns;
  }
}

TEST(CompensateBackgroundTest, NullBuffersAndBadSizesWriteNothing) {
  Bytes a(400, 1), b(400, 2), out(400, 3);
  CompensateBackground(nullptr, b.data(), out.data(), 20, 20, 0.35f, 0.05f);
  CompensateBackground(a.data(), b.data(), out.data(), -20, 20, 0.35f, 0.05f);
  CompensateBackground(a.data(), b.data(), out.data(), 20, 0, 0.35f, 0.05f);
  // One check serves all three calls, as they share the output buffer.
  EXPECT_EQ(out, Bytes(400, 3));
}

}  // namespace
}  // namespace diag::tarnholt

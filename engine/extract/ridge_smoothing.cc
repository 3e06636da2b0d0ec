#include "engine/extract/ridge_smoothing.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "engine/core/row_image.h"
#include "engine/extract/direction_fields.h"
#include "engine/extract/smoothing_kernel.h"

namespace engine {
namespace {

constexpr int kReach = 6;  // kernel taps lie within 6 pixels
constexpr uint8_t kCountBits = 0x07;

// Filters pixels of an unfiltered copy of the image (contiguous rows).
// Interior pixels use precomputed offsets into the copy; 32-bit sums cannot
// overflow (at most 112211 x 255).
class DirectionalFilter {
 public:
  DirectionalFilter(int width, int height, const RowImage& before)
      : width_(width), height_(height), src_(before.data()) {
    const auto& kernels = SmoothingKernels();
    for (int code = 0; code < 120; ++code) {
      const SmoothingKernel& k = kernels[code];
      Fast& f = fast_[code];
      f.centre = k.centre;
      for (int i = 0; i < std::min(k.count, kFastPairs); ++i) {
        f.weight[i] = k.taps[i].weight;
        f.offset[i] = static_cast<ptrdiff_t>(k.taps[i].dy) * width + k.taps[i].dx;
        if (f.weight[i] != 0) f.pairs = i + 1;
      }
      // A pixel near the border whose kernel still lies wholly inside gets
      // the same value from the fast sum as from the clipped one, provided
      // the fast sum holds every tap and the weights add up to the total.
      int total = k.centre;
      for (int i = 0; i < k.count; ++i) {
        total += 2 * k.taps[i].weight;
        f.reach_x = std::max(f.reach_x, std::abs(static_cast<int>(k.taps[i].dx)));
        f.reach_y = std::max(f.reach_y, std::abs(static_cast<int>(k.taps[i].dy)));
      }
      f.exact_near_border = k.count <= kFastPairs && total == kKernelTotal;
      f.weights_fit_16_bits = k.centre <= INT16_MAX;
      for (int i = 0; i < f.pairs; ++i) f.weights_fit_16_bits &= f.weight[i] <= INT16_MAX;
    }
  }

  uint8_t At(int x, int y, int code) const {
    if (code >= 120) return Mean3x3(x, y);
    const bool interior = y >= kReach && x >= kReach && y < height_ - kReach && x < width_ - kReach;
    if (!interior && !WholeKernelInside(x, y, code))
      return NearBorder(x, y, SmoothingKernels()[code]);
    return Interior(src_ + static_cast<ptrdiff_t>(y) * width_ + x, code);
  }

  // Filters the pixels of row y whose byte in `selected` has a bit of
  // `mask` set into `out`, steered by the codes of `directions`; the other
  // pixels of `out` stay as they are.
  void SelectedOfRow(int y, const uint8_t* directions, const uint8_t* selected, uint8_t mask,
                     uint8_t* out) const {
    auto one = [&](int x) {
      if (selected[x] & mask) out[x] = At(x, y, directions[x] & 0x7F);
    };
    if (y < kReach || y >= height_ - kReach || width_ <= 2 * kReach) {
      for (int x = 0; x < width_; ++x) one(x);
      return;
    }
    for (int x = 0; x < kReach; ++x) one(x);
    const uint8_t* row = src_ + static_cast<ptrdiff_t>(y) * width_;
    const uint64_t lanes = 0x0101010101010101ull * mask;
    int x = kReach;
    for (; x + 8 <= width_ - kReach; x += 8) {
      uint64_t group;
      std::memcpy(&group, selected + x, sizeof group);
      if ((group & lanes) == 0) continue;
      // Groups with pixels left out go pixel by pixel: the eight-pixel sum
      // costs more than the few pixels it would serve.
      bool all = true;
      for (int i = x; i < x + 8; ++i) all &= (selected[i] & mask) != 0;
      if (!all || !EightAt(row + x, directions + x, out + x)) {
        for (int i = x; i < x + 8; ++i) one(i);
      }
    }
    for (; x < width_; ++x) one(x);
  }

  // Filters row y into `out`, steered by the codes of `directions`.
  void Row(int y, const uint8_t* directions, uint8_t* out) const {
    if (y < kReach || y >= height_ - kReach || width_ <= 2 * kReach) {
      for (int x = 0; x < width_; ++x) out[x] = At(x, y, directions[x] & 0x7F);
      return;
    }
    for (int x = 0; x < kReach; ++x) out[x] = At(x, y, directions[x] & 0x7F);
    const uint8_t* row = src_ + static_cast<ptrdiff_t>(y) * width_;
    int x = kReach;
    // Groups of eight with few codes go through the eight-pixel sum.
    for (; x + 8 <= width_ - kReach; x += 8) {
      if (!EightAt(row + x, directions + x, out + x)) {
        for (int i = x; i < x + 8; ++i) out[i] = Interior(row + i, directions[i] & 0x7F);
      }
    }
    for (; x < width_ - kReach; ++x) out[x] = Interior(row + x, directions[x] & 0x7F);
    for (int x = width_ - kReach; x < width_; ++x) out[x] = At(x, y, directions[x] & 0x7F);
  }

 private:
  static constexpr int kFastPairs = 15;  // the most pairs any kernel has
  struct Fast {
    int centre = 0;
    int pairs = 0;  // leading pairs with a weight
    int reach_x = 0, reach_y = 0;
    bool exact_near_border = false;
    bool weights_fit_16_bits = false;
    int weight[kFastPairs] = {};
    ptrdiff_t offset[kFastPairs] = {};
  };

  // Filters the eight interior pixels from c on through the eight-pixel sum,
  // once per distinct direction code among them with each pixel taking the
  // result of its own code, when they have at most two codes, both below 120
  // (the background bit aside); false otherwise. Neighbouring directions
  // vary slowly, so most groups have one or two codes. The codes are told
  // apart eight at a time in one word rather than code by code: which group
  // has how many codes follows no pattern, and each branch on it would be
  // mispredicted about as often as taken.
  bool EightAt(const uint8_t* c, const uint8_t* codes, uint8_t* out) const {
#ifdef __SSE2__
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    uint64_t group;
    std::memcpy(&group, codes, sizeof group);
    group &= 0x7F7F7F7F7F7F7F7Full;
    // The high bit of each byte that holds `code`: a byte of seven bits
    // with its high bit set stays at 0x80 or above after taking 1 away
    // exactly when it is not 0, and no byte borrows from the next.
    auto equal_bytes = [group](int code) {
      const uint64_t v = group ^ (kOnes * static_cast<uint64_t>(code));
      return ~((v | kHighs) - kOnes) & kHighs;
    };
    const int first = static_cast<int>(group & 0x7F);
    const uint64_t first_bytes = equal_bytes(first);
    if (first_bytes == kHighs) {
      if (!Usable(first)) return false;
      EightPixels(c, fast_[first], out);
      return true;
    }
    // The first byte with another code (its high bit is bit 8 k + 7).
    const int other_at = __builtin_ctzll(~first_bytes & kHighs) - 7;
    const int second = static_cast<int>((group >> other_at) & 0x7F);
    if ((first_bytes | equal_bytes(second)) != kHighs || !Usable(first) || !Usable(second))
      return false;
    uint64_t a, b;
    EightPixels(c, fast_[first], reinterpret_cast<uint8_t*>(&a));
    EightPixels(c, fast_[second], reinterpret_cast<uint8_t*>(&b));
    const uint64_t take_first = (first_bytes >> 7) * 0xFF;
    const uint64_t value = (a & take_first) | (b & ~take_first);
    std::memcpy(out, &value, sizeof value);
    return true;
#else
    (void)c, (void)codes, (void)out;
    return false;
#endif
  }

  // A code the eight-pixel sum serves.
  bool Usable(int code) const { return code < 120 && fast_[code].weights_fit_16_bits; }

#ifdef __SSE2__
  // Eight neighbouring pixels with one kernel. Taps go in twos: the pair
  // sums of two taps interleaved and multiplied by the two weights with one
  // 16 x 16 -> 32-bit multiply-add (sums up to 510, weights below 2^15).
  static __m128i PairSums(const uint8_t* a, const uint8_t* b) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i va =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)), zero);
    const __m128i vb =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)), zero);
    return _mm_add_epi16(va, vb);
  }

  static void EightPixels(const uint8_t* c, const Fast& f, uint8_t* out) {
    // Term 0 is the centre (its pixel plus nothing), terms 1.. the pairs.
    auto term = [&](int k) {
      return k == 0 ? PairSums(c, kZeroBytes) : PairSums(c + f.offset[k - 1], c - f.offset[k - 1]);
    };
    auto weight = [&](int k) { return static_cast<uint32_t>(k == 0 ? f.centre : f.weight[k - 1]); };
    const __m128i zero = _mm_setzero_si128();
    __m128i lo = zero, hi = zero;
    // Every kernel runs all kFastPairs + 1 terms (its unused pairs weigh 0
    // and sit on the centre), so the loop has a fixed trip count: with one
    // that depends on the code the loop's end was mispredicted on most
    // groups, and that cost more than the extra terms.
#pragma GCC unroll 8
    for (int k = 0; k < kFastPairs + 1; k += 2) {
      const __m128i first = term(k), second = term(k + 1);
      const __m128i w = _mm_set1_epi32(static_cast<int32_t>(weight(k + 1) << 16 | weight(k)));
      lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(first, second), w));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(first, second), w));
    }
    // sum / kKernelTotal as a multiply and shift, four lanes at a time (the
    // 32 x 32 -> 64-bit multiply takes lanes 0 and 2, so 1 and 3 go shifted).
    const __m128i magic = _mm_set1_epi32(static_cast<int32_t>(kDivideMagic));
    auto divide = [&](__m128i v) {
      const __m128i even = _mm_srli_epi64(_mm_mul_epu32(v, magic), kDivideShift);
      const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(v, 32), magic), kDivideShift);
      return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
    };
    const __m128i q = _mm_packs_epi32(divide(lo), divide(hi));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(q, q));
  }

  // n / kKernelTotal == (n * kDivideMagic) >> kDivideShift for every n below
  // kDivideExactBelow, which covers the largest sum, kKernelTotal x 255:
  // with e = kDivideMagic * kKernelTotal - 2^shift the product overshoots
  // n / kKernelTotal by n * e / (kKernelTotal * 2^shift), less than one step
  // of 1 / kKernelTotal while n * e < 2^shift.
  static constexpr uint64_t kDivideMagic = 39194433;
  static constexpr int kDivideShift = 42;
  static constexpr uint64_t kDivideExactBelow =
      (uint64_t{1} << kDivideShift) / (kDivideMagic * kKernelTotal - (uint64_t{1} << kDivideShift));
  static_assert(kDivideMagic * kKernelTotal >= uint64_t{1} << kDivideShift);
  static_assert(uint64_t{kKernelTotal} * 255 < kDivideExactBelow);

  static constexpr uint8_t kZeroBytes[8] = {};
#endif

  // Pixel at least kReach away from every border; c points at it.
  uint8_t Interior(const uint8_t* c, int code) const {
    if (code >= 120) {
      const uint8_t* a = c - width_;
      const uint8_t* b = c + width_;
      return static_cast<uint8_t>(
          (a[-1] + a[0] + a[1] + c[-1] + c[0] + c[1] + b[-1] + b[0] + b[1]) / 9);
    }
    const Fast& f = fast_[code];
    int sum = f.centre * c[0];
    // Every kernel is padded to the same number of pairs (zero weights on
    // the centre), so this loop has a fixed trip count and unrolls.
#pragma GCC unroll 16
    for (int i = 0; i < kFastPairs; ++i) sum += f.weight[i] * (c[f.offset[i]] + c[-f.offset[i]]);
    return static_cast<uint8_t>(sum / kKernelTotal);
  }

  bool WholeKernelInside(int x, int y, int code) const {
    const Fast& f = fast_[code];
    return f.exact_near_border && x >= f.reach_x && x < width_ - f.reach_x && y >= f.reach_y &&
           y < height_ - f.reach_y;
  }

  int Pixel(int x, int y) const { return src_[static_cast<ptrdiff_t>(y) * width_ + x]; }

  uint8_t Mean3x3(int x, int y) const {
    if (x > 0 && y > 0 && x < width_ - 1 && y < height_ - 1) {
      const uint8_t* c = src_ + static_cast<ptrdiff_t>(y) * width_ + x;
      const uint8_t* a = c - width_;
      const uint8_t* b = c + width_;
      return static_cast<uint8_t>(
          (a[-1] + a[0] + a[1] + c[-1] + c[0] + c[1] + b[-1] + b[0] + b[1]) / 9);
    }
    int sum = 0, n = 0;
    for (int yy = std::max(y - 1, 0); yy <= std::min(y + 1, height_ - 1); ++yy) {
      for (int xx = std::max(x - 1, 0); xx <= std::min(x + 1, width_ - 1); ++xx) {
        sum += Pixel(xx, yy);
        ++n;
      }
    }
    return static_cast<uint8_t>(sum / n);
  }

  // Only the taps inside the image, divided by the weights used. A tap
  // outside reads the first pixel with weight 0. The sums stay below 2^31
  // (kKernelTotal x 255).
  uint8_t NearBorder(int x, int y, const SmoothingKernel& k) const {
    int sum = k.centre * Pixel(x, y);
    int used = k.centre;
    auto add = [&](int xx, int yy, int weight) {
      const bool inside = static_cast<unsigned>(xx) < static_cast<unsigned>(width_) &&
                          static_cast<unsigned>(yy) < static_cast<unsigned>(height_);
      const int w = inside ? weight : 0;
      const ptrdiff_t at = inside ? static_cast<ptrdiff_t>(yy) * width_ + xx : 0;
      sum += w * src_[at];
      used += w;
    };
    for (int i = 0; i < k.count; ++i) {
      const KernelTap& t = k.taps[i];
      add(x + t.dx, y + t.dy, t.weight);
      add(x - t.dx, y - t.dy, t.weight);
    }
    return static_cast<uint8_t>(sum / used);
  }

  int width_, height_;
  const uint8_t* src_;
  Fast fast_[120];
};

// Number of passes for weakness w (see ComputePassCounts).
int PassCount(int w, const PassCountSettings& s) {
  const int d = s.weakness_cap - s.weakness_floor;
  int k = 0;
  if (d > 0) {
    const int u = d / 2;
    const int n = std::max(std::min(w, s.weakness_cap) - s.weakness_floor, 0) * s.pass_steps;
    k = (n + d - u) / d;
  }
  return std::clamp(s.pass_base + k, 0, 7);
}

// One pass, using `before` (width x height) for the unfiltered copy.
void SmoothOnce(int width, int height, uint8_t** image, uint8_t** directions, RowImage& before) {
  CopyImageRows(width, height, image, before.rows());
  const DirectionalFilter filter(width, height, before);
  for (int y = 0; y < height; ++y) filter.Row(y, directions[y], image[y]);
}

}  // namespace

void SmoothAlongDirections(int width, int height, uint8_t** image, uint8_t** directions) {
  if (width <= 0 || height <= 0) return;
  RowImage before(width, height);
  SmoothOnce(width, height, image, directions, before);
}

void SmoothPasses(int width, int height, uint8_t** image, int radius, int passes) {
  if (width <= 0 || height <= 0) return;
  RowImage codes(width, height), before(width, height);
  for (int pass = 0; pass < passes; ++pass) {
    MeasurePixelDirections(width, height, image, radius, codes.rows(), false, nullptr);
    SmoothOnce(width, height, image, codes.rows(), before);
  }
}

void ComputePassCounts(int width, int height, uint8_t** image, uint8_t** directions,
                       uint8_t** counts, const SingularList& singular, int radius,
                       const PassCountSettings& settings) {
  if (width <= 0 || height <= 0) return;
  RowImage weakness(width, height);
  MeasurePixelDirections(width, height, image, radius, directions, true, weakness.rows());
  // Pass count of every weakness value, worked out once.
  std::array<uint8_t, 256> passes{};
  for (int w = 0; w < 256; ++w) passes[w] = static_cast<uint8_t>(PassCount(w, settings));
  for (int y = 0; y < height; ++y) {
    const uint8_t* w = weakness.rows()[y];
    const uint8_t* code = directions[y];
    uint8_t* count = counts[y];
    for (int x = 0; x < width; ++x) {
      const uint8_t n = (code[x] & 0x80) ? 0 : passes[w[x]];
      count[x] = static_cast<uint8_t>((count[x] & ~kCountBits) | n);
    }
  }
  // Pixels close to a singular point keep no passes.
  for (int i = 0; i < singular.count; ++i) {
    for (int y = std::max(singular.y[i] - 2, 0); y <= std::min(singular.y[i] + 2, height - 1);
         ++y) {
      for (int x = std::max(singular.x[i] - 2, 0); x <= std::min(singular.x[i] + 2, width - 1);
           ++x) {
        const int dx = x - singular.x[i], dy = y - singular.y[i];
        if (dx * dx + dy * dy < 9) counts[y][x] &= static_cast<uint8_t>(~kCountBits);
      }
    }
  }
}

void SmoothAdaptive(int width, int height, uint8_t** image, uint8_t** directions,
                    uint8_t** counts) {
  if (width <= 0 || height <= 0) return;
  RowImage before(width, height);
  const DirectionalFilter filter(width, height, before);
  // Rows that still have passes to run; each round they can only shrink, and
  // a round reads no row further than kReach from them.
  std::vector<uint8_t> pending(height);
  int first = height, last = -1;
  for (int y = 0; y < height; ++y) {
    pending[y] =
        std::any_of(counts[y], counts[y] + width, [](uint8_t c) { return (c & kCountBits) != 0; });
    if (pending[y]) first = std::min(first, y), last = y;
  }
  while (first <= last) {
    const int copy_from = std::max(first - kReach, 0),
              copy_to = std::min(last + kReach, height - 1);
    for (int y = copy_from; y <= copy_to; ++y)
      std::copy(image[y], image[y] + width, before.rows()[y]);
    int next_first = height, next_last = -1;
    for (int y = first; y <= last; ++y) {
      if (!pending[y]) continue;
      filter.SelectedOfRow(y, directions[y], counts[y], kCountBits, image[y]);
      // A count of 1 or more drops by one (it lives in the low bits, so no
      // borrow reaches the bits above); the row stays pending while some
      // count was 2 or more. Written without branches so it vectorises.
      uint8_t* count = counts[y];
      uint8_t more = 0;
      for (int x = 0; x < width; ++x) {
        const uint8_t low = count[x] & kCountBits;
        count[x] = static_cast<uint8_t>(count[x] - (low != 0));
        more |= static_cast<uint8_t>(low >= 2);
      }
      pending[y] = more;
      if (more) next_first = std::min(next_first, y), next_last = y;
    }
    first = next_first;
    last = next_last;
  }
}

}  // namespace engine

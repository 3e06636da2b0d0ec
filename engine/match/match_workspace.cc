#include "engine/match/match_workspace.h"

#include <algorithm>
#include <array>

#include "engine/core/lookup_tables.h"
#include "engine/match/internal/pair_geometry.h"
#include "engine/match/internal/work_bounds.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace engine {
namespace {

constexpr int kMaxCoordinate = 1023;
constexpr int kMaxListedDistance = 1024;
constexpr int32_t kPairListEnd = 30000;
constexpr size_t kPairPadding = 16;
constexpr size_t kRowPadding = 8;
constexpr uint8_t kNoRidge = 255;
constexpr uint8_t kStandardFrameBlock = 181;
// Most minutiae at one place whose pairs are listed (see
// MarkListedMinutiae and work_bounds.h).
constexpr int kMaxListedPerPlace = internal::kWorkBounds.listedPerPlace;

void AllocStructure(int capacity, LocalStructure* s) {
  const size_t square = static_cast<size_t>(capacity) * capacity;
  const size_t pairs = static_cast<size_t>(capacity) * (capacity - 1) / 2 + 1;
  s->capacity = capacity;
  s->count = 0;
  s->pairCount = 0;
  s->listedCount = 0;
  s->x.assign(capacity, 0);
  s->y.assign(capacity, 0);
  s->type.assign(capacity, 0);
  s->quality.assign(capacity, 0);
  // Padded: the seed search reads rows eight entries at a time.
  s->distance.assign(square + kRowPadding, 0);
  s->segment.assign(square, 0);
  s->relative.assign(square, 0);
  s->direction.assign(capacity, 0);
  s->ridge.assign(capacity, 0);
  s->pairDistance.assign(pairs, 0);
  // Padded: the voting reads the codes of whole chunks of a window.
  s->pairCode.assign(pairs + kPairPadding, 0);
  // Padded: the voting stage reads its windows eight pairs at a time.
  s->pairRelative.assign(pairs + kPairPadding, 0);
  s->pairSegment.assign(pairs + kPairPadding, 0);
  s->pairStartTurn.assign(pairs + kPairPadding, 0);
  s->pairEndTurn.assign(pairs + kPairPadding, 0);
  s->pairFirst.assign(kPairFirstSize, 0);
  s->sectorFirst.assign(kTurnSectors * kPairFirstSize, 0);
  s->sectorCode.assign(pairs + kPairPadding, 0);
  s->sectorRelative.assign(pairs + kPairPadding, 0);
  s->sectorSegment.assign(pairs + kPairPadding, 0);
  s->sectorStartTurn.assign(pairs + kPairPadding, 0);
  s->sectorEndTurn.assign(pairs + kPairPadding, 0);
  s->blockCentreX.assign(kBlockMapStride * kBlockMapStride, 0);
  s->blockCentreY.assign(kBlockMapStride * kBlockMapStride, 0);
  s->blockValue.reserve(kBlockMapStride * kBlockMapStride);
  s->neighbours.assign(square, 0);
  s->neighbourCount.assign(capacity, 0);
  for (auto& row : s->blockDirection) row.fill(kNoRidge);
}

int NormalAngle(int angle) { return ((angle % 360) + 360) % 360; }

void CopyMinutiae(const MinutiaSet& set, LocalStructure* s) {
  for (int i = 0; i < s->count; ++i) {
    s->x[i] = static_cast<int16_t>(std::clamp<int>(set.x[i], 0, kMaxCoordinate));
    s->y[i] = static_cast<int16_t>(std::clamp<int>(set.y[i], 0, kMaxCoordinate));
    s->type[i] = set.type[i];
    s->quality[i] = set.quality[i];
    s->direction[i] = static_cast<int16_t>((360 - NormalAngle(set.angle[i])) % 360);
  }
}

// Block ridge direction in degrees of a block-map value: direction codes
// 0..126 give (code * 3) / 2, every other value (127, whose low seven bits
// are all ones, and the values above) 255. Written without a table so that
// the row loop vectorises.
inline uint8_t BlockDegrees(uint8_t v) {
  return v <= 126 ? static_cast<uint8_t>(v + (v >> 1)) : kNoRidge;
}

void BuildCompactFrame(const MinutiaSet& set, LocalStructure* s) {
  s->blockWidth = std::min<int>(set.blockWidth, kBlockMapStride);
  s->blockHeight = std::min<int>(set.blockHeight, kBlockMapStride);
  // Locals: byte stores could alias the structure's fields.
  const int width = s->blockWidth, height = s->blockHeight;
  for (int r = 0; r < kBlockMapStride; ++r) {
    auto& row = s->blockDirection[r];
    if (r >= height) {
      row.fill(kNoRidge);
      continue;
    }
    const uint8_t* values = set.blockMap[r].data();
    uint8_t* out = row.data();
    for (int c = 0; c < width; ++c) out[c] = BlockDegrees(values[c]);
    std::fill(row.begin() + width, row.end(), kNoRidge);
  }
  for (int i = 0; i < s->count; ++i) s->ridge[i] = s->blockDirection[s->y[i] / 16][s->x[i] / 16];
}

void BuildStandardFrame(LocalStructure* s) {
  int min_x = kMaxCoordinate, min_y = kMaxCoordinate, max_x = 0, max_y = 0;
  for (int i = 0; i < s->count; ++i) {
    min_x = std::min<int>(min_x, s->x[i]);
    min_y = std::min<int>(min_y, s->y[i]);
    max_x = std::max<int>(max_x, s->x[i]);
    max_y = std::max<int>(max_y, s->y[i]);
  }
  s->blockWidth = max_x / 16 + 1;
  s->blockHeight = max_y / 16 + 1;
  for (int r = 0; r < kBlockMapStride; ++r) {
    for (int c = 0; c < kBlockMapStride; ++c) {
      const bool inside = r < s->blockHeight && c < s->blockWidth;
      const bool framed = inside && r >= min_y / 16 && c >= min_x / 16;
      s->blockDirection[r][c] = framed ? kStandardFrameBlock : kNoRidge;
    }
  }
  for (int i = 0; i < s->count; ++i) s->ridge[i] = static_cast<uint8_t>(s->direction[i] % 180);
}

// Distances, segment and relative directions of every pair, and the
// neighbour lists (built in the same sweep: row i receives the lower
// indices while they are swept, then its own higher ones, so each list
// stays in index order). The arrays are taken into locals: the byte stores
// of the neighbour lists could otherwise alias every vector's bounds, and
// the compiler would reload them on each pair.
void BuildPairTables(const MatcherSettings& settings, LocalStructure* s) {
  const int n = s->count, cap = s->stride;
  const internal::PairGeometry geometry;
  const int radius = settings.neighbourRadius;
  const int16_t* xs = s->x.data();
  const int16_t* ys = s->y.data();
  const int16_t* direction = s->direction.data();
  int16_t* distance = s->distance.data();
  int16_t* segments = s->segment.data();
  int16_t* relatives = s->relative.data();
  uint8_t* neighbours = s->neighbours.data();
  int16_t* neighbour_count = s->neighbourCount.data();
  std::fill_n(neighbour_count, n, 0);
  for (int i = 0; i < n; ++i) {
    distance[i * cap + i] = 0;
    segments[i * cap + i] = 0;
    relatives[i * cap + i] = 0;
    const int xi = xs[i], yi = ys[i], di = direction[i];
    for (int j = i + 1; j < n; ++j) {
      const int dx = xs[j] - xi;
      const int dy = ys[j] - yi;
      const int d = geometry.Distance(dx * dx + dy * dy);
      const int segment = geometry.Segment(dx, dy);
      int relative = direction[j] - di;
      if (relative < 0) relative += 360;
      distance[i * cap + j] = distance[j * cap + i] = static_cast<int16_t>(d);
      segments[i * cap + j] = static_cast<int16_t>(segment);
      segments[j * cap + i] = static_cast<int16_t>(segment < 180 ? segment + 180 : segment - 180);
      relatives[i * cap + j] = static_cast<int16_t>(relative);
      relatives[j * cap + i] = static_cast<int16_t>(relative == 0 ? 0 : 360 - relative);
      if (d <= radius) {
        neighbours[i * cap + neighbour_count[i]++] = static_cast<uint8_t>(j);
        neighbours[j * cap + neighbour_count[j]++] = static_cast<uint8_t>(i);
      }
    }
  }
}

// Marks the minutiae whose pairs are listed. Minutiae closer than the
// shortest listed pair length stand at one place: they form no listed pair
// with each other, and with any third minutia they form pairs of nearly the
// same length and direction, which the voting would weigh over and over.
// Only the first few minutiae at a place (in set order) list pairs. Prints
// never crowd that many minutiae into so small a disc, so their lists stay
// whole; a set of many minutiae stacked on a few spots keeps only a few at
// each, and its voting costs what a print of that many spots costs. The
// other minutiae still take part in the seed search and the pairing.
void MarkListedMinutiae(const LocalStructure& s, int shortest, uint8_t* listed) {
  const int n = s.count, cap = s.stride;
  const int16_t* distance = s.distance.data();
  std::array<int16_t, kMaxMatchMinutiae> near{};
  for (int i = 0; i < n; ++i) {
    listed[i] = static_cast<uint8_t>(near[i] < kMaxListedPerPlace);
    if (!listed[i]) continue;
    for (int j = i + 1; j < n; ++j)
      near[j] += static_cast<int16_t>(distance[i * cap + j] <= shortest);
  }
}

// Direction a (0..359) measured from direction b (0..359), 0..359.
inline int TurnOf(int a, int b) { return a >= b ? a - b : a - b + 360; }

// Counting sort of the pairs by distance; equal distances keep scan order.
void BuildPairList(const MatcherSettings& settings, std::vector<int32_t>* histogram,
                   LocalStructure* s) {
  const int n = s->count, cap = s->stride;
  std::array<uint8_t, kMaxMatchMinutiae> lists_pairs{};
  MarkListedMinutiae(*s, settings.minPairDistance, lists_pairs.data());
  if (histogram->size() < static_cast<size_t>(kMaxListedDistance)) {
    histogram->resize(kMaxListedDistance);
  }
  int32_t* slots = histogram->data();
  std::fill_n(slots, kMaxListedDistance, 0);
  const int shortest = settings.minPairDistance;
  auto listed = [shortest](int d) { return d > shortest && d < kMaxListedDistance; };
  const int16_t* distance = s->distance.data();
  int longest = 0;
  for (int i = 0; i < n; ++i) {
    if (!lists_pairs[i]) continue;
    for (int j = i + 1; j < n; ++j) {
      const int d = distance[i * cap + j];
      if (!listed(d) || !lists_pairs[j]) continue;
      ++slots[d];
      longest = std::max(longest, d);
    }
  }
  int32_t* first = s->pairFirst.data();
  int position = 0;
  for (int d = 0; d <= longest; ++d) {
    const int count = slots[d];
    slots[d] = position;
    first[d] = position;
    position += count;
  }
  std::fill(first + longest + 1, first + kPairFirstSize, position);
  const int16_t* relative = s->relative.data();
  const int16_t* segment = s->segment.data();
  int32_t* pair_distance = s->pairDistance.data();
  int32_t* pair_code = s->pairCode.data();
  int16_t* pair_relative = s->pairRelative.data();
  int16_t* pair_segment = s->pairSegment.data();
  int16_t* pair_start_turn = s->pairStartTurn.data();
  int16_t* pair_end_turn = s->pairEndTurn.data();
  const int16_t* direction = s->direction.data();
  for (int i = 0; i < n; ++i) {
    if (!lists_pairs[i]) continue;
    for (int j = i + 1; j < n; ++j) {
      const int d = distance[i * cap + j];
      if (!listed(d) || !lists_pairs[j]) continue;
      const int at = slots[d]++;
      pair_distance[at] = d;
      pair_code[at] = j * 65536 + i;
      pair_relative[at] = relative[i * cap + j];
      const int seg = segment[i * cap + j];
      pair_segment[at] = static_cast<int16_t>(seg);
      pair_start_turn[at] = static_cast<int16_t>(TurnOf(direction[i], seg));
      pair_end_turn[at] = static_cast<int16_t>(TurnOf(direction[j], seg));
    }
  }
  s->pairCount = position;
  s->listedCount =
      static_cast<int32_t>(std::count(lists_pairs.begin(), lists_pairs.begin() + n, 1));
  pair_distance[position] = kPairListEnd;
  pair_code[position] = 0;
}

// Lists blocks c0..c1-1 of row r one at a time.
void ListBlocks(const uint8_t* row, int c0, int c1, int r, int16_t* centre_x, int16_t* centre_y,
                uint8_t* value, int* n) {
  int k = *n;
  for (int c = c0; c < c1; ++c) {
    centre_x[k] = static_cast<int16_t>(16 * c + 8);
    centre_y[k] = static_cast<int16_t>(16 * r + 8);
    value[k] = row[c];
    k += row[c] != kNoRidge;
  }
  *n = k;
}

// Lists the foreground blocks of row r sixteen at a time where all sixteen
// are foreground or all background, as most stretches of a map are; mixed
// stretches go block by block.
void ListRow(const uint8_t* row, int width, int r, int16_t* centre_x, int16_t* centre_y,
             uint8_t* value, int* n) {
  int c = 0;
#ifdef __SSE2__
  const __m128i background = _mm_set1_epi8(static_cast<char>(kNoRidge));
  const __m128i steps_low = _mm_setr_epi16(8, 24, 40, 56, 72, 88, 104, 120);
  const __m128i steps_high = _mm_add_epi16(steps_low, _mm_set1_epi16(128));
  const __m128i y = _mm_set1_epi16(static_cast<int16_t>(16 * r + 8));
  for (; c + 16 <= width; c += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + c));
    const int empty = _mm_movemask_epi8(_mm_cmpeq_epi8(v, background));
    if (empty == 0xFFFF) continue;
    if (empty != 0) {
      ListBlocks(row, c, c + 16, r, centre_x, centre_y, value, n);
      continue;
    }
    const __m128i x = _mm_set1_epi16(static_cast<int16_t>(16 * c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(centre_x + *n), _mm_add_epi16(x, steps_low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(centre_x + *n + 8), _mm_add_epi16(x, steps_high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(centre_y + *n), y);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(centre_y + *n + 8), y);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(value + *n), v);
    *n += 16;
  }
#endif
  ListBlocks(row, c, width, r, centre_x, centre_y, value, n);
}

}  // namespace

void CreateMatchWorkspace(int probeCapacity, int probeBlockWidth, int probeBlockHeight,
                          int galleryCapacity, int galleryBlockWidth, int galleryBlockHeight,
                          const MatcherSettings& settings, MatchWorkspace* w) {
  const int p = std::clamp(probeCapacity, 1, kMaxMatchMinutiae);
  const int g = std::clamp(galleryCapacity, 1, kMaxMatchMinutiae);
  w->probeCapacity = p;
  w->galleryCapacity = g;
  w->probeBlockWidth = probeBlockWidth;
  w->probeBlockHeight = probeBlockHeight;
  w->galleryBlockWidth = galleryBlockWidth;
  w->galleryBlockHeight = galleryBlockHeight;
  AllocStructure(p, &w->probe);
  AllocStructure(g, &w->gallery);
  const size_t pg = static_cast<size_t>(p) * g;
  w->weight.assign(pg + kRowPadding, 0);
  w->rotation.assign(pg, 0);
  w->votes.assign(pg, 0);
  w->candidates.assign(pg, 0);
  w->candidateCount.assign(p, 0);
  w->seedMark.assign(pg, 0);
  w->seedCandidates.assign(pg, 0);
  w->seedCandidateCount.assign(p, 0);
  w->seeds.assign(p, SeedEntry{});
  w->distanceHistogram.assign(2048, 0);
  w->positionX.assign(p, 0);
  w->positionY.assign(p, 0);
  w->positionKept.assign(p, 0);
  w->galleryMap.assign(g, -1);
  w->stride = g;

  w->qualityRamp.assign(256, 0);
  const int ramp = settings.qualityRampLength;
  for (int q = 0; q < 256 && q < ramp; ++q) {
    w->qualityRamp[q] = static_cast<uint8_t>(100 - (100 * q) / ramp);
  }
}

void FreeMatchWorkspace(MatchWorkspace* workspace) { *workspace = MatchWorkspace{}; }

void BuildLocalStructure(const MinutiaSet& set, const MatcherSettings& settings, bool standard,
                         std::vector<int32_t>* histogram, LocalStructure* s) {
  s->count = std::clamp(std::min(set.count, set.capacity()), 0, s->capacity);
  s->stride = s->count;
  CopyMinutiae(set, s);
  s->blocksListed = false;
  s->sectorsListed = false;
  if (standard) {
    BuildStandardFrame(s);
  } else {
    BuildCompactFrame(set, s);
  }
  BuildPairTables(settings, s);
  BuildPairList(settings, histogram, s);
}

void ListForegroundBlocks(LocalStructure* s) {
  if (s->blocksListed) return;
  s->blockValue.resize(kBlockMapStride * kBlockMapStride);
  int16_t* centre_x = s->blockCentreX.data();
  int16_t* centre_y = s->blockCentreY.data();
  uint8_t* value = s->blockValue.data();
  const int width = s->blockWidth, height = s->blockHeight;
  int n = 0;
  for (int r = 0; r < height; ++r) {
    ListRow(s->blockDirection[r].data(), width, r, centre_x, centre_y, value, &n);
  }
  s->blockValue.resize(n);
  s->blocksListed = true;
}

// Copies the distance-sorted pair list sector by sector of the start turn
// (a stable counting sort, so each sector stays sorted by distance) and
// indexes each sector by distance as pairFirst indexes the whole list.
void ListTurnSectors(LocalStructure* s) {
  if (s->sectorsListed) return;
  s->sectorsListed = true;
  const int count = s->pairCount;
  const int16_t* start_turn = s->pairStartTurn.data();
  std::array<int32_t, kTurnSectors + 1> begin{};
  for (int p = 0; p < count; ++p) ++begin[start_turn[p] / kTurnSectorWidth + 1];
  for (int t = 0; t < kTurnSectors; ++t) begin[t + 1] += begin[t];
  std::array<int32_t, kTurnSectors> next{};
  std::copy_n(begin.begin(), kTurnSectors, next.begin());
  const int32_t* distance = s->pairDistance.data();
  int32_t* first = s->sectorFirst.data();
  // Within a sector the first pair of each distance is found as the pairs
  // are copied: every distance up to it points there.
  std::array<int32_t, kTurnSectors> reached{};
  for (int p = 0; p < count; ++p) {
    const int t = start_turn[p] / kTurnSectorWidth;
    const int at = next[t]++;
    s->sectorCode[at] = s->pairCode[p];
    s->sectorRelative[at] = s->pairRelative[p];
    s->sectorSegment[at] = s->pairSegment[p];
    s->sectorStartTurn[at] = start_turn[p];
    s->sectorEndTurn[at] = s->pairEndTurn[p];
    int32_t* row = first + t * kPairFirstSize;
    for (int d = reached[t]; d <= distance[p]; ++d) row[d] = at;
    reached[t] = std::max(reached[t], distance[p] + 1);
  }
  // Distances beyond the longest pair all point at a sector's end, so the
  // rows are filled only that far and read no further.
  s->sectorReach = count > 0 ? distance[count - 1] + 1 : 0;
  for (int t = 0; t < kTurnSectors; ++t) {
    int32_t* row = first + t * kPairFirstSize;
    if (reached[t] <= s->sectorReach) {
      std::fill(row + reached[t], row + s->sectorReach + 1, begin[t + 1]);
    }
  }
}

}  // namespace engine

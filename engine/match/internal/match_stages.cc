#include "engine/match/internal/match_stages.h"

#include <algorithm>
#include <array>

#include "engine/core/lookup_tables.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace engine::internal {
namespace {

constexpr int kDefaultMaxPairProduct = 250000;
constexpr int kDefaultMinTrimDistance = 100;
constexpr int kEarlyExitPerNormaliser = 100000;
// The bounds on the work of one comparison (work_bounds.h says why each
// leaves real scores alone).
constexpr int64_t kVoteWorkFloor = kWorkBounds.voteWorkFloor;
constexpr int64_t kVoteWorkShareDivisor = kWorkBounds.voteWorkShareDivisor;
constexpr int64_t kMaxRefinementWork = kWorkBounds.refinementWork;
constexpr int kMaxSeedTries = kWorkBounds.seedTries;
constexpr int64_t kSearchWorkFloor = kWorkBounds.searchWorkFloor;
constexpr int64_t kSearchWorkPerMinutiaPair = kWorkBounds.searchWorkPerMinutiaPair;
constexpr uint8_t kNoBlock = 255;

// Within as 0 or 1, evaluated without a branch.
inline int WithinNoBranch(int a, int b, int t) {
  const int d = a > b ? a - b : b - a;
  return static_cast<int>(d <= t) | static_cast<int>(d >= 360 - t);
}

int TypeFactor(const MatchWorkspace& w, int p, int g, int mismatch) {
  return w.probe.type[p] == w.gallery.type[g] ? 10 : mismatch;
}

int Normaliser(const MatchWorkspace& w) {
  const int big = std::max(w.probe.count, w.gallery.count);
  const int small = std::min(w.probe.count, w.gallery.count);
  return (big + 3 * small) / 4;
}

bool InsideFrame(const LocalStructure& s, int x, int y) {
  return x > 0 && x < 16 * s.blockWidth && y > 0 && y < 16 * s.blockHeight &&
         s.blockDirection[y / 16][x / 16] != kNoBlock;
}

// Drops from the end of both pair lists the longest pairs until the product
// of the last indices is small enough or only short pairs remain.
void TrimPairLists(const MatchWorkspace& w, int max_product, int min_distance, int* lp, int* lg) {
  while (static_cast<int64_t>(*lp) * *lg > max_product) {
    if (*lp < 0 || *lg < 0) return;
    const int m = std::max(w.probe.pairDistance[*lp], w.gallery.pairDistance[*lg]);
    if (m <= min_distance) return;
    while (*lp >= 0 && w.probe.pairDistance[*lp] >= m) --*lp;
    while (*lg >= 0 && w.gallery.pairDistance[*lg] >= m) --*lg;
  }
}

// What a gallery pair must share with a probe pair to vote with it: its
// relative direction and the turns of its two minutiae against its segment
// within the angle tolerance, and its segment turned by at most the segment
// tolerance. The two turns decide the rotation tests of the voting (the
// minutia rotation against the segment rotation) without its tables.
struct PairAngles {
  int relative, segment, startTurn, endTurn;
};

// One layout of a set's listed pairs: the whole list by length, or its
// sectors of start turn.
struct PairSource {
  const int16_t* relative;
  const int16_t* segment;
  const int16_t* startTurn;
  const int16_t* endTurn;
  const int32_t* code;
};

// Bit t of the result is set when gallery pair from + t (t < n,
// 1 <= n <= 16) agrees with the probe pair as above: relative direction and
// both turns within at, segment turn within rt.
uint32_t AgreeingPairs(const PairSource& g, int from, int n, const PairAngles& probe, int at,
                       int rt) {
#ifdef __SSE2__
  // Sixteen pairs in one step; the pair arrays are padded, so the step may
  // read past the window, and the bits beyond n are dropped.
  // A gap fails when it lies strictly between t and 360 - t, that is when
  // gap - (t + 1) is 0 .. 358 - 2t. Shifted down by 32768 (wrapping) those
  // are the only 16-bit values below 359 - 2t - 32768, so one signed compare
  // decides. Tolerances below 0 fail every gap, as -1 does; from 180 on
  // nothing fails, as at 180.
  auto bias = [](int t) {
    return _mm_set1_epi16(static_cast<int16_t>(-(std::clamp(t, -1, 180) + 1) - 32768));
  };
  auto limit = [](int t) {
    return _mm_set1_epi16(
        static_cast<int16_t>(std::max(359 - 2 * std::clamp(t, -1, 180), 0) - 32768));
  };
  const __m128i at_bias = bias(at), at_limit = limit(at);
  const __m128i rt_bias = bias(rt), rt_limit = limit(rt);
  struct Test {
    const int16_t* values;
    __m128i probe, shift, below;
  };
  const Test tests[4] = {
      {g.relative + from, _mm_set1_epi16(static_cast<int16_t>(probe.relative)), at_bias, at_limit},
      {g.segment + from, _mm_set1_epi16(static_cast<int16_t>(probe.segment)), rt_bias, rt_limit},
      {g.startTurn + from, _mm_set1_epi16(static_cast<int16_t>(probe.startTurn)), at_bias,
       at_limit},
      {g.endTurn + from, _mm_set1_epi16(static_cast<int16_t>(probe.endTurn)), at_bias, at_limit},
  };
  auto half = [&](int t) {
    __m128i fail = _mm_setzero_si128();
    for (const Test& test : tests) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(test.values + t));
      const __m128i gap = _mm_max_epi16(_mm_sub_epi16(v, test.probe), _mm_sub_epi16(test.probe, v));
      fail = _mm_or_si128(fail, _mm_cmpgt_epi16(test.below, _mm_add_epi16(gap, test.shift)));
    }
    return fail;
  };
  const uint32_t fail = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(half(0), half(8))));
  return ~fail & ((1u << n) - 1);
#else
  uint32_t bits = 0;
  for (int t = 0; t < n; ++t) {
    const int f = from + t;
    if (Within(g.relative[f], probe.relative, at) && Within(g.segment[f], probe.segment, rt) &&
        Within(g.startTurn[f], probe.startTurn, at) && Within(g.endTurn[f], probe.endTurn, at)) {
      bits |= 1u << t;
    }
  }
  return bits;
#endif
}

constexpr int kWindowChunk = 16;

int ClampDistance(int d) { return std::clamp(d, 0, kPairFirstSize - 1); }

// Every probe pair (i, k) votes with every gallery pair (j, l) of similar
// length, relative direction and segment turn whose minutiae are candidates
// of each other at that turn. The gallery window of a probe pair holds the
// pairs of distance d - dt to d + dt, read in the sectors of start turn
// around the probe pair's own; the trimmed end lg limits only where windows
// may start: once the window of a probe pair starts beyond the longest kept
// gallery pair, so do those of all longer probe pairs.

// Bit positions of each 4-bit value, lowest first, and their number.
struct NibbleBits {
  int32_t at[4];
  int32_t count;
};

constexpr std::array<NibbleBits, 16> BuildNibbleBits() {
  std::array<NibbleBits, 16> table{};
  for (int v = 0; v < 16; ++v) {
    for (int bit = 0; bit < 4; ++bit) {
      if (v & (1 << bit)) table[v].at[table[v].count++] = bit;
    }
  }
  return table;
}

constexpr std::array<NibbleBits, 16> kNibbleBits = BuildNibbleBits();

// The sectors a probe pair of start turn `turn` reads: those holding a turn
// within at of it. Returns how many, written to `sectors`.
int SectorsAround(int turn, int at, std::array<int, kTurnSectors>* sectors) {
  if (at < 0) return 0;
  if (2 * at + 1 >= 360 - kTurnSectorWidth) {
    for (int t = 0; t < kTurnSectors; ++t) (*sectors)[t] = t;
    return kTurnSectors;
  }
  // Sector numbers of the two ends of turn - at .. turn + at, counted on
  // from below 0 so the range runs upward; each taken modulo the sectors.
  const int low = (turn - at + 360) / kTurnSectorWidth;
  const int high = (turn + at + 360) / kTurnSectorWidth;
  int n = 0;
  for (int t = low; t <= high; ++t) (*sectors)[n++] = t % kTurnSectors;
  return n;
}

// Length windows of at most this many pairs are read whole from the list by
// length: splitting so few into sectors costs more in window bounds and part
// chunks than it saves in reads. (Small galleries, as most of an
// identification's, have only such windows.)
constexpr int kWholeWindowLimit = 4 * kWindowChunk;

void CastVotes(const MatcherSettings& settings, int dt, int at, int lp, int lg, MatchWorkspace* w) {
  const LocalStructure& P = w->probe;
  const LocalStructure& G = w->gallery;
  const int rt = settings.segmentRotationTolerance;
  const PairSource whole{G.pairRelative.data(), G.pairSegment.data(), G.pairStartTurn.data(),
                         G.pairEndTurn.data(), G.pairCode.data()};
  const PairSource by_sector{G.sectorRelative.data(), G.sectorSegment.data(),
                             G.sectorStartTurn.data(), G.sectorEndTurn.data(), G.sectorCode.data()};
  const int32_t* first = G.pairFirst.data();
  const int16_t* weight = w->weight.data();
  int32_t* votes = w->votes.data();
  const int stride = w->stride;
  // Longest gallery pair the trimming kept: a probe pair whose window starts
  // beyond it, and every longer one, finds no kept pair to start from.
  const int reach = G.pairDistance[lg];
  // The agreeing pairs (probe pair e, gallery pair code) of many windows are
  // listed first, four bits of a window's mask at a time through a table,
  // and voted on in one run. Walking each window's bits instead ends in a
  // branch on how many there are, which follows no pattern and was
  // mispredicted on nearly every window.
  // A batch is voted on between probe pairs only, so that a probe pair
  // found ambiguous can still take its entries back: the lists hold a full
  // batch and one probe pair's most entries on top.
  constexpr int kBatch = 512;
  constexpr int kListSize = kBatch + kMaxAgreeingPairs + kWindowChunk;
  int32_t listed_e[kListSize];
  int32_t listed_code[kListSize];
  int listed = 0;
  auto vote = [&] {
    for (int t = 0; t < listed; ++t) {
      const int e = listed_e[t], code = listed_code[t];
      const int i = P.pairCode[e] & 0xFFFF, k = P.pairCode[e] >> 16;
      const int j = code & 0xFFFF, l = code >> 16;
      const int ij = i * stride + j, kl = k * stride + l;
      // Decided without branches too, for the same reason. Whether both
      // minutia pairs turn as the segment does was decided by the turns.
      const int agree = (weight[ij] != 0) & (weight[kl] != 0);
      votes[ij] += agree;
      votes[kl] += agree;
    }
    listed = 0;
  };
  int e = 0;
  int agreeing = 0;
  PairAngles probe{};
  // Lists the pairs of source[start, end) that agree with probe pair e,
  // until the probe pair has proved ambiguous.
  auto read = [&](const PairSource& source, int start, int end) {
    for (int chunk = start; chunk < end && agreeing <= kMaxAgreeingPairs; chunk += kWindowChunk) {
      const uint32_t bits =
          AgreeingPairs(source, chunk, std::min(kWindowChunk, end - chunk), probe, at, rt);
      // Most chunks hold no agreeing pair at all, so this branch is taken
      // nearly always and predicted well.
      if (bits == 0) continue;
      for (int q = 0; q < kWindowChunk; q += 4) {
        const NibbleBits& nibble = kNibbleBits[(bits >> q) & 15];
        for (int b = 0; b < 4; ++b) {
          listed_e[listed + b] = e;
          listed_code[listed + b] = source.code[chunk + q + nibble.at[b]];
        }
        listed += nibble.count;
        agreeing += nibble.count;
      }
    }
  };
  std::array<int, kTurnSectors> sectors{};
  for (; e <= lp; ++e) {
    const int d = P.pairDistance[e];
    if (d - dt > reach) break;
    probe = PairAngles{P.pairRelative[e], P.pairSegment[e], P.pairStartTurn[e], P.pairEndTurn[e]};
    const int listed_before = listed;
    agreeing = 0;
    const int start = first[ClampDistance(d - dt)];
    const int end = first[ClampDistance(d + dt + 1)];
    if (end - start <= kWholeWindowLimit) {
      read(whole, start, end);
    } else {
      ListTurnSectors(&w->gallery);
      const int sector_count = SectorsAround(probe.startTurn, at, &sectors);
      for (int u = 0; u < sector_count; ++u) {
        const int32_t* row = G.sectorFirst.data() + sectors[u] * kPairFirstSize;
        read(by_sector, row[std::min(ClampDistance(d - dt), G.sectorReach)],
             row[std::min(ClampDistance(d + dt + 1), G.sectorReach)]);
      }
    }
    // An ambiguous probe pair names no place: it takes its entries back.
    if (agreeing > kMaxAgreeingPairs) listed = listed_before;
    if (listed >= kBatch) vote();
  }
  vote();
}

}  // namespace

int LimitVoteWork(const MatchWorkspace& w, int dt, int lp, int lg, int64_t budget) {
  const int32_t* first = w.gallery.pairFirst.data();
  int64_t work = 0;
  for (int e = 0; e <= lp; ++e) {
    const int d = w.probe.pairDistance[e];
    const int start = first[ClampDistance(d - dt)];
    if (start > lg) break;
    const int end = first[ClampDistance(d + dt + 1)];
    if (end > start) work += end - start;
    if (work > budget) return e - 1;
  }
  return lp;
}

int64_t VoteWorkBudget(const MatchWorkspace& w, int lp) {
  const int64_t product = static_cast<int64_t>(lp + 1) * w.gallery.pairCount;
  return std::max(kVoteWorkFloor, product / kVoteWorkShareDivisor);
}

namespace {

void BuildSeedList(MatchWorkspace* w) {
  const int np = w->probe.count, ng = w->gallery.count;
  for (int p = 0; p < np; ++p) {
    int best = 0, best_vote = -1;
    for (int g = 0; g < ng; ++g) {
      const int v = w->votes[w->Index(p, g)];
      if (v > best_vote) {
        best_vote = v;
        best = g;
      }
    }
    w->seeds[p] =
        SeedEntry{static_cast<uint8_t>(p), static_cast<uint8_t>(best), std::max(best_vote, 0)};
  }
  // Ties keep probe order; with the index as second key every order is
  // total, so the sort needs no buffer.
  std::sort(w->seeds.begin(), w->seeds.begin() + np, [](const SeedEntry& a, const SeedEntry& b) {
    return a.vote != b.vote ? a.vote > b.vote : a.probe < b.probe;
  });
}

void ClearSeedCandidates(MatchWorkspace* w) {
  const int np = w->probe.count;
  for (int k = 0; k < np; ++k) {
    for (int c = 0; c < w->seedCandidateCount[k]; ++c) {
      w->seedMark[w->Index(k, w->seedCandidates[w->Index(k, c)])] = 0;
    }
    w->seedCandidateCount[k] = 0;
  }
}

// Whether gallery minutia l is consistent with probe minutia k when a
// corresponds to a2 (k is not a and lies at least minPairDistance from it).
bool IsSeedCandidate(const MatcherSettings& s, int a, int a2, int k, int l, int dk,
                     const MatchWorkspace& w) {
  const LocalStructure& P = w.probe;
  const LocalStructure& G = w.gallery;
  const int dt = s.distanceTolerance, at = s.angleTolerance;
  const int dl = G.Distance(a2, l);
  if (dl < std::max(dk - dt, s.minPairDistance) || dl > dk + dt) return false;
  if (!Within(G.Relative(a2, l), P.Relative(a, k), at)) return false;
  const int m = TurnBetween(G.Segment(a2, l), P.Segment(a, k));
  if (!Within(m, 0, s.segmentRotationTolerance)) return false;
  if (!Within(w.rotation[w.Index(a, a2)], m, at)) return false;
  return Within(w.rotation[w.Index(k, l)], m, at);
}

// IsSeedCandidate after its distance window, as 0 or 1 without branches,
// for minutiae already known to lie in the window.
int SeedCandidateRest(const MatcherSettings& s, int a, int a2, int k, int l,
                      const MatchWorkspace& w) {
  const LocalStructure& P = w.probe;
  const LocalStructure& G = w.gallery;
  const int at = s.angleTolerance;
  const int m = TurnBetween(G.Segment(a2, l), P.Segment(a, k));
  return WithinNoBranch(G.Relative(a2, l), P.Relative(a, k), at) &
         WithinNoBranch(m, 0, s.segmentRotationTolerance) &
         WithinNoBranch(w.rotation[w.Index(a, a2)], m, at) &
         WithinNoBranch(w.rotation[w.Index(k, l)], m, at);
}

// Bit i is set when gallery minutia g + i (i < n <= 8) is a candidate of a
// probe minutia (its weight in `weight` is not 0) and lies lowest..highest
// from a' by `distance`. Reads eight entries of each; the tables are padded
// for it.
uint32_t CandidatesInRange(const int16_t* weight, const int16_t* distance, int n, int lowest,
                           int highest) {
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weight));
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(distance));
  const __m128i in_range =
      _mm_and_si128(_mm_cmpgt_epi16(d, _mm_set1_epi16(static_cast<int16_t>(lowest - 1))),
                    _mm_cmplt_epi16(d, _mm_set1_epi16(static_cast<int16_t>(highest + 1))));
  const __m128i fit = _mm_andnot_si128(_mm_cmpeq_epi16(w, zero), in_range);
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(fit, zero))) & ((1u << n) - 1);
#else
  uint32_t bits = 0;
  for (int i = 0; i < n; ++i) {
    if (weight[i] != 0 && distance[i] >= lowest && distance[i] <= highest) bits |= 1u << i;
  }
  return bits;
#endif
}

// Gallery minutiae consistent with probe minutia k when a corresponds to a'.
// The candidates of k are the gallery minutiae with a weight, in index
// order. Most fail the first test of IsSeedCandidate, the distance window,
// so that test and the weight go first, eight gallery minutiae at a time,
// and only the few that pass pay for the full test.
void FindSeedCandidates(const MatcherSettings& s, int a, int a2, MatchWorkspace* w) {
  const LocalStructure& P = w->probe;
  const int ng = w->gallery.count;
  const int16_t* gallery_distance = w->gallery.distance.data() + a2 * w->gallery.stride;
  // Minutiae in the distance window are listed (k, l) through the nibble
  // table and take the rest of the test in batches, as in the voting: the
  // number in each group of eight follows no pattern. The rest of the test
  // and the listing go without branches too; the slot after a list is
  // written either way (within the row, which has room for every gallery
  // minutia) and kept only when the minutia passes. Batches keep the order
  // of k and l, so each list stays in index order.
  constexpr int kBatch = 256;
  int32_t listed_k[kBatch + 8];
  int32_t listed_l[kBatch + 8];
  int listed = 0;
  auto test = [&] {
    for (int t = 0; t < listed; ++t) {
      const int k = listed_k[t], l = listed_l[t];
      const int pass = SeedCandidateRest(s, a, a2, k, l, *w);
      w->seedMark[w->Index(k, l)] |= static_cast<uint8_t>(pass);
      uint8_t& count = w->seedCandidateCount[k];
      w->seedCandidates[w->Index(k, count)] = static_cast<uint8_t>(l);
      count = static_cast<uint8_t>(count + pass);
    }
    listed = 0;
  };
  for (int k = 0; k < P.count; ++k) {
    const int dk = P.Distance(a, k);
    if (k == a || dk < s.minPairDistance) continue;
    const int lowest = std::max(dk - s.distanceTolerance, s.minPairDistance);
    const int highest = dk + s.distanceTolerance;
    const int16_t* weight = w->weight.data() + w->Index(k, 0);
    for (int g = 0; g < ng; g += 8) {
      const uint32_t bits =
          CandidatesInRange(weight + g, gallery_distance + g, std::min(8, ng - g), lowest, highest);
      for (int q = 0; q < 8; q += 4) {
        const NibbleBits& nibble = kNibbleBits[(bits >> q) & 15];
        for (int u = 0; u < 4; ++u) {
          listed_k[listed + u] = k;
          listed_l[listed + u] = g + q + nibble.at[u];
        }
        listed += nibble.count;
      }
      if (listed >= kBatch) test();
    }
  }
  test();
}

// Whether some secondary seed (b, b') passes the seed test with the primary
// (a, a'); when none does, the primary's candidate lists are never read and
// need not be built.
bool AnySecondaryFits(const MatcherSettings& s, int a, int a2, int secondaries,
                      const MatchWorkspace& w) {
  for (int si = 0; si < secondaries; ++si) {
    const int b = w.seeds[si].probe, b2 = w.seeds[si].gallery;
    const int db = w.probe.Distance(a, b);
    if (b == a || db < s.minSeedDistance || db < s.minPairDistance) continue;
    if (w.weight[w.Index(b, b2)] != 0 && IsSeedCandidate(s, a, a2, b, b2, db, w)) return true;
  }
  return false;
}

struct Alignment {
  int theta = 0, shift_x = 0, shift_y = 0;
};

// Probe minutiae (other than the seeds) that land on the gallery's
// foreground; keeps the positions of those with seed candidates.
int ProbeOverlap(const Alignment& al, const Rotation& r, int a, int b, MatchWorkspace* w) {
  const LocalStructure& P = w->probe;
  int overlap = 0;
  for (int k = 0; k < P.count; ++k) {
    w->positionKept[k] = 0;
    if (k == a || k == b) continue;
    const int x = r.X(P.x[k], P.y[k]) + al.shift_x;
    const int y = r.Y(P.x[k], P.y[k]) + al.shift_y;
    if (!InsideFrame(w->gallery, x, y)) continue;
    ++overlap;
    if (w->seedCandidateCount[k] > 0) {
      w->positionX[k] = static_cast<int16_t>(std::clamp(x, -32768, 32767));
      w->positionY[k] = static_cast<int16_t>(std::clamp(y, -32768, 32767));
      w->positionKept[k] = 1;
    }
  }
  return overlap;
}

// Gallery minutiae (other than the seeds) that land on the probe's
// foreground when taken back into the probe frame.
int GalleryOverlap(const Alignment& al, const Rotation& r, int a, int a2, int b, int b2,
                   MatchWorkspace* w) {
  const LocalStructure& G = w->gallery;
  int overlap = 0;
  for (int g = 0; g < G.count; ++g) {
    if (g == a2 || g == b2) continue;
    const int u = G.x[g] - al.shift_x, v = G.y[g] - al.shift_y;
    const bool inside = InsideFrame(w->probe, r.BackX(u, v), r.BackY(u, v));
    w->galleryMap[g] = inside ? -1 : -2;
    if (inside) ++overlap;
  }
  w->galleryMap[a2] = static_cast<int16_t>(a);
  w->galleryMap[b2] = static_cast<int16_t>(b);
  return overlap;
}

struct Pairing {
  int count = 0;
  int64_t weight = 0;
};

Pairing PairMinutiae(const MatcherSettings& s, int theta, MatchWorkspace* w) {
  const LocalStructure& G = w->gallery;
  const int radius = (s.distanceTolerance + 1) * (s.distanceTolerance + 1);
  Pairing pairing;
  for (int k = 0; k < w->probe.count; ++k) {
    if (!w->positionKept[k]) continue;
    int limit = radius, best = -1;
    for (int c = 0; c < w->seedCandidateCount[k]; ++c) {
      const int l = w->seedCandidates[w->Index(k, c)];
      if (w->galleryMap[l] != -1) continue;
      const int dx = w->positionX[k] - G.x[l], dy = w->positionY[k] - G.y[l];
      const int d2 = dx * dx + dy * dy;
      if (d2 > limit || !Within(w->rotation[w->Index(k, l)], theta, s.angleTolerance)) continue;
      best = l;
      limit = d2;
    }
    if (best < 0) continue;
    w->galleryMap[best] = static_cast<int16_t>(k);
    ++pairing.count;
    pairing.weight += w->weight[w->Index(k, best)];
  }
  return pairing;
}

void RecordPairing(const MatchWorkspace& w, MatchResult* result) {
  std::fill(result->pairing.begin(), result->pairing.end(), -1);
  for (int g = 0; g < w.gallery.count; ++g) {
    if (w.galleryMap[g] >= 0) result->pairing[w.galleryMap[g]] = g;
  }
}

// State of the best alignment found by the search.
struct SearchBest {
  int64_t q = 0;
  int count = 0;
  int overlap = 0;
  int seed_factor = 100;
  bool found = false;
};

// One secondary seed (b, b') tried with the primary seed (a, a'). Returns
// true when the search may end at once.
bool TrySecondarySeed(const MatcherSettings& s, int a, int a2, int b, int b2, int min_overlap,
                      int64_t early_exit, MatchWorkspace* w, MatchResult* result,
                      SearchBest* best) {
  const LocalStructure& P = w->probe;
  const LocalStructure& G = w->gallery;
  Alignment al;
  al.theta = Mod360(G.Segment(a2, b2) - P.Segment(a, b));
  int r = al.theta % 180 + P.ridge[b];
  if (r >= 180) r -= 180;
  const int ridge_gap = std::abs(r - G.ridge[b2]);
  if (ridge_gap >= 16 && ridge_gap <= 164) return false;
  const Rotation rot(al.theta);
  al.shift_x = G.x[a2] - rot.X(P.x[a], P.y[a]);
  al.shift_y = G.y[a2] - rot.Y(P.x[a], P.y[a]);
  const int o = ProbeOverlap(al, rot, a, b, w);
  if (o < min_overlap) return false;
  const int j = GalleryOverlap(al, rot, a, a2, b, b2, w);
  if (j < min_overlap) return false;
  const Pairing pairing = PairMinutiae(s, al.theta, w);
  if (pairing.count == 0) return false;
  const int t =
      TypeFactor(*w, a, a2, s.typeMismatchFactor) * TypeFactor(*w, b, b2, s.typeMismatchFactor);
  const int64_t v = pairing.weight * t / 100;
  const int overlap = pairing.count < 10 ? o + j - pairing.count : std::max(o, j);
  const int64_t q = SquareOverOverlap(v, overlap);
  if (q > best->q) {
    best->q = q;
    best->count = pairing.count;
    best->overlap = overlap;
    best->seed_factor = t;
    best->found = true;
    result->rotation = al.theta;
    result->shiftX = al.shift_x;
    result->shiftY = al.shift_y;
    result->seedA = a;
    result->seedB = b;
    RecordPairing(*w, result);
  }
  return best->q > early_exit;
}

int PrimarySeedCount(const MatchWorkspace& w) {
  const int np = w.probe.count;
  int c = std::max(1, w.seeds[0].vote / 2 - 1);
  if (c < 4 && w.probe.count > 24 && w.gallery.count > 24) c = 4;
  int n = 0;
  while (n < np && w.seeds[n].vote >= c) ++n;
  return n;
}

int SecondarySeedCount(const MatchWorkspace& w) {
  int n = 0;
  while (n < w.probe.count && w.seeds[n].vote > 2) ++n;
  return n;
}

int PairedNeighbours(const LocalStructure& s, int i, const std::vector<uint8_t>& paired) {
  int count = 0;
  for (int n = 0; n < s.neighbourCount[i]; ++n) count += paired[s.neighbours[i * s.stride + n]];
  return count;
}

}  // namespace

Rotation::Rotation(int degrees) {
  const int d = Mod360(degrees);
  c = CosTable()[d];
  s = SinTable()[d];
}

int64_t SquareOverOverlap(int64_t v, int64_t overlap) {
  if (overlap < 1) return v * v;
  if (v >= 32768) return v * (v / overlap);
  return v * v / overlap;
}

void ComputeCandidateWeights(const MatcherSettings& s, bool standard, MatchWorkspace* w) {
  const LocalStructure& P = w->probe;
  const LocalStructure& G = w->gallery;
  const int ng = G.count;
  const int sum = s.angleTolerance + s.segmentRotationTolerance;
  const int16_t* g_direction = G.direction.data();
  const uint8_t* g_type = G.type.data();
  const uint8_t* g_quality = G.quality.data();
  const uint8_t* ramp = w->qualityRamp.data();
  for (int p = 0; p < P.count; ++p) {
    int16_t* rotation = w->rotation.data() + w->Index(p, 0);
    int16_t* weight = w->weight.data() + w->Index(p, 0);
    uint8_t* candidates = w->candidates.data() + w->Index(p, 0);
    const int direction = P.direction[p], type = P.type[p], quality = P.quality[p];
    for (int g = 0; g < ng; ++g)
      rotation[g] = static_cast<int16_t>(TurnBetween(g_direction[g], direction));
    int count = 0;
    // Every gallery minutia is weighed and the weight dropped by a mask when
    // the turn is too large: which turns pass follows no pattern the branch
    // predictor could learn.
    for (int g = 0; g < ng; ++g) {
      const int r = rotation[g];
      const int close = -(static_cast<int>(r <= sum) | static_cast<int>(r >= 360 - sum));
      // 10 for the same type, else the mismatch weight (standard sets weigh
      // 50 times that, the others their quality ramp times that).
      const int type_factor =
          s.typeMismatchWeight + static_cast<int>(g_type[g] == type) * (10 - s.typeMismatchWeight);
      const int base = standard ? 50 : ramp[std::abs(g_quality[g] - quality)];
      const int value = (base * type_factor) & close;
      weight[g] = static_cast<int16_t>(value);
      candidates[count] = static_cast<uint8_t>(g);
      count += value != 0;
    }
    w->candidateCount[p] = static_cast<uint8_t>(count);
  }
}

void VoteAndSeed(const MatcherSettings& settings, const MatchLimits* limits, MatchWorkspace* w) {
  const int np = w->probe.count, ng = w->gallery.count;
  for (int p = 0; p < np; ++p) {
    std::fill_n(w->votes.begin() + w->Index(p, 0), ng, 0);
  }
  int lp = w->probe.pairCount - 1, lg = w->gallery.pairCount - 1;
  const int dt = limits ? limits->distanceTolerance : settings.distanceTolerance;
  const int at = limits ? limits->angleTolerance : settings.angleTolerance;
  if (limits == nullptr) {
    TrimPairLists(*w, kDefaultMaxPairProduct, kDefaultMinTrimDistance, &lp, &lg);
  } else if (limits->trimPairs == 1) {
    TrimPairLists(*w, limits->maxPairProduct, limits->minTrimDistance, &lp, &lg);
  }
  lp = LimitVoteWork(*w, dt, lp, lg, VoteWorkBudget(*w, lp));
  if (lp >= 0 && lg >= 0) CastVotes(settings, dt, at, lp, lg, w);
  BuildSeedList(w);
}

void SearchAlignment(const MatcherSettings& s, MatchWorkspace* w, MatchResult* result) {
  const int np = w->probe.count, ng = w->gallery.count;
  const int n0 = Normaliser(*w);
  const int min_overlap = std::max(
      4, std::min((np * s.minOverlapPercent + 99) / 100, (ng * s.minOverlapPercent + 99) / 100));
  const int primaries = PrimarySeedCount(*w);
  const int secondaries = SecondarySeedCount(*w);
  const int64_t early_exit = static_cast<int64_t>(n0) * kEarlyExitPerNormaliser;
  SearchBest best;
  bool done = false;
  int tries = 0;
  int64_t work = 0;
  const int64_t search_budget =
      std::max(kSearchWorkFloor, kSearchWorkPerMinutiaPair * w->probe.listedCount *
                                     static_cast<int64_t>(w->gallery.listedCount));
  for (int pi = 0; pi < primaries && !done; ++pi) {
    const SeedEntry primary = w->seeds[pi];
    if (primary.vote <= best.count) continue;
    const int a = primary.probe, a2 = primary.gallery;
    if (!AnySecondaryFits(s, a, a2, secondaries, *w)) continue;
    ClearSeedCandidates(w);
    FindSeedCandidates(s, a, a2, w);
    work += static_cast<int64_t>(np) * ng;
    // What one try of this primary walks: both minutia lists and every
    // candidate list.
    int64_t try_work = np + ng;
    for (int k = 0; k < np; ++k) try_work += w->seedCandidateCount[k];
    for (int si = 0; si < secondaries && !done; ++si) {
      const int b = w->seeds[si].probe, b2 = w->seeds[si].gallery;
      if (!w->seedMark[w->Index(b, b2)] || w->probe.Distance(a, b) < s.minSeedDistance) continue;
      work += try_work;
      done = TrySecondarySeed(s, a, a2, b, b2, min_overlap, early_exit, w, result, &best) ||
             ++tries >= kMaxSeedTries || work > search_budget;
    }
    done = done || work > search_budget;
  }
  ClearSeedCandidates(w);
  result->overlap = best.found ? best.overlap : 0;
  if (!best.found) return;
  const int64_t raw = ScorePairing(*w, *result, best.seed_factor, best.overlap, false);
  result->score = static_cast<int32_t>(std::min<int64_t>(raw / n0 / 100, INT32_MAX));
}

namespace {

struct RefineBest {
  int64_t q = 0;
  int seed_factor = 100;
  bool found = false;
};

// Realigns on the paired minutiae i -> gi and k -> gk and counts the other
// pairs of the first result that the new alignment confirms.
void TryRefinementPair(const MatcherSettings& s, const MatchResult& first,
                       const std::vector<int>& paired, int i, int k, const MatchWorkspace& w,
                       std::vector<int32_t>* confirmed, RefineBest* best, MatchResult* second) {
  const LocalStructure& P = w.probe;
  const LocalStructure& G = w.gallery;
  const int gi = first.pairing[i], gk = first.pairing[k];
  const int theta = Mod360(G.Segment(gi, gk) - P.Segment(i, k));
  const Rotation rot(theta);
  const int shift_x = G.x[gi] - rot.X(P.x[i], P.y[i]);
  const int shift_y = G.y[gi] - rot.Y(P.x[i], P.y[i]);
  const int radius = (s.distanceTolerance + 1) * (s.distanceTolerance + 1);
  auto gap = [](int a, int b) {
    const int d = std::abs(a - b);
    return d > 180 ? 360 - d : d;
  };
  int count = 0;
  int64_t weight = 0;
  std::fill(confirmed->begin(), confirmed->end(), -1);
  for (int m : paired) {
    if (m == i || m == k) continue;
    const int gm = first.pairing[m];
    const int dx = rot.X(P.x[m], P.y[m]) + shift_x - G.x[gm];
    const int dy = rot.Y(P.x[m], P.y[m]) + shift_y - G.y[gm];
    if (dx * dx + dy * dy > radius) continue;
    if (gap(w.rotation[w.Index(m, gm)], theta) > s.angleTolerance) continue;
    if (gap(P.Relative(i, m), G.Relative(gi, gm)) > s.angleTolerance) continue;
    (*confirmed)[m] = gm;
    weight += w.weight[w.Index(m, gm)];
    ++count;
  }
  if (count == 0) return;
  const int t =
      TypeFactor(w, i, gi, s.typeMismatchFactor) * TypeFactor(w, k, gk, s.typeMismatchFactor);
  const int64_t q = SquareOverOverlap(weight * t / 100, first.overlap);
  if (q <= best->q) return;
  best->q = q;
  best->seed_factor = t;
  best->found = true;
  second->rotation = theta;
  second->shiftX = shift_x;
  second->shiftY = shift_y;
  second->seedA = i;
  second->seedB = k;
  std::copy(confirmed->begin(), confirmed->end(), second->pairing.begin());
  second->pairing[i] = gi;
  second->pairing[k] = gk;
}

}  // namespace

void RefineAlignment(const MatcherSettings& s, const MatchResult& first, MatchWorkspace* w,
                     MatchResult* second) {
  *second = MatchResult{};
  std::fill(second->pairing.begin(), second->pairing.end(), -1);
  second->overlap = first.overlap;
  std::vector<int> paired;
  for (int k = 0; k < w->probe.count; ++k) {
    if (first.pairing[k] >= 0) paired.push_back(k);
  }
  std::vector<int32_t> confirmed(kMaxMatchMinutiae, -1);
  RefineBest best;
  // Each try walks every paired minutia; the tries stop once they have
  // walked the budget.
  const int64_t walk = static_cast<int64_t>(paired.size());
  int64_t walked = 0;
  for (size_t a = 0; a < paired.size() && walked <= kMaxRefinementWork; ++a) {
    for (size_t b = 0; b < paired.size() && walked <= kMaxRefinementWork; ++b) {
      if (a == b) continue;
      TryRefinementPair(s, first, paired, paired[a], paired[b], *w, &confirmed, &best, second);
      walked += walk;
    }
  }
  if (!best.found) return;
  const int64_t raw = ScorePairing(*w, *second, best.seed_factor, first.overlap, true);
  second->score = static_cast<int32_t>(std::min<int64_t>(raw / Normaliser(*w) / 100, INT32_MAX));
}

int ApplyBlockDirectionFactor(MatchWorkspace* w, const MatchResult& result, int score) {
  ListForegroundBlocks(&w->probe);
  ListForegroundBlocks(&w->gallery);
  const LocalStructure& P = w->probe;
  const LocalStructure& G = w->gallery;
  const Rotation rot(result.rotation);
  const int half_turn = Mod360(result.rotation) % 180;
  const int probe_blocks = static_cast<int>(P.blockValue.size());
  int compared = 0, agree = 0;
  for (int b = 0; b < probe_blocks; ++b) {
    const int cx = P.blockCentreX[b], cy = P.blockCentreY[b];
    const int gc = (rot.X(cx, cy) + result.shiftX) / 16;
    const int gr = (rot.Y(cx, cy) + result.shiftY) / 16;
    if (gc < 1 || gr < 1 || gc >= G.blockWidth || gr >= G.blockHeight) continue;
    const int wv = G.blockDirection[gr][gc];
    if (wv == kNoBlock) continue;
    ++compared;
    int turned = P.blockValue[b] + half_turn;
    if (turned >= 180) turned -= 180;
    int e = std::abs(turned - wv);
    if (e > 90) e = 180 - e;
    if (e <= 30) ++agree;
  }
  if (compared == 0) return 0;
  const int gallery_blocks = static_cast<int>(G.blockValue.size());
  int64_t s = score;
  s = ((s * agree) / compared * agree) / compared;
  const int t = compared * 100 / std::max(gallery_blocks, probe_blocks);
  s = (s * (t < 50 ? 2 * t : 100) + 50) / 100;
  return static_cast<int>(s);
}

int64_t ScorePairing(const MatchWorkspace& w, const MatchResult& result, int seedFactor,
                     int overlap, bool refinement) {
  const LocalStructure& P = w.probe;
  const LocalStructure& G = w.gallery;
  std::vector<uint8_t> probe_paired(P.count, 0), gallery_paired(G.count, 0);
  for (int k = 0; k < P.count; ++k) {
    if (result.pairing[k] < 0) continue;
    probe_paired[k] = 1;
    gallery_paired[result.pairing[k]] = 1;
  }
  int64_t m = 0;
  for (int k = 0; k < P.count; ++k) {
    const int g = result.pairing[k];
    if (g < 0 || k == result.seedA || k == result.seedB) continue;
    const int fp = 1 + PairedNeighbours(P, k, probe_paired);
    const int fg = 1 + PairedNeighbours(G, g, gallery_paired);
    const int np = P.neighbourCount[k] + 1, ng = G.neighbourCount[g] + 1;
    int factor;
    if (refinement) {
      factor = std::clamp(ng < np ? fp * 2048 / np : fg * 2048 / ng, 800, 1024);
    } else {
      factor = std::clamp((fp + fg) * 2048 / (np + ng), 800, 1200);
    }
    m += (w.weight[w.Index(k, g)] * factor + 512) >> 10;
  }
  m = m * seedFactor / 100;
  return SquareOverOverlap(m, overlap);
}

}  // namespace engine::internal

// Working memory of the matching core: per-set pair tables (LocalStructure)
// and the probe x gallery tables of one match (MatchWorkspace).
//
// One workspace serves one match at a time; concurrent matches need their
// own. The probe structure survives between matches so that a caller
// comparing one probe with many gallery sets builds it once.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/minutia_set.h"
#include "engine/match/match_types.h"

namespace engine {

// Pair tables of one set: n = min(count, capacity) minutiae take part.
inline constexpr int kPairFirstSize = 1025;
// Sectors of the first minutia's turn (pairStartTurn) the voting copies of
// the pair list are split into, each kTurnSectorWidth degrees wide.
inline constexpr int kTurnSectors = 8;
inline constexpr int kTurnSectorWidth = 360 / kTurnSectors;

struct LocalStructure {
  int32_t capacity = 0;
  int32_t count = 0;
  int32_t stride = 0;  // row stride of the n x n tables: n, so they stay compact
  int32_t blockWidth = 0;
  int32_t blockHeight = 0;
  int32_t pairCount = 0;
  // Minutiae whose pairs are listed: all of them, but only the first few of
  // minutiae stacked at one place (see BuildLocalStructure).
  int32_t listedCount = 0;
  std::vector<int16_t> x, y;          // coordinates as matched (limited to 0..1023)
  std::vector<uint8_t> type;          // minutia types
  std::vector<uint8_t> quality;       // minutia qualities
  std::vector<int16_t> distance;      // [i * stride + j]
  std::vector<int16_t> segment;       // direction of the segment i -> j, 0..359
  std::vector<int16_t> relative;      // (direction j - direction i) mod 360
  std::vector<int16_t> direction;     // (360 - angle) mod 360
  std::vector<uint8_t> ridge;         // ridge direction at the minutia, degrees, or 255
  BlockMap blockDirection{};          // degrees 0..178, or 255 (181 frame blocks of standard sets)
  std::vector<int32_t> pairDistance;  // sorted pair list, closed by 30000
  std::vector<int32_t> pairCode;      // j * 65536 + i, i < j
  // Relative direction and segment direction of each listed pair, beside
  // the sorted list so the voting stage reads them in sequence.
  std::vector<int16_t> pairRelative;
  std::vector<int16_t> pairSegment;
  // Direction of the pair's first and second minutia (i and j) less the
  // segment direction, 0..359. Turning both sets changes neither, so a
  // probe pair and a gallery pair can agree on an alignment only where
  // these agree within the angle tolerance: the voting sorts out the pairs
  // that cannot before it looks up any minutia table.
  std::vector<int16_t> pairStartTurn;
  std::vector<int16_t> pairEndTurn;
  // pairFirst[d]: index of the first listed pair of distance d or more
  // (kPairFirstSize entries, the last one pairCount), so the voting stage
  // finds its distance window without scanning.
  std::vector<int32_t> pairFirst;
  // The listed pairs again, sector by sector of their start turn and by
  // distance within a sector, for the gallery side of the voting: a probe
  // pair can agree only with gallery pairs whose start turn lies within the
  // angle tolerance of its own, so it reads only the one or two sectors
  // around it. sectorFirst[s * kPairFirstSize + d]: index of the first pair
  // of sector s of distance d or more (kPairFirstSize entries per sector). Listed on first use
  // (ListTurnSectors): the windows of small sets are read whole, and most gallery sets of an
  // identification are small.
  bool sectorsListed = false;
  // Rows of sectorFirst are filled up to this distance (the longest pair's
  // plus one), which stands for every longer one.
  int32_t sectorReach = 0;
  std::vector<int32_t> sectorFirst;
  std::vector<int32_t> sectorCode;
  std::vector<int16_t> sectorRelative;
  std::vector<int16_t> sectorSegment;
  std::vector<int16_t> sectorStartTurn;
  std::vector<int16_t> sectorEndTurn;
  // Foreground blocks (direction not 255) of the frame, row by row: their
  // centres and directions, so the block comparison skips the background.
  // Listed on first use (ListForegroundBlocks): most quick-stage matches
  // never compare blocks.
  bool blocksListed = false;
  std::vector<int16_t> blockCentreX, blockCentreY;
  std::vector<uint8_t> blockValue;
  std::vector<uint8_t> neighbours;  // [i * stride + k]
  std::vector<int16_t> neighbourCount;

  int16_t Distance(int i, int j) const { return distance[i * stride + j]; }
  int16_t Segment(int i, int j) const { return segment[i * stride + j]; }
  int16_t Relative(int i, int j) const { return relative[i * stride + j]; }
};

struct SeedEntry {
  uint8_t probe = 0;
  uint8_t gallery = 0;
  int32_t vote = 0;
};

struct MatchWorkspace {
  int32_t probeCapacity = 0;
  int32_t probeBlockWidth = 0;
  int32_t probeBlockHeight = 0;
  int32_t galleryCapacity = 0;
  int32_t galleryBlockWidth = 0;
  int32_t galleryBlockHeight = 0;
  LocalStructure probe;
  LocalStructure gallery;
  // Probe x gallery tables, [p * stride + g]; the stride is the gallery's
  // count during a match, which keeps the used part of the tables compact.
  int32_t stride = 0;
  std::vector<int16_t> weight;
  std::vector<int16_t> rotation;
  std::vector<int32_t> votes;
  std::vector<uint8_t> candidates;  // gallery candidates of each probe minutia
  std::vector<uint8_t> candidateCount;
  std::vector<uint8_t> seedMark;
  std::vector<uint8_t> seedCandidates;
  std::vector<uint8_t> seedCandidateCount;
  std::vector<SeedEntry> seeds;
  std::vector<uint8_t> qualityRamp;  // 256 entries
  std::vector<int32_t> distanceHistogram;
  std::vector<int32_t> positionX, positionY;
  std::vector<uint8_t> positionKept;
  std::vector<int16_t> galleryMap;  // gallery -> paired probe, -1 free, -2 outside

  int Index(int p, int g) const { return p * stride + g; }
};

// Allocates every table zero-filled for up to probeCapacity and
// galleryCapacity minutiae (each limited to 1..250) and fills the quality
// ramp from the settings.
void CreateMatchWorkspace(int probeCapacity, int probeBlockWidth, int probeBlockHeight,
                          int galleryCapacity, int galleryBlockWidth, int galleryBlockHeight,
                          const MatcherSettings& settings, MatchWorkspace* workspace);

void FreeMatchWorkspace(MatchWorkspace* workspace);

// Pair tables of a set read from a compact template or extracted (block map,
// qualities) or of a set read from a standard record (frame from the
// minutiae). Block values 0..126 are ridge directions; 127 and every value
// above it, 128..254 included, read as "no direction".
void BuildLocalStructure(const MinutiaSet& set, const MatcherSettings& settings, bool standard,
                         std::vector<int32_t>* histogram, LocalStructure* structure);

// Lists the structure's pairs by sector of start turn unless they are
// listed already.
void ListTurnSectors(LocalStructure* structure);

// Lists the structure's foreground blocks unless they are listed already.
void ListForegroundBlocks(LocalStructure* structure);

}  // namespace engine

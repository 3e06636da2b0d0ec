/*
 * Translates logical codes into request bytes through one table of ranges per model. A lookup
 * takes the first range holding the code and counts up from that range's first byte; a code in no
 * range gives 0. The base map skips the tables and passes the code through, cut to 8 bits.
 */
#include "diag/quillon/quillon_requests.h"

#include <span>

namespace diag::quillon {
namespace {

// Logical codes first..last map to first_code, counting up by `step` (0: all
// of them to the same byte).
struct Range {
  int first;
  int last;
  uint8_t first_code;
  int step = 1;
};

// Step 0 sends both 15 and 16 as 0xD1; with the default step, 16 would become 0xD2, the byte of
// 17.
constexpr Range kDkR400Map[] = {
    {0, 14, 0xC1},  {15, 16, 0xD1, 0}, {17, 17, 0xD2},
    {18, 18, 0xD3}, {19, 19, 0xD4},    {20, 20, 0xD5},
};

constexpr Range kDkR410Map[] = {
    {1, 8, 0xC2}, {11, 12, 0xCC}, {16, 18, 0xD1}, {20, 24, 0xD5}, {25, 25, 0xDB},
};

constexpr Range kDkR550Map[] = {
    {6, 8, 0xD9},   {20, 20, 0xD8}, {21, 22, 0xD6}, {23, 23, 0xDD}, {26, 26, 0xC7},
    {27, 27, 0xCB}, {28, 29, 0xDE}, {30, 36, 0xC0}, {38, 41, 0xD0}, {44, 46, 0xE0},
    {51, 51, 0xEF}, {52, 52, 0xC9}, {61, 61, 0xCA},
};

// Codes 49 and 50 need separate entries because their bytes descend, 0xE6 then 0xE5. Different
// codes may share a byte: 48 and 54 both give 0xE4.
constexpr Range kDkR600Map[] = {
    {6, 8, 0xD9},   {20, 20, 0xD8}, {23, 24, 0xD6}, {30, 37, 0xC0}, {38, 43, 0xD0},
    {44, 48, 0xE0}, {49, 49, 0xE6}, {50, 50, 0xE5}, {51, 51, 0xEF}, {52, 52, 0xC9},
    {53, 53, 0xE3}, {54, 54, 0xE4}, {55, 59, 0xE8}, {60, 60, 0xEE}, {61, 61, 0xCA},
};

uint8_t Lookup(std::span<const Range> map, int logical) {
  for (const Range& r : map) {
    if (logical >= r.first && logical <= r.last) {
      return static_cast<uint8_t>(r.first_code + r.step * (logical - r.first));
    }
  }
  return 0;
}

}  // namespace

uint8_t RequestCodeOf(RequestMap map, int logical) {
  switch (map) {
    case RequestMap::kBase:
      return static_cast<uint8_t>(logical);
    case RequestMap::kDkR400:
      return Lookup(kDkR400Map, logical);
    case RequestMap::kDkR410:
      return Lookup(kDkR410Map, logical);
    case RequestMap::kDkR550:
      return Lookup(kDkR550Map, logical);
    case RequestMap::kDkR600:
      return Lookup(kDkR600Map, logical);
  }
  return 0;
}

}  // namespace diag::quillon

// Integer lookups shared by extraction and matching: an exact integer square
// root, two arctangents in whole degrees and fixed sine and cosine tables.
// They run in the innermost loops, so they avoid floating point: table
// lookups with at most one integer division.
//
// The tables are built once on first use and never change afterwards, so
// every function here is safe to call from any thread.
#pragma once

#include <array>
#include <cstdint>

namespace engine {

struct LookupTables {
  // round(atan2(e, i)) in degrees at [e][i]; [0][0] is 90.
  std::array<std::array<uint8_t, 50>, 50> arctangentGrid;
  // round(atan(k / 1024)) in degrees, 0..45.
  std::array<uint8_t, 1025> arctangentRatio;
  // floor(sqrt(n)).
  std::array<uint8_t, 4096> squareRoots;
  // k * k.
  std::array<int32_t, 1025> squares;
  // (int)(1024 * cos k + 0.5) and (int)(1024 * sin k + 0.5), truncating
  // toward zero, for k in degrees.
  std::array<int16_t, 360> cosTable;
  std::array<int16_t, 360> sinTable;
  // 100 * sin k and 100 * cos k rounded to nearest.
  std::array<int8_t, 360> sinTable100;
  std::array<int8_t, 360> cosTable100;
};

const LookupTables& Tables();

inline const std::array<int16_t, 360>& CosTable() { return Tables().cosTable; }
inline const std::array<int16_t, 360>& SinTable() { return Tables().sinTable; }
inline const std::array<int8_t, 360>& SinTable100() { return Tables().sinTable100; }
inline const std::array<int8_t, 360>& CosTable100() { return Tables().cosTable100; }

// floor(sqrt(n)) for 0 <= n < 2^20; larger arguments are answered exactly by
// a slower path, negative ones give 0.
int IntSqrt(int n);

// Direction from (x1, y1) toward (x0, y0) in degrees 0..359, counted
// counterclockwise as seen on the image (0 along +x, 90 toward -y). Two
// equal points give 270.
int PointAngle(int x0, int y0, int x1, int y1);

// Angle of the vector (a, b) placed in its quadrant as atan2(b, a), degrees
// 0..360 (360 can occur for a tiny negative b); 0 for the null vector.
int VectorAngle(int a, int b);

}  // namespace engine

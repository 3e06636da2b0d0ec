/*
 * Judges two status rises after dividing them by a mass-dependent factor, so heavier contact must
 * raise them more.
 */
#include "sensor/type3/pressure_check.h"

namespace sensor::type3 {

int Ramp(int a, int b, int c, int d, int e) {
  if (e < c) return a;
  if (e >= d) return b;
  return a + ((2 * (b - a) * (e - c) + (d - c)) * 128 / (d - c)) / 256;
}

int PressureCheck(int dy, int dx, int mass, int low, int high) {
  // The factor stays within 295..350, never zero; mass 570 gives Ramp 285 and 323.
  const int f = Ramp(295, 350, 220, 350, mass / 2);
  const long long a = static_cast<long long>(dy) * 128 / f;
  const long long b = static_cast<long long>(dx) * 128 / f;
  if (a + b < low) return -1;
  if (a + b > high || a > low || b > low) return 1;
  return 0;
}

}  // namespace sensor::type3

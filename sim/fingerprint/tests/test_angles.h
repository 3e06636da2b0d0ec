// Angle constants the generator tests share.
#pragma once

#include <numbers>

namespace sim::fingerprint::test_angles {

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kDegree = std::numbers::pi / 180;

}  // namespace sim::fingerprint::test_angles

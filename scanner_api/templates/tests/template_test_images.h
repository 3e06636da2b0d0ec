// Images and minutia sets for the template tests: the fingerprint fixture
// placed in a scanner-sized frame, and synthetic sets of a chosen size.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/minutia_set.h"

namespace scanner_api::testing {

struct TestImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// The 257 x 363 fingerprint fixture, its top-left corner at (left, top) of a
// white width x height frame (parts outside the frame are cut).
TestImage FixtureInFrame(int width, int height, int left, int top);

// The fixture turned by 90 degrees: a print that matches no other.
TestImage TurnedFixture();

// `count` well-spread minutiae in a width x height image, with a full block
// map.
std::unique_ptr<engine::MinutiaSet> SpreadMinutiae(int count, int width, int height);

}  // namespace scanner_api::testing

// Thinning of a binary ridge image (0 ridge, 255 background) to one-pixel
// lines: hole filling, two-sub-pass deletion by neighbour code, and a final
// touch that closes single-pixel gaps and removes side bumps.
#pragma once

#include <array>
#include <cstdint>

namespace engine {

// Neighbour codes (see NeighbourCode) whose ridge pixel the first and the
// second sub-pass remove: the Zhang-Suen conditions plus staircase corners.
const std::array<bool, 256>& FirstSubPassDeletions();
const std::array<bool, 256>& SecondSubPassDeletions();

// Thins in place (rows and columns 1..size-2 only); returns the number of
// iterations, the last one being the one that removed nothing.
int ThinImage(int width, int height, uint8_t** image);

}  // namespace engine

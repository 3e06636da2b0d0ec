// FrameDigest: a 64-bit digest of a frame's pixels, with which a model tells
// a frozen sensor (a hung chip whose readout still runs, sending the very
// same frame again) from a live one. A live sensor's noise changes some of
// its pixels in every frame, even under a finger at rest: equal digests of
// two frames in a row mean a frozen sensor, and an exact test never takes a
// resting finger for one (two different frames share a digest with a chance
// of 2^-64). Fast enough to run on every frame of a stream; not a
// cryptographic digest (the hand-out memory keeps SHA-256 for that).
#pragma once

#include <cstdint>
#include <span>

namespace sensor {

[[nodiscard]] uint64_t FrameDigest(std::span<const uint8_t> pixels);

}  // namespace sensor

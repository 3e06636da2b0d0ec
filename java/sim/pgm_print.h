// A finger for the virtual scanners from a gray image file (binary PGM, as
// fpgen writes them): the image with the area the skin touched, which the
// file does not hold and is taken to be everything near a ridge.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "sim/fingerprint/impression.h"

namespace kit_jni {

// Larger images are refused: no scanner's output image comes near them.
inline constexpr int kMaxPrintSide = 2048;
// The longest print file read: the largest print's pixels and a header with
// room for comments. Longer files, and whatever is no regular file (a device,
// a pipe), are refused unread.
inline constexpr size_t kMaxPrintFileBytes = size_t{kMaxPrintSide} * kMaxPrintSide + 65536;
// Pixels darker than this are ridges.
inline constexpr int kRidgeLevel = 200;
// The touching skin reaches this far (pixels) from a ridge: over a valley,
// not over the paper around the finger.
inline constexpr int kContactReach = 6;

// Empty when the file cannot be read, is no regular file of at most
// kMaxPrintFileBytes, is no 8-bit binary PGM, or is larger than kMaxPrintSide
// either way.
std::optional<sim::fingerprint::Impression> PrintFromPgmFile(const std::string& path);

// The contact area of a print image: 1 within kContactReach of a ridge.
sim::fingerprint::Grid<uint8_t> ContactOf(const sim::fingerprint::GrayImage& image);

}  // namespace kit_jni

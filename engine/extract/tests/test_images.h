// Small synthetic images for the extraction tests: owned row images filled
// from a function, ridge gratings, skeleton drawings from text, and the
// fingerprint fixture.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/row_image.h"

namespace engine::testing {

// Image whose pixel (x, y) is f(x, y).
RowImage MakeImage(int width, int height, const std::function<int(int, int)>& f);

// Sinusoidal ridges (period in pixels) running along `degrees` measured from
// +x toward +y (image coordinates), grey 128 +- amplitude.
RowImage Grating(int width, int height, double degrees, double period, int amplitude = 100);

// Binary image from rows of text: '#' ridge (0), anything else background
// (255). All rows must have the same length.
RowImage FromText(const std::vector<std::string>& rows);

// Binary image of the given size, all background.
RowImage Blank(int width, int height, uint8_t value = 255);

// Direction image filled with one code.
RowImage Directions(int width, int height, uint8_t code);

// The NIST fingerprint crop (257 x 363, 500 dpi) copied into the tests.
RowImage FingerprintFixture();

}  // namespace engine::testing

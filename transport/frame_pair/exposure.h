// Exposure control of the frame-pair transports: the dark-pixel count of a
// frame, the exposure step once a finger is confirmed (one formula set per
// model) and the alternation between a short and a long exposure while a
// finger is not yet confirmed.
//
// All arithmetic runs in 64 bits: an erased EEPROM gives a reference
// exposure of 65535, for which the products overflow 32 bits.
//
// Pure functions; safe on any thread.
#pragma once

#include <cstdint>

namespace transport::frame_pair {

enum class ExposureModel { kType5, kType7 };

// Pixels of value 0 or 1 on every 4th column of every 4th row.
[[nodiscard]] int CountDarkPixels(const uint8_t* frame, int stride, int rows);

// The dark counts of the new A frame (d1) and the previous pair's N and A
// frames, and the loop state the step reads.
struct ExposureInputs {
  int d1 = 0, d2 = 0, d3 = 0;
  int reference = 0;    // r
  int working = 0;      // w
  int previous = 0;     // p
  int count = 0;        // k, the detection count
  int first_count = 0;  // k0 = count threshold + 1
};

struct ExposureResult {
  int working = 0;
  bool high = false;  // the sensor flag for a long exposure (w > 900)
};

ExposureResult ExposureStep(ExposureModel model, const ExposureInputs& in);

// Counts the dark pixels of the three frames and runs the step.
ExposureResult ComputeExposure(ExposureModel model, const uint8_t* new_a, const uint8_t* prev_n,
                               const uint8_t* prev_a, int stride, int rows, int reference,
                               int working, int previous, int count, int first_count);

// Working exposure while unconfirmed: short on even latest indices, long on
// odd ones.
[[nodiscard]] int AlternatingExposure(ExposureModel model, int reference, int latest_index);

}  // namespace transport::frame_pair

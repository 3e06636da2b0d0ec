// The calibration the type-7 model reads from its device's EEPROM at opening: the sensor window's
// origin, the transport's reference exposure, and the offsets and scales of the geometric
// correction. Each value comes from its own block (16-bit big-endian fields); a block whose first
// four bytes are all 0xFF is blank and gives the factory values instead.
//
// A block that could not be read is all zero. For the scales that would mean a scale of 0, which
// collapses the correction to one raw pixel and gives a constant image: a failed read and a zero
// scale are taken as blank as well.
#pragma once

#include <cstdint>

namespace sensor::type7 {

// EEPROM addresses and block lengths, in the order the model reads them.
inline constexpr int kEepromIdentityAddress = 4;  // read, not used
inline constexpr int kEepromIdentityBytes = 4;
inline constexpr int kEepromOriginAddress = 48;
inline constexpr int kEepromOriginBytes = 32;
inline constexpr int kEepromExposureAddress = 52;
inline constexpr int kEepromOffsetsAddress = 160;
inline constexpr int kEepromScalesAddress = 96;
inline constexpr int kEepromWordBlockBytes = 4;

struct WindowOrigin {
  int x = 150;
  int y = 150;
  bool operator==(const WindowOrigin&) const = default;
};
struct ImageOffsets {
  int x = 0;
  int y = 13;
  bool operator==(const ImageOffsets&) const = default;
};
struct ImageScales {
  int x = 312;
  int y = 312;
  bool operator==(const ImageScales&) const = default;
};
inline constexpr int kBlankReferenceExposure = 380;
// Bounds of values a device can have written; beyond them a block is not the device's (a device
// that answered nonsense) and would leave every later capture without a finger:
// - a reference exposure above the top of the transport's exposure steering is cut to that top;
inline constexpr int kMaxReferenceExposure = 1000;
// - offsets beyond about half the raw frame's height move the image off the sensor;
inline constexpr int kMaxImageOffset = 200;
// - scales below half or above twice the factory value map the image off the sensor or onto a
//   few raw pixels.
inline constexpr int kMinImageScale = 156;
inline constexpr int kMaxImageScale = 624;
// The stored exposure is the reference less this.
inline constexpr int kExposureBase = 100;

// Whether a block's first four bytes are all 0xFF.
bool IsBlankBlock(const uint8_t* block);

// Each takes the block as read (zero-filled before the read).
WindowOrigin ParseWindowOrigin(const uint8_t* block);
int ParseReferenceExposure(const uint8_t* block);
ImageOffsets ParseImageOffsets(const uint8_t* block);
// Offsets or scales out of their bounds give the blank values.
// `read_ok` false (the read failed) gives the blank scales, as does a zero in either scale.
ImageScales ParseImageScales(const uint8_t* block, bool read_ok);

}  // namespace sensor::type7

/*
 * Decodes raw EEPROM blocks into calibration values without keeping any state. Each parser tests
 * for a blank block before decoding, then applies its own limits, if it has them.
 */
#include "sensor/type7/eeprom_calibration.h"

#include <algorithm>
#include <cstdlib>

namespace sensor::type7 {
namespace {

int Unsigned16(const uint8_t* p) { return (p[0] << 8) | p[1]; }
// The narrowing to 16 bits restores the sign: bytes FF F3 read as 65523 and become -13.
int Signed16(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(Unsigned16(p)));
}

}  // namespace

bool IsBlankBlock(const uint8_t* block) {
  return block[0] == 0xFF && block[1] == 0xFF && block[2] == 0xFF && block[3] == 0xFF;
}

WindowOrigin ParseWindowOrigin(const uint8_t* block) {
  if (IsBlankBlock(block)) return {};
  return {Unsigned16(block), Unsigned16(block + 2)};
}

// Stored 280 gives 380; anything stored above 900 is cut to 1000.
int ParseReferenceExposure(const uint8_t* block) {
  if (IsBlankBlock(block)) return kBlankReferenceExposure;
  return std::min(Unsigned16(block) + kExposureBase, kMaxReferenceExposure);
}

ImageOffsets ParseImageOffsets(const uint8_t* block) {
  if (IsBlankBlock(block)) return {};
  const ImageOffsets offsets{Signed16(block), Signed16(block + 2)};
  // One offset out of range discards both, so a good value is never paired with a default.
  if (std::abs(offsets.x) > kMaxImageOffset || std::abs(offsets.y) > kMaxImageOffset) return {};
  return offsets;
}

ImageScales ParseImageScales(const uint8_t* block, bool read_ok) {
  if (!read_ok || IsBlankBlock(block)) return {};
  const ImageScales scales{Unsigned16(block), Unsigned16(block + 2)};
  // A zero scale maps the whole image onto one raw pixel: not a calibration anyone wrote.
  if (scales.x == 0 || scales.y == 0) return {};
  // Both bounds are inclusive: 156 and 624 pass, 155 and 625 do not.
  const auto usable = [](int scale) { return scale >= kMinImageScale && scale <= kMaxImageScale; };
  if (!usable(scales.x) || !usable(scales.y)) return {};
  return scales;
}

}  // namespace sensor::type7
